#!/usr/bin/env bash
# End to end over the real serial port: flashkit-cli (the window's loaders and transfers on
# QtSerialPort) against flashkit-scale-sim on a pseudo-terminal, a separate process. The scale's
# flash image must match what was programmed, byte for byte; a read must match the scale's flash.
# Failures end with the exit status of their kind, their reason on stderr, and a CAN that the
# scale's own log shows it received.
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
  "$sim" -v --link "$work/scale" --flash-out "$work/flash.bin" "$@" >"$work/sim.out" 2>"$work/sim.err" &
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
# A setting file under a name of the technician's own, without header: binary content makes it one.
open(f"{work}/SET65536.DAT", "wb").write(b"\xff" + bytes(rnd.getrandbits(8) for _ in range(0xFFFF)))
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

# The exit statuses these tests expect are the ones --help and the README document.
readme="$(dirname "$0")/../../README.md"
"$cli" --help >"$work/help.txt"
for status in 0 1 2 3 4 5 6 130; do
  grep -q "^  $status " "$work/help.txt" || { echo "FAIL: --help does not document exit status $status"; exit 1; }
  grep -q "^| $status[ ,]" "$readme" || { echo "FAIL: the README does not document exit status $status"; exit 1; }
done
grep -q "143" "$work/help.txt" && grep -q "^| 130, 143 |" "$readme" || { echo "FAIL: exit status 143 undocumented"; exit 1; }
echo "ok: --help and the README document the exit statuses" && passed=$((passed + 1))

start_sim
program bitmap 0 "$work/LOGO.BIN"
same 0A0000 "$work/LOGO.BIN" && echo "ok: a 1,441,792-byte bitmap at 0A0000" && passed=$((passed + 1))
program setting 0 "$work/setting.txb"
same 090000 "$work/setting.txb" 128 && echo "ok: a setting file with its header, at 090000" && passed=$((passed + 1))
program setting-dat 0 "$work/SET65536.DAT"
same 090000 "$work/SET65536.DAT" && echo "ok: a setting file named SET65536.DAT, at 090000" && passed=$((passed + 1))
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

# told NAME TEXT: the run's standard error says TEXT.
told() { grep -qF -- "$2" "$work/$1.err" || { echo "FAIL: $1: \"$2\" not told"; cat "$work/$1.err"; exit 1; }; }
# scale_saw TEXT: the scale's log has a line ending in TEXT (what reached the wire).
scale_saw() { grep -q -- "] $1\$" "$work/sim.err" || { echo "FAIL: the scale never logged \"$1\""; tail -20 "$work/sim.err"; exit 1; }; }

start_sim --silent
program silent 3 "$work/setting.txb"
told silent "Transmission is error."
told silent "flashkit-cli: no answer from the scale: No answer from the scale after 16 tries at the command"
python3 -c "
import sys
f = open('$work/flash.bin', 'rb').read()
sys.exit(0 if f == b'\xff' * len(f) else 'a silent scale got data')"
# The CLI closes the port right after the failure: the CAN must have reached the scale first.
scale_saw "programming cancelled by CAN"
echo "ok: a silent scale: Transmission is error. after the retries, nothing written, CAN received, exit 3" && passed=$((passed + 1))
stop_sim

start_sim --can 5
program cancelled 4 "$work/setting.txb"
told cancelled "flashkit-cli: the scale cancelled the transfer: The scale cancelled the transfer (CAN) at package 5 of 512."
echo "ok: the scale cancels at package 5: exit 4" && passed=$((passed + 1))
stop_sim

start_sim --ignore-eot 16
program no-end 5 "$work/setting.txb"
told no-end "flashkit-cli: the scale did not confirm the end of the transfer"
scale_saw "programming cancelled by CAN"
echo "ok: EOT never acknowledged: CAN received, exit 5" && passed=$((passed + 1))
stop_sim

start_sim --flash-in "$work/image.bin" --reorder-frame 3
got=0
timeout 60 "$cli" read --quiet --port "$work/scale" --start 020000 --end 027FFF --out "$work/bad.hex" \
  >"$work/reorder.out" 2>"$work/reorder.err" || got=$?
