#!/usr/bin/env bash
# The serial link on a real serial port (QtSerialPort on a pseudo-terminal pair) against a small
# scale on the far end: programming with a NAKed package, then a read whose frames arrive in
# pieces and one with a bad checksum; the data must match byte for byte.
set -euo pipefail
driver=${1:?usage: serial_pty.sh path/to/serial_wait}
here=$(cd "$(dirname "$0")" && pwd)
for tool in socat python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

run() { # mode, then the driver's options
  local mode=$1; shift
  rm -f "$work/scale" "$work/peer"
  socat pty,raw,echo=0,link="$work/scale" pty,raw,echo=0,link="$work/peer" &
  pids+=($!)
  for _ in $(seq 100); do [ -e "$work/scale" ] && [ -e "$work/peer" ] && break; sleep 0.1; done
  timeout 60 python3 "$here/pty_peer.py" "$mode" "$work/peer" >"$work/$mode.peer" &
  local peer=$!
  timeout 60 "$driver" "$work/scale" "$@" >"$work/$mode.out"
  wait "$peer"
  cat "$work/$mode.out" "$work/$mode.peer"
}

run program --answering
expected=$(head -c 65536 /dev/zero | tr '\0' 'Z' | md5sum | cut -d' ' -f1)
grep -q "^512 packages $expected\$" "$work/program.peer" || { echo "FAIL: programmed data differs"; exit 1; }

run read --read
served=$(awk '/^served/ {print $2}' "$work/read.peer")
grep -q "md5 $served\$" "$work/read.out" || { echo "FAIL: read data differs"; exit 1; }
echo "PASS"
