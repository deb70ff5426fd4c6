#!/usr/bin/env bash
# End to end: the job record every flashkit-cli transfer leaves in the station's store, checked
# field by field against what the simulated scales took: serial program and read on the
# pseudo-terminal scale, Ethernet program and the special batch on the FTP scale; ok, failed,
# cancelled, and a CLI killed with -9 mid-transfer.
set -euo pipefail
cli=${1:?usage: jobs_cli.sh flashkit-cli flashkit-scale-sim flashkit-ftp-scale}
serial_sim=${2:?usage: jobs_cli.sh flashkit-cli flashkit-scale-sim flashkit-ftp-scale}
sim=${3:?usage: jobs_cli.sh flashkit-cli flashkit-scale-sim flashkit-ftp-scale}
. "$(dirname "$0")/lib.sh"
need_ftp_sim

work=$(mktemp -d)
sim_pid=
cli_pid=
cleanup() {
  [ -n "$cli_pid" ] && kill -9 "$cli_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
db=$work/state/flashkit/jobs.sqlite
passed=0
wrap=() # a command run() puts in front of the CLI

start_serial() { # simulator options
  rm -f "$work/scale" "$work/flash.bin"
  "$serial_sim" -v --link "$work/scale" --flash-out "$work/flash.bin" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$work/scale" ] && break; sleep 0.1; done
  [ -e "$work/scale" ] || { echo "FAIL: the simulated scale did not start"; cat "$work/sim.err"; exit 1; }
}

run() { # name, expected exit, cli arguments...
  local name=$1 want=$2; shift 2
  local got=0
  timeout 120 "${wrap[@]}" "$cli" "$@" >"$work/$name.out" 2>"$work/$name.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $name: exit $got, wanted $want"; cat "$work/$name.err"; tail -20 "$work/sim.err"; exit 1
  fi
}

# check NAME FIELD=VALUE...: the records the last command left (one, or the special batch's ten)
# have these fields; "sha256=flash", "=stored", "=file:PATH" compare with what the scale holds.
check() {
  local name=$1; shift
  /usr/bin/python3 - "$db" "$work" "$name" "$@" <<'PY' || exit 1
import hashlib, json, os, sqlite3, sys
db, work, name, *want = sys.argv[1:]
con = sqlite3.connect(db)
con.row_factory = sqlite3.Row
mark = os.path.join(work, "seq")
last = int(open(mark).read()) if os.path.exists(mark) else 0
rows = con.execute("SELECT * FROM jobs WHERE seq > ? ORDER BY seq", (last,)).fetchall()
if rows:
    open(mark, "w").write(str(rows[-1]["seq"]))
def sha(b): return hashlib.sha256(b).hexdigest()
if not rows:
    sys.exit(f"FAIL: {name}: no record")
err = open(f"{work}/{name}.err").read()
for r in rows:
    for w in want:
        k, v = w.split("=", 1)
        got = r[k]
        if k == "sha256" and v == "flash":
            flash = open(f"{work}/flash.bin", "rb").read()
            a, b = int(r["flash_start"], 16), int(r["flash_end"], 16)
            v = sha(flash[a:b + 1])
        elif k == "sha256" and v == "stored":
            root = f"{work}/root/{r['address']}" if r["slot"] else f"{work}/root"
            v = sha(open(f"{root}/{r['remote_name']}", "rb").read())
        elif v.startswith("file:"):
            v = sha(open(v[5:], "rb").read())
        elif v == "*":
            if got in (None, ""):
                sys.exit(f"FAIL: {name}: {k} is empty")
            continue
        elif v == "null":
            v = None
        if got is not None and not isinstance(got, str):
            got = str(got)
        if got != v:
            sys.exit(f"FAIL: {name}: {k} is {got!r}, wanted {v!r} ({dict(r)})")
    if r["result"] != "interrupted" and f"job {r['id']}" not in err:
        sys.exit(f"FAIL: {name}: the job id {r['id']} is not on standard error")
print(f"ok: {name}: {len(rows)} record(s) as the scale saw it")
PY
  passed=$((passed + 1))
}

/usr/bin/python3 - "$work" <<'PY'
import random, struct, sys
work = sys.argv[1]
rnd = random.Random(19)
data = bytes(rnd.getrandbits(8) for _ in range(0x10000))
tag = b"STARTADDRESSENDADDRESSFILELENGTH"
open(f"{work}/setting.txb", "wb").write(tag + struct.pack("<iii", 0x090000, 0x09FFFF, 0x10000) + bytes(84) + data)
open(f"{work}/setting.data", "wb").write(data)
def rec(t, body):
    b = bytes([len(body) + 1]) + body
    return f"S{t}" + b.hex().upper() + f"{(~sum(b)) & 0xFF:02X}\r\n"
lines = [rec(0, b"\x00\x00" + b"tx300_3_m.out")]
for a in range(0x10000, 0x12000, 32):
    lines.append(rec(2, a.to_bytes(3, "big") + bytes(rnd.getrandbits(8) for _ in range(32))))
lines.append(rec(9, b"\x00\x00"))
open(f"{work}/program.hex", "w", newline="").write("".join(lines))
open(f"{work}/small.bin", "wb").write(bytes(rnd.getrandbits(8) for _ in range(0x1000)))
open(f"{work}/image.bin", "wb").write(bytes(rnd.getrandbits(8) for _ in range(0x200000)))
PY

# Serial line.
start_serial
run serial-setting 0 program --quiet --port "$work/scale" "$work/setting.txb"
check serial-setting operation=program transport=serial result=ok device="$work/scale" \
  line_settings=38400,n,8,1 file_name=setting.txb file_path="$work/setting.txb" file_size=65664 \
  flash_start=090000 flash_end=09FFFF bytes=65536 sha256=flash sha256=file:"$work/setting.data" \
  model=TX300 program=flashkit-cli ended=* failure_class= cause=
run serial-hex 0 program --quiet --port "$work/scale" "$work/program.hex"
check serial-hex result=ok flash_start=000000 sha256=flash file_name=program.hex
# The dry run shows the checksum the record will carry.
run dry-run 0 program --dry-run "$work/setting.txb"
[ "$(sed -n 's/^sha256: //p' "$work/dry-run.out")" = "$(sha256sum <"$work/setting.data" | cut -d' ' -f1)" ] &&
  grep -q '^bytes: 65536$' "$work/dry-run.out" || { echo "FAIL: dry-run"; cat "$work/dry-run.out"; exit 1; }
echo "ok: --dry-run prints the SHA-256 and size that go out" && passed=$((passed + 1))
stop_sim

start_serial --can 3
run serial-scale-cancel 4 program --quiet --json --port "$work/scale" "$work/setting.txb"
check serial-scale-cancel result=failed failure_class=scale-cancelled cause=* ended=*
id=$(/usr/bin/python3 -c 'import json,sys; print([json.loads(l) for l in open(sys.argv[1])][-1]["job"])' "$work/serial-scale-cancel.out")
grep -q "job $id" "$work/serial-scale-cancel.err" || { echo "FAIL: --json's result has another job id"; exit 1; }
stop_sim

start_serial --flash-in "$work/image.bin"
run serial-read 0 read --quiet --port "$work/scale" --start 020000 --end 027FFF --out "$work/read.hex"
python3 -c "open('$work/range.bin','wb').write(open('$work/image.bin','rb').read()[0x20000:0x28000])"
check serial-read operation=read result=ok flash_start=020000 flash_end=027FFF \
  sha256=file:"$work/range.bin" file_path="$work/read.hex" bytes=32768
stop_sim

# Stopped by the operator (SIGINT), and killed outright: the second leaves "interrupted".
start_serial --delay 20
timeout 120 "$cli" program --quiet --port "$work/scale" "$work/setting.txb" >"$work/sigint.out" 2>"$work/sigint.err" &
cli_pid=$!
for _ in $(seq 100); do grep -q "^flashkit-cli: job " "$work/sigint.err" && break; sleep 0.1; done
sleep 1
kill -INT "$cli_pid"
got=0; wait "$cli_pid" || got=$?; cli_pid=
[ "$got" -eq 130 ] || { echo "FAIL: sigint: exit $got"; cat "$work/sigint.err"; exit 1; }
check sigint result=cancelled failure_class=stopped ended=*
stop_sim

start_serial --delay 20
"$cli" program --quiet --port "$work/scale" "$work/setting.txb" >"$work/kill.out" 2>"$work/kill.err" &
cli_pid=$!
for _ in $(seq 100); do grep -q "^flashkit-cli: job " "$work/kill.err" && break; sleep 0.1; done
sleep 1
kill -9 "$cli_pid"; wait "$cli_pid" 2>/dev/null || true; cli_pid=
check kill result=interrupted ended=null sha256=file:"$work/setting.data"
stop_sim

# Ethernet: one scale, then the special batch's ten.
start_ftp_sim 127.0.0.1 1 "$work/ftp.log"
run ethernet 0 program --quiet --ethernet "$work/small.bin"
check ethernet transport=ethernet operation=program result=ok address=127.0.0.1 \
  remote_name=tx300font_0A0000.bin sha256=stored sha256=file:"$work/small.bin" bytes=4096
stop_sim
start_ftp_sim 127.0.0.1 1 "$work/ftp.log" stor-refused
run ethernet-refused 7 program --quiet --ethernet "$work/small.bin"
check ethernet-refused result=failed failure_class=network-failed cause=*
stop_sim

export FLASHKIT_BATCH_HOSTS=$(seq -s, -f '127.0.0.%g' 241 250)
start_ftp_sim 127.0.0.241-250 10 "$work/events.jsonl"
# Watched by strace where it is installed: each record's end goes to the disk (its commit is
# followed by a flush of the store's log), in a process that ends ten records.
# (LeakSanitizer cannot run under a tracer: the sanitizer build's leak check is left out here.)
command -v strace >/dev/null &&
  wrap=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    strace -f -y -qq -o "$work/special.strace" -e trace=fdatasync,fsync)