[ "$got" -eq 3 ] || { echo "FAIL: a frame out of sequence: exit $got, wanted 3"; cat "$work/reorder.err"; exit 1; }
told reorder "flashkit-cli: no answer from the scale: Frame sequence error"
scale_saw "read cancelled by CAN"
[ ! -e "$work/bad.hex" ] || { echo "FAIL: a failed read left a receive file"; exit 1; }
echo "ok: a read frame out of sequence: CAN received, no file, exit 3" && passed=$((passed + 1))
stop_sim

# Refused before the port is opened: each says why on stderr, also with --quiet, and exits 1.
python3 -c "open('$work/big.bin', 'wb').write(open('$work/LOGO.BIN', 'rb').read() + b'\x80')"
refused() { # name, expected status, expected text, cli arguments...
  local name=$1 want=$2 text=$3; shift 3
  local got=0
  timeout 30 "$cli" "$@" --quiet >"$work/$name.out" 2>"$work/$name.err" || got=$?
  [ "$got" -eq "$want" ] || { echo "FAIL: $name: exit $got, wanted $want"; cat "$work/$name.err"; exit 1; }
  told "$name" "$text"
  passed=$((passed + 1))
  echo "ok: refused ($name): exit $want, \"$text\""
}
refused too-large 1 "File is too large." program --port "$work/none" "$work/big.bin"
refused past-the-top 1 "Out Range!" program --port "$work/none" "$work/LOGO.BIN" --device-start 1F0000
refused start-one-past 1 "Out Range!" program --port "$work/none" "$work/LOGO.BIN" --device-start 0A0001
refused seven-figures 1 "--device-start wants one to six hexadecimal figures" \
  program --port "$work/none" "$work/LOGO.BIN" --device-start 00A0000
refused not-hex 1 "--device-start wants one to six hexadecimal figures" \
  program --port "$work/none" "$work/setting.txb" --device-start 09000G
refused untitled 1 "untitled.hex" read --port "$work/none" --out "$work/untitled.hex"
refused read-below 1 "Out Range!" read --port "$work/none" --out "$work/r.hex" --start 2abc
refused read-above 1 "Out Range!" read --port "$work/none" --out "$work/r.hex" --end 080000
refused no-port 2 "No such device" program --port "$work/none" "$work/setting.txb"

# wait_for FILE TEXT: until FILE holds a line with TEXT (30 s at most).
wait_for() {
  for _ in $(seq 300); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "FAIL: \"$2\" never appeared in $1"; tail -20 "$1"; exit 1
}
# The lock file QSerialPort keeps for a device while it has it open.
lock_of() { for d in /run/lock /var/lock; do [ -d "$d" ] && { echo "$d/LCK..${1//\//_}"; return; }; done; }

# Stopped by a signal in the middle of a transfer, on a paced line: the scale is told CAN, the
# port and its lock file are released, and the status is 128 + the signal.
stopped() { # name, signal, wanted status, what the scale logs on the CAN, scale's progress, cli arguments...
  local name=$1 sig=$2 want=$3 cancelled=$4 progress=$5; shift 5
  local got=0 lock
  "$cli" "$@" --quiet --port "$work/scale" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  wait_for "$work/sim.err" "$progress"
  lock=$(lock_of "$work/scale")
  [ -z "$lock" ] || [ -e "$lock" ] || { echo "FAIL: $name: no lock file $lock while the port is open"; exit 1; }
  kill -s "$sig" "$pid"
  wait "$pid" || got=$?
  [ "$got" -eq "$want" ] || { echo "FAIL: $name: exit $got, wanted $want"; cat "$work/$name.err"; exit 1; }
  told "$name" "flashkit-cli: stopped by SIG$sig"
  scale_saw "$cancelled"
  [ -z "$lock" ] || [ ! -e "$lock" ] || { echo "FAIL: $name: the lock file $lock is left behind"; exit 1; }
  echo "ok: $name: SIG$sig mid-transfer: CAN received, lock released, exit $want"
  passed=$((passed + 1))
}
start_sim --baud 38400 --nak 20:1 # the NAK only marks package 20 in the scale's log
stopped interrupted INT 130 "programming cancelled by CAN" "package 20: NAK" program "$work/LOGO.BIN"
stop_sim
start_sim --baud 38400 --flash-in "$work/image.bin"
stopped terminated TERM 143 "read cancelled by CAN" "frame 20" read --out "$work/stopped.hex"
[ ! -e "$work/stopped.hex" ] || { echo "FAIL: a stopped read left a receive file"; exit 1; }
stop_sim

