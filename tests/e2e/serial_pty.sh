#!/usr/bin/env bash
# The serial link on a real serial port (QtSerialPort on a pseudo-terminal) against the simulated
# scale: programming with package 3 NAKed once, then a read whose frames arrive in pieces and
# whose frame 2 first comes with a bad checksum; the data must match byte for byte.
set -euo pipefail
driver=${1:?usage: serial_pty.sh path/to/serial_wait path/to/flashkit-scale-sim}
sim=${2:?usage: serial_pty.sh path/to/serial_wait path/to/flashkit-scale-sim}

work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAIL: $*"; tail -30 "$work/sim.log" 2>/dev/null || true; exit 1; }

start_sim() { # simulator options
  rm -f "$work/scale"
  "$sim" -v --link "$work/scale" --flash-out "$work/flash.bin" "$@" >/dev/null 2>"$work/sim.log" &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$work/scale" ] && break; sleep 0.1; done
  [ -e "$work/scale" ] || fail "the simulated scale did not start"
}
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }
# count TEXT: how many lines of the scale's log end with TEXT.
count() { grep -c -- "] $1\$" "$work/sim.log" || true; }

# Programming: serial_wait sends 0x10000 bytes of 'Z' to 090000 (512 packages).
start_sim --nak 3:1
timeout 60 "$driver" "$work/scale" --answering >"$work/program.out" || fail "programming did not complete"
stop_sim
cat "$work/program.out"
[ "$(count 'package 3: NAK (fault)')" -eq 1 ] || fail "package 3 was not NAKed once"
[ "$(count 'EOT after 512 packages: ACK')" -eq 1 ] || fail "not 512 packages taken"
! grep -q -e 'damaged (sequence' -e 'CAN$' "$work/sim.log" || fail "a package arrived damaged or out of turn"
{
  head -c $((0x090000)) /dev/zero | tr '\0' '\377'
  head -c $((0x010000)) /dev/zero | tr '\0' 'Z'
  head -c $((0x200000 - 0x0A0000)) /dev/zero | tr '\0' '\377'
} >"$work/expected.bin"
cmp "$work/flash.bin" "$work/expected.bin" || fail "the scale's flash differs from what was sent"

# Reading: serial_wait reads 020000-02FFFF into memory and prints its MD5. Every frame comes in
# three pieces 5 ms apart, so the program must put it together across notifications.
seq 1 60000 >"$work/image.bin" # distinct text in every frame
start_sim --flash-in "$work/image.bin" --split 50:5 --corrupt-frame 2
timeout 60 "$driver" "$work/scale" --read >"$work/read.out" || fail "the read did not complete"
stop_sim
cat "$work/read.out"
[ "$(count 'frame 2 sent with a wrong checksum (fault)')" -eq 1 ] || fail "frame 2 was not spoilt once"
[ "$(count 'frame 2')" -eq 2 ] || fail "frame 2 was not sent again after its bad checksum"
[ "$(count 'read complete: EOT acknowledged')" -eq 1 ] || fail "the read did not end with EOT"
served=$(dd if="$work/image.bin" bs=65536 skip=2 count=1 2>/dev/null | md5sum | cut -d' ' -f1)
grep -q "^read 65536 bytes .* md5 $served\$" "$work/read.out" || fail "read data differs"
echo "PASS"
