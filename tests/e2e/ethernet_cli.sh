#!/usr/bin/env bash
# End to end over Ethernet: flashkit-cli on real sockets against the simulated FTP scale
# (pyftpdlib) on loopback. What the scale stored must be the expected bytes under the expected
# name, and the exit status must be 0 only when the scale answered QUIT with "221".
set -euo pipefail
cli=${1:?usage: ethernet_cli.sh flashkit-cli flashkit-ftp-scale}
sim=${2:?usage: ethernet_cli.sh flashkit-cli flashkit-ftp-scale}
. "$(dirname "$0")/lib.sh"
need_ftp_sim

work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

start_sim() { start_ftp_sim 127.0.0.1 1 "$work/sim.log" "$@"; } # faults...

program() { # test name, expected exit, cli options...
  local name=$1 want=$2; shift 2
  local got=0
  timeout 120 "$cli" program --quiet --ethernet "$@" >"$work/$name.out" 2>"$work/$name.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $name: exit $got, wanted $want"; cat "$work/$name.err"; tail -20 "$work/sim.err"; exit 1
  fi
}

stored() { # test name, remote name, file with the expected bytes
  cmp "$work/root/$2" "$3" || { echo "FAIL: $1: $2 is not what was sent"; ls -R "$work/root"; exit 1; }
}

/usr/bin/python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
rnd = random.Random(9)
open(f"{work}/logo.bin", "wb").write(bytes(rnd.getrandbits(8) for _ in range(0x160000)))
open(f"{work}/small.bin", "wb").write(bytes(rnd.getrandbits(8) for _ in range(0x1000)))
def rec(t, body):
    b = bytes([len(body) + 1]) + body
    return "S%s%s%02X\r\n" % (t, b.hex().upper(), 255 - (sum(b) & 0xFF))
data = bytes(rnd.getrandbits(8) for _ in range(32))
# A Fast boot image, number 1: name record "tx300_1_b", one data record at 0x000100.
open(f"{work}/boot.hex", "w", newline="").write(
    rec("0", b"tx300_1_b\0") + rec("2", bytes([0, 1, 0]) + data) + "S9030000FC\r\n")
image = bytearray(b"\xff" * 0x10000)
image[0x100:0x100 + len(data)] = data
open(f"{work}/boot.image", "wb").write(image)
# A program file for Standard mode: a name record naming a .out file.
text = rec("0", b"\0\0app.out")
for i in range(64):
    text += rec("2", bytes([1, i // 16, (i % 16) * 16]) + bytes(rnd.getrandbits(8) for _ in range(16)))
open(f"{work}/prog.hex", "w", newline="").write(text + "S804000000FB\r\n")
PY

start_sim
program bitmap 0 "$work/logo.bin"
stored bitmap "tx300font_0A0000.bin" "$work/logo.bin"
grep -q '^transfer-seconds: ' "$work/bitmap.out" || { echo "FAIL: bitmap: no transfer-seconds line"; exit 1; }
program edited-start 0 "$work/small.bin" --device-start 0b1000
stored edited-start "tx300font_0B1000.bin" "$work/small.bin"
# The program dialog's rules hold here too: the whole bitmap from 0B1000 would pass the top of
# flash, and seven figures are refused rather than cut; nothing reaches the scale.
program out-of-range 1 "$work/logo.bin" --device-start 0b1000
program seven-figures 1 "$work/small.bin" --device-start 00b1000
grep -q 'Out Range!' "$work/out-of-range.err" || { echo "FAIL: out-of-range: no Out Range!"; exit 1; }
# Over the serial line any binary file loads as a setting file; over Ethernet the extension names
# the file on the scale, so an unknown one is refused before connecting.
cp "$work/small.bin" "$work/SET65536.DAT"
program unknown-kind 1 "$work/SET65536.DAT"
grep -q 'File Open Error' "$work/unknown-kind.err" || { echo "FAIL: unknown-kind: not refused at load"; cat "$work/unknown-kind.err"; exit 1; }
[ "$(find "$work/root" -type f | wc -l)" -eq 2 ] || { echo "FAIL: a refused file reached the scale"; ls -R "$work/root"; exit 1; }
grep -q '^throughput: 1441792 bytes in [0-9.]* s, [0-9]* bytes/s$' "$work/bitmap.out" || { echo "FAIL: bitmap: no throughput line"; cat "$work/bitmap.out"; exit 1; }
program json 0 "$work/logo.bin" --json
/usr/bin/python3 - "$work/json.out" <<'PY'
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]  # every line parses
last = objs[-1]
assert last["event"] == "result" and last["ok"] is True and last["bytes"] == 0x160000, last
assert last["seconds"] > 0 and last["bytes_per_second"] > 0, last
PY
program fast-boot 0 "$work/boot.hex" --fast
stored fast-boot "<tx300>boot/program?.hex" "$work/boot.image"
program standard 0 "$work/prog.hex" --standard
stored standard "tx300.hex" "$work/prog.hex"
program not-a-file 1 "$work/missing.bin"
stop_sim

# The file reaches the scale, but without "221" the operation has not succeeded.
start_sim no-221
program no-221 7 "$work/logo.bin"
stored no-221 "tx300font_0A0000.bin" "$work/logo.bin"
grep -q '500' "$work/no-221.err" || { echo "FAIL: no-221: the refusing reply is not reported"; cat "$work/no-221.err"; exit 1; }
stop_sim

start_sim wrong-password
program wrong-password 7 "$work/logo.bin"
[ ! -e "$work/root/tx300font_0A0000.bin" ] || { echo "FAIL: wrong-password: a file was stored"; exit 1; }
grep -q '530' "$work/wrong-password.err" || { echo "FAIL: wrong-password: the 530 is not reported"; cat "$work/wrong-password.err"; exit 1; }
grep -q '^flashkit-cli: The scale refused the login: 530' "$work/wrong-password.err" || { echo "FAIL: wrong-password: no cause on the error line"; cat "$work/wrong-password.err"; exit 1; }
stop_sim

# Ctrl-C or SIGTERM while the scale reads slowly: both connections close, the status is 128 + the
# signal's number, and the scale keeps no partial file.
for sig in INT TERM; do
  start_sim slow-reader=65536
  timeout 120 "$cli" program --quiet --ethernet "$work/logo.bin" >"$work/sig.out" 2>"$work/sig.err" &
  cli_pid=$!
  for _ in $(seq 300); do grep -q '"STOR ' "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
  grep -q '"STOR ' "$work/sim.log" || { echo "FAIL: SIG$sig: the file was never offered"; exit 1; }
  kill -s "$sig" "$cli_pid"
  got=0; wait "$cli_pid" || got=$?
  want=$([ "$sig" = INT ] && echo 130 || echo 143)
  [ "$got" -eq "$want" ] || { echo "FAIL: SIG$sig: exit $got, wanted $want"; cat "$work/sig.err"; exit 1; }
  grep -q "stopped by SIG$sig" "$work/sig.err" || { echo "FAIL: SIG$sig: no reason given"; cat "$work/sig.err"; exit 1; }
  stop_sim
  [ ! -e "$work/root/tx300font_0A0000.bin" ] || { echo "FAIL: SIG$sig: a partial file was stored"; exit 1; }
done

echo "PASS: flashkit-cli over Ethernet"