# The cable pulled in the middle of a transfer: the simulated scale is killed, so the line hangs
# up under the open port. The CLI ends within seconds with the port's own error and exit status
# 6, and does not spin meanwhile (a port left open on a hung-up line reads nothing for ever).
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || true; } # empty once it has ended
pulled() { # name, scale's progress, cli arguments...
  local name=$1 progress=$2; shift 2
  local got=0 before after t
  "$cli" "$@" --quiet --port "$work/scale" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  wait_for "$work/sim.err" "$progress"
  before=$(ticks "$pid")
  kill -KILL "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
  # Sample the CPU time the CLI has used until it ends (10 s at most; it ends far sooner).
  after=$before
  for _ in $(seq 100); do
    t=$(ticks "$pid"); [ -n "$t" ] || break
    after=$t; sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; echo "FAIL: $name: the CLI still runs 10 s after the cable was pulled"; exit 1; }
  wait "$pid" || got=$?
  [ "$got" -eq 6 ] || { echo "FAIL: $name: exit $got, wanted 6"; cat "$work/$name.err"; exit 1; }
  told "$name" "has gone"
  told "$name" "flashkit-cli: the port failed during the transfer"
  # A fault detector, not a figure: a spinning port burns a whole second of CPU in well under 10 s.
  [ $((after - before)) -lt 50 ] || { echo "FAIL: $name: $((after - before)) ticks of CPU after the cable was pulled"; exit 1; }
  echo "ok: $name: the cable pulled mid-transfer: the port's error, exit 6, $((after - before)) CPU ticks meanwhile"
  passed=$((passed + 1))
}
start_sim --baud 38400 --nak 20:1
pulled pulled-program "package 20: NAK" program "$work/LOGO.BIN"
start_sim --baud 38400 --flash-in "$work/image.bin"
pulled pulled-read "frame 20" read --out "$work/pulled.hex"

# --json: one JSON object per line on standard output; the last is the result, with the
# throughput of a transfer the scale confirmed or the cause of one that failed.
json_run() { # name, expected exit, cli arguments...
  local name=$1 want=$2; shift 2
  local got=0
  timeout 120 "$cli" "$@" --json --port "$work/scale" >"$work/$name.out" 2>"$work/$name.err" || got=$?
  [ "$got" -eq "$want" ] || { echo "FAIL: $name: exit $got, wanted $want"; cat "$work/$name.err"; exit 1; }
}
start_sim
json_run json-program 0 program "$work/setting.txb"
python3 - "$work/json-program.out" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
objs = [json.loads(l) for l in lines]  # every line parses
events = [o["event"] for o in objs]
assert "start" in events and events.index("start") < events.index("progress"), events
last = objs[-1]
assert last["event"] == "result" and last["ok"] is True and last["exit"] == 0, last
assert last["bytes"] == 0x10000 and last["seconds"] > 0, last
assert abs(last["bytes_per_second"] - last["bytes"] / last["seconds"]) <= 0.01 * last["bytes_per_second"] + 1, last
final = [o for o in objs if o["event"] == "progress"][-1]
assert final["package"] == final["packages"] == 512, final
PY
same 090000 "$work/setting.txb" 128
echo "ok: --json: every line parses; progress ends at 512/512; the result carries the throughput" && passed=$((passed + 1))
stop_sim
start_sim --flash-in "$work/image.bin"
json_run json-read 0 read --start 020000 --end 0203FF --out "$work/json.hex"
python3 - "$work/json-read.out" <<'PY'
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
frames = [o for o in objs if o["event"] == "frame"]
assert [f["address"] for f in frames] == [f"{0x20000 + 128 * k - 1:06X}" for k in range(1, 9)], frames
assert objs[-1]["event"] == "result" and objs[-1]["ok"] and objs[-1]["bytes"] == 1024, objs[-1]
PY
echo "ok: --json read: a line per frame with its address, the result with 1024 bytes" && passed=$((passed + 1))
stop_sim
start_sim --can 5
json_run json-cancelled 4 program "$work/setting.txb"
python3 - "$work/json-cancelled.out" <<'PY'
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
last = objs[-1]
assert last["event"] == "result" and last["ok"] is False and last["exit"] == 4, last
assert "at package 5 of 512" in last["cause"], last
PY
echo "ok: --json: a failure's result line carries its exit status and cause" && passed=$((passed + 1))
stop_sim

echo "$passed passed, 0 failed"
