#!/usr/bin/env bash
# End to end: flashkit-cli special on real sockets against ten simulated FTP scales, one per
# loopback address 127.0.0.241-250 on one port. Every scale must store the three files byte for
# byte, in order, round after round; the exit status is 0 only when every slot's last round
# succeeded, and a failing scale is named.
set -euo pipefail
cli=${1:?usage: special_cli.sh flashkit-cli flashkit-ftp-scale}
sim=${2:?usage: special_cli.sh flashkit-cli flashkit-ftp-scale}
. "$(dirname "$0")/lib.sh"
need_ftp_sim

work=$(mktemp -d)
sim_pid=
cli_pid=
cleanup() {
  [ -n "$cli_pid" ] && kill "$cli_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

hosts=$(seq -s, -f '127.0.0.%g' 241 250)
export FLASHKIT_BATCH_HOSTS=$hosts

# Only the port counts: the batch reaches its ten hosts on the scale's port.
start_sim() { start_ftp_sim 127.0.0.241-250 10 "$work/events.jsonl" "$@"; } # faults...

special() { # test name, expected exit, cli options...
  local name=$1 want=$2; shift 2
  local got=0
  timeout 120 "$cli" special "$@" >"$work/$name.out" 2>"$work/$name.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $name: exit $got, wanted $want"; cat "$work/$name.err"; tail -20 "$work/$name.out"
    tail -20 "$work/sim.err"; exit 1
  fi
}

/usr/bin/python3 - "$work" <<'PY'
import random, struct, sys
work = sys.argv[1]
rnd = random.Random(10)
def rec(t, body):
    b = bytes([len(body) + 1]) + body
    return "S%s%s%02X\r\n" % (t, b.hex().upper(), 255 - (sum(b) & 0xFF))
data = bytes(rnd.getrandbits(8) for _ in range(64))
# A Fast main image, number 1, with one data record at the start of the main image.
open(f"{work}/Main.HEX", "w", newline="").write(
    rec("0", b"tx300_1_m\0") + rec("2", bytes([1, 0, 0]) + data[:32]) +
    rec("2", bytes([1, 0, 32]) + data[32:]) + "S9030000FC\r\n")
open(f"{work}/main.start", "wb").write(data)
setting = bytes(rnd.getrandbits(8) for _ in range(0x10000))
open(f"{work}/set.txb", "wb").write(setting)
bitmap = bytes(rnd.getrandbits(8) for _ in range(400000))
header = b"STARTADDRESSENDADDRESSFILELENGTH" + struct.pack("<III", 0x0B0000, 0x0B0000 + len(bitmap) - 1, len(bitmap))
open(f"{work}/logo.bin", "wb").write(header.ljust(128, b"\0") + bitmap)
open(f"{work}/logo.data", "wb").write(bitmap)
PY

# Two rounds of all three files on every scale.
start_sim
special two-rounds 0 --main "$work/Main.HEX" --const "$work/set.txb" --bitmap "$work/logo.bin" --rounds 2
stop_sim
[ "$(grep -c ' round-ok ' "$work/two-rounds.out")" -ge 20 ] ||
  { echo "FAIL: two-rounds: not every slot reported two rounds"; cat "$work/two-rounds.out"; exit 1; }
# Every stored file has its throughput line: bytes, seconds and bytes per second.
[ "$(grep -cE ' throughput [^ ]+ [0-9]+ [0-9]+ [0-9]+ bytes in [0-9.]+ s, [0-9]+ bytes/s$' "$work/two-rounds.out")" -eq \
  "$(grep -c ' stored ' "$work/two-rounds.out")" ] ||
  { echo "FAIL: two-rounds: a stored file without its throughput line"; cat "$work/two-rounds.out"; exit 1; }
/usr/bin/python3 - "$work" <<'PY'
import hashlib, json, sys
work = sys.argv[1]
events = [json.loads(l) for l in open(f"{work}/events.jsonl") if l.strip()]
main_start = open(f"{work}/main.start", "rb").read()
want = {
    "tx300const_090000.txb": open(f"{work}/set.txb", "rb").read(),
    "tx300font_0B0000.bin": open(f"{work}/logo.data", "rb").read(),
}
order = ["<tx300>main/program?.hex", "tx300const_090000.txb", "tx300font_0B0000.bin"]
for n in range(241, 251):
    host = f"127.0.0.{n}"
    stored = [e for e in events if e.get("host") == host and e.get("event") == "stored"]
    names = [e["name"] for e in stored]
    if names[:6] != order * 2:
        sys.exit(f"FAIL: {host} stored {names}")
    commands = [e["line"] for e in events if e.get("host") == host and e.get("event") == "command"]
    if commands.count("QUIT") < 2 or any(c.startswith("TYPE") for c in commands):
        sys.exit(f"FAIL: {host} heard {commands}")
    for name, data in want.items():
        if open(f"{work}/root/{host}/{name}", "rb").read() != data:
            sys.exit(f"FAIL: {host}: {name} is not what was sent")
    image = open(f"{work}/root/{host}/<tx300>main/program?.hex", "rb").read()
    if len(image) not in (0x80000, 0xA0000) or not image.startswith(main_start) \
            or image[len(main_start):] != b"\xff" * (len(image) - len(main_start)):
        sys.exit(f"FAIL: {host}: the main image is not the decoded file")
PY
grep -q '^3 127.0.0.243 stored tx300font_0B0000.bin 400000 ' "$work/two-rounds.out" ||
  { echo "FAIL: two-rounds: no stored line for slot 3"; cat "$work/two-rounds.out"; exit 1; }

# One scale refuses: the others go on, the exit status says so and names the slot.
start_sim 127.0.0.245:welcome-421
special one-refuses 7 --bitmap "$work/logo.bin" --rounds 2
stop_sim
grep -q 'slot 5 (127.0.0.245)' "$work/one-refuses.err" ||
  { echo "FAIL: one-refuses: slot 5 is not named"; cat "$work/one-refuses.err"; exit 1; }
[ "$(grep -c ' round-ok ' "$work/one-refuses.out")" -ge 18 ] ||
  { echo "FAIL: one-refuses: the other nine did not go on"; cat "$work/one-refuses.out"; exit 1; }
grep -q '^5 127.0.0.245 round-failed - 0 [0-9]* 421' "$work/one-refuses.out" ||
  { echo "FAIL: one-refuses: no failed round for slot 5"; cat "$work/one-refuses.out"; exit 1; }

# Without --rounds it runs until a signal, and ends by it.
start_sim
"$cli" special --bitmap "$work/logo.bin" >"$work/signal.out" 2>"$work/signal.err" &
cli_pid=$!
for _ in $(seq 200); do grep -q ' round-ok ' "$work/signal.out" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$cli_pid"
got=0; wait "$cli_pid" || got=$?; cli_pid=
stop_sim
[ "$got" -eq 143 ] || { echo "FAIL: signal: exit $got, wanted 143"; cat "$work/signal.err"; exit 1; }

# Nothing to send.
special no-files 1 --rounds 1
echo "special_cli: all passed"