run special 0 special --const "$work/setting.txb" --rounds 1
wrap=()
check special operation=special transport=ethernet result=ok round=1 sha256=stored \
  sha256=file:"$work/setting.data" remote_name=* slot=*
[ "$(/usr/bin/python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT COUNT(DISTINCT slot) FROM jobs WHERE operation = 'special'\").fetchone()[0])" "$db")" = 10 ] ||
  { echo "FAIL: special: not one record per slot"; exit 1; }
if [ -f "$work/special.strace" ]; then
  flushes=$(grep -c 'fdatasync(.*jobs\.sqlite-wal>)' "$work/special.strace" || true)
  [ "$flushes" -ge 10 ] ||
    { echo "FAIL: special: $flushes flushes of the store's log for ten records' ends"; exit 1; }
  echo "ok: the ten records' ends were flushed to the disk ($flushes flushes of the log)"
  passed=$((passed + 1))
else
  echo "strace is not installed: the records' flushes are not watched"
fi
stop_sim

# history reads them back, filtered.
run history-failed 0 history --failed --csv
# A cause runs over two lines: the CSV quotes it, so count records, not lines.
[ "$(/usr/bin/python3 -c 'import csv,sys; print(len(list(csv.DictReader(open(sys.argv[1])))))' "$work/history-failed.out")" -eq 4 ] ||
  { echo "FAIL: history --failed"; cat "$work/history-failed.out"; exit 1; }
run history-peer 0 history --json --peer 127.0.0.245
[ "$(wc -l <"$work/history-peer.out")" -eq 1 ] || { echo "FAIL: history --peer"; exit 1; }
run history-file 0 history --file program.hex
grep -q "program.hex" "$work/history-file.out" && ! grep -q "setting.txb" "$work/history-file.out" ||
  { echo "FAIL: history --file"; cat "$work/history-file.out"; exit 1; }
echo "ok: history filters by result, peer and file" && passed=$((passed + 1))

echo "passed: $passed"
