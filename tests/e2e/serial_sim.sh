#!/usr/bin/env bash
# End to end over the real serial port: flashkit-cli (the window's loaders and transfers on
# QtSerialPort) against flashkit-scale-sim on a pseudo-terminal, a separate process. The scale's
# flash image must match what was programmed, byte for byte; a read must match the scale's flash.
set -euo pipefail
cli=${1:?usage: serial_sim.sh flashkit-cli flashkit-scale-sim}
sim=${2:?usage: serial_sim.sh flashkit-cli flashkit-scale-sim}
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
passed=0

start_sim() { # simulator options
  rm -f "$work/scale" "$work/flash.bin"
  "$sim" --link "$work/scale" --flash-out "$work/flash.bin" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$work/scale" ] && break; sleep 0.1; done
  [ -e "$work/scale" ] || { echo "FAIL: the simulated scale did not start"; cat "$work/sim.err"; exit 1; }
}
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }

# same FLASH_OFFSET FILE [FILE_OFFSET [LENGTH]]: the flash image holds the file's bytes there.
same() {
  python3 - "$work/flash.bin" "$@" <<'PY'
import sys
flash = open(sys.argv[1], 'rb').read()
at, data = int(sys.argv[2], 16), open(sys.argv[3], 'rb').read()
skip = int(sys.argv[4]) if len(sys.argv) > 4 else 0
data = data[skip:]
if flash[at:at + len(data)] != data:
    bad = next(i for i in range(len(data)) if flash[at + i] != data[i])
    sys.exit(f"flash differs at {at + bad:#08x}")
PY
}

program() { # test name, expected exit, cli options...
  local name=$1 want=$2; shift 2
  local got=0
  timeout 120 "$cli" program --quiet --port "$work/scale" "$@" >"$work/$name.out" 2>"$work/$name.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $name: exit $got, wanted $want"; cat "$work/$name.err"; tail -20 "$work/sim.err"; exit 1
  fi
  # No wait needed: the scale saves its image before it sends its last ACK.
}

python3 - "$work" <<'PY'
import os, random, struct, sys
work = sys.argv[1]
rnd = random.Random(7)
open(f"{work}/LOGO.BIN", "wb").write(bytes(rnd.getrandbits(8) | 0x80 if i % 97 == 0 else rnd.getrandbits(8) for i in range(0x160000)))
data = bytes(rnd.getrandbits(8) for _ in range(0x10000))
tag = b"STARTADDRESSENDADDRESSFILELENGTH"
header = tag + struct.pack("<iii", 0x090000, 0x09FFFF, 0x10000) + bytes(84)
open(f"{work}/setting.txb", "wb").write(header + data)
# An S-record program: a name record naming a .out file, S2 data records, an end record.
def rec(t, body):
    b = bytes([len(body) + 1]) + body
    return f"S{t}" + b.hex().upper() + f"{(~sum(b)) & 0xFF:02X}\r\n"
lines = [rec(0, b"\x00\x00" + b"tx300_3_m.out")]
for a in range(0x10000, 0x14000, 32):
    lines.append(rec(2, a.to_bytes(3, "big") + bytes(rnd.getrandbits(8) for _ in range(32))))
lines.append(rec(9, b"\x00\x00"))
open(f"{work}/program.hex", "w", newline="").write("".join(lines))
open(f"{work}/image.bin", "wb").write(bytes(rnd.getrandbits(8) for _ in range(0x200000)))
PY

start_sim
program bitmap 0 "$work/LOGO.BIN"
same 0A0000 "$work/LOGO.BIN" && echo "ok: a 1,441,792-byte bitmap at 0A0000" && passed=$((passed + 1))
program setting 0 "$work/setting.txb"
same 090000 "$work/setting.txb" 128 && echo "ok: a setting file with its header, at 090000" && passed=$((passed + 1))
program srecord 0 "$work/program.hex"
same 000000 "$work/program.hex" && echo "ok: an S-record program, held and sent as text" && passed=$((passed + 1))
stop_sim

start_sim --flash-in "$work/image.bin"
timeout 120 "$cli" read --quiet --port "$work/scale" --start 020000 --end 07FFFF --out "$work/read.hex" \
  >"$work/read.out" 2>"$work/read.err" || { echo "FAIL: read"; cat "$work/read.err"; exit 1; }
python3 -c "
import sys
a = open('$work/read.hex', 'rb').read(); b = open('$work/image.bin', 'rb').read()[0x20000:0x80000]
sys.exit(0 if a == b else f'read differs: {len(a)} bytes against {len(b)}')"
echo "ok: 020000-07FFFF read back into a file" && passed=$((passed + 1))
stop_sim

start_sim --nak 2:3 --nak 300:15 --esc 40 --corrupt-frame 1
program naks 0 "$work/setting.txb"
same 090000 "$work/setting.txb" 128 && echo "ok: NAKs and ESC on the way, the image is still whole" && passed=$((passed + 1))
stop_sim

start_sim --silent
program silent 1 "$work/setting.txb"
grep -q "Transmission is error." "$work/silent.err" || { echo "FAIL: no error told"; exit 1; }
python3 -c "
import sys
f = open('$work/flash.bin', 'rb').read()
sys.exit(0 if f == b'\xff' * len(f) else 'a silent scale got data')"
echo "ok: a silent scale: Transmission is error. after the retries, nothing written" && passed=$((passed + 1))
stop_sim

echo "$passed passed, 0 failed"
