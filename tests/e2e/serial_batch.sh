#!/usr/bin/env bash
# End to end for the serial batch: one flashkit-cli on four pseudo-terminals at once against the
# simulated scale as processes (three scales in one, one on its own so it can be killed). The
# healthy scales' flash must match byte for byte; each failing port ends with its own cause and
# the CAN its scale logged; exit status, summary and the names on stderr say which failed.
set -euo pipefail
cli=${1:?usage: serial_batch.sh flashkit-cli flashkit-scale-sim}
sim=${2:?usage: serial_batch.sh flashkit-cli flashkit-scale-sim}
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

work=$(mktemp -d)
export XDG_STATE_HOME="$work/state" # the job records of this run only
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
passed=0

# start_sim NAME OPTIONS...: a simulator whose terminals are $work/NAME<n>, flash $work/NAME<n>.bin.
start_sim() {
  local name=$1; shift
  "$sim" -v --link "$work/$name{n}" --flash-out "$work/$name{n}.bin" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$work/${name}1" ] && break; sleep 0.1; done
  [ -e "$work/${name}1" ] || { echo "FAIL: the simulated scale $name did not start"; cat "$work/$name.err"; exit 1; }
}
fail() { echo "FAIL: $*"; for f in "$work"/*.err "$work"/*.txt; do echo "== $f"; tail -15 "$f"; done; exit 1; }
# same FLASH FILE: the flash image holds FILE's bytes at the bitmap's address.
same() {
  python3 - "$1" "$2" <<'PY' || fail "$1 does not hold the image"
import sys
flash, data = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
at = 0xA0000
sys.exit(0 if flash[at:at + len(data)] == data else f"flash differs from the image in {sys.argv[1]}")
PY
}
has() { grep -q -- "$2" "$work/$1" || fail "$1 lacks \"$2\""; }

python3 - "$work" <<'PY'
import random, sys
rnd = random.Random(20)
open(f"{sys.argv[1]}/Image.BIN", "wb").write(bytes(rnd.getrandbits(8) for _ in range(0x10000)))
for n in (1, 2): # each scale of the read test starts with flash of its own
    open(f"{sys.argv[1]}/t{n}-in.bin", "wb").write(rnd.randbytes(0x200000))
PY

# Four ports: two healthy, one whose scale NAKs every package 16 times, one whose simulator is
# killed while its paced transfer runs.
start_sim a --ports 3 --port-faults "2:--nak-every 16"
start_sim k --baud 38400
killed=$sim_pid
status=0
"$cli" program --port "$work/a1" --port "$work/a2" --port "$work/a3" --port "$work/k1" \
  "$work/Image.BIN" >"$work/four.txt" 2>"$work/four.err.txt" &
cli_pid=$!
pids+=($cli_pid)
for _ in $(seq 300); do grep -q "^$work/k1 progress" "$work/four.txt" && break; sleep 0.1; done
grep -q "^$work/k1 progress" "$work/four.txt" || fail "the paced port never reported progress"
kill -KILL "$killed"
wait "$killed" 2>/dev/null || true
timeout 60 tail --pid=$cli_pid -f /dev/null || fail "flashkit-cli did not end"
wait "$cli_pid" || status=$?
[ "$status" -eq 3 ] || fail "four ports: exit $status, wanted 3 (the first failed port: no answer)"
same "$work/a1.bin" "$work/Image.BIN"
same "$work/a3.bin" "$work/Image.BIN"
for p in a1 a2 a3 k1; do has four.txt "^$work/$p started 0 0.000"; done
has four.txt "^$work/a1 done 65536 "
has four.txt "^$work/a3 done 65536 "
has four.txt "^$work/a2 failed 0 [0-9.]* The scale refused package 1 of 512 (NAK) until the 16 tries"
has four.txt "^$work/k1 failed [0-9]* [0-9.]* .*"
# The NAKing scale was told CAN on its own line, and only there.
grep -q "port 2: programming cancelled by CAN" "$work/a.err" || fail "the NAKing scale saw no CAN"
! grep -q "port [13]: programming cancelled" "$work/a.err" || fail "a healthy scale was cancelled"
# The summary: a header and one row per port in the order given.
python3 - "$work/four.txt" "$work" <<'PY' || fail "the summary is wrong"
import sys
lines = open(sys.argv[1]).read().splitlines()
head = next(i for i, l in enumerate(lines) if l.split()[:6] == ["port", "result", "bytes", "seconds", "bytes/s", "cause"])
rows = [l.split() for l in lines[head + 1:]]
w = sys.argv[2]
assert [r[0] for r in rows] == [f"{w}/a1", f"{w}/a2", f"{w}/a3", f"{w}/k1"], rows
assert [r[1] for r in rows] == ["ok", "failed", "ok", "failed"], rows
assert rows[0][2] == rows[2][2] == "65536", rows
assert len(rows[0]) == 5 and len(rows[1]) > 5 and len(rows[3]) > 5, rows
PY
has four.err.txt "^flashkit-cli: $work/a2: failed: The scale refused package 1"
has four.err.txt "^flashkit-cli: $work/k1: failed: "
! grep -q "^flashkit-cli: $work/a[13]:" "$work/four.err.txt" || fail "a healthy port named as failed"
echo "ok: four ports: two programmed byte-exact, the NAKed one and the killed one failed on their own lines, exit 3" && passed=$((passed + 1))

# Each port left its job record, naming the file as it is on disk with the checksum of its bytes.
"$cli" history --json >"$work/history.txt" 2>/dev/null || fail "history failed"
python3 - "$work" <<'PY' || fail "the job records are wrong"
import hashlib, json, sys
w = sys.argv[1]
records = {r["device"]: r for r in map(json.loads, open(f"{w}/history.txt"))}
digest = hashlib.sha256(open(f"{w}/Image.BIN", "rb").read()).hexdigest()
for port, result in (("a1", "ok"), ("a2", "failed"), ("a3", "ok"), ("k1", "failed")):
    r = records[f"{w}/{port}"]
    assert r["result"] == result, (port, r)
    assert (r["file_name"], r["file_path"], r["file_size"]) == ("Image.BIN", f"{w}/Image.BIN", 0x10000), r
    assert r["sha256"] == digest, r
PY
echo "ok: every port's job record names the file as on disk, with its SHA-256" && passed=$((passed + 1))
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true

# SIGTERM in the middle of two paced transfers: both scales are told CAN, exit 143, --json
# objects carry the port.
start_sim t --baud 38400 --ports 2 --flash-in "$work/t{n}-in.bin"
"$cli" program --json --port "$work/t1" --port "$work/t2" "$work/Image.BIN" \
  >"$work/term.txt" 2>"$work/term.err.txt" &
cli_pid=$!
pids+=($cli_pid)
for _ in $(seq 300); do [ "$(grep -c '"event":"progress"' "$work/term.txt")" -ge 2 ] && break; sleep 0.1; done
kill -TERM "$cli_pid"
timeout 60 tail --pid=$cli_pid -f /dev/null || fail "flashkit-cli did not stop"
status=0; wait "$cli_pid" || status=$?
[ "$status" -eq 143 ] || fail "SIGTERM: exit $status, wanted 143"
grep -q "port 1: programming cancelled by CAN" "$work/t.err" || fail "scale 1 saw no CAN"
grep -q "port 2: programming cancelled by CAN" "$work/t.err" || fail "scale 2 saw no CAN"
python3 - "$work/term.txt" "$work" <<'PY' || fail "the --json objects are wrong"
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1])]
w = sys.argv[2]
for port in (f"{w}/t1", f"{w}/t2"):
    kinds = [o["event"] for o in objs if o.get("port") == port]
    assert kinds[0] == "started" and "progress" in kinds and kinds[-1] == "stopped", kinds
result = objs[-1]
assert result["event"] == "result" and result["exit"] == 143 and not result["ok"], result
assert [p["result"] for p in result["ports"]] == ["stopped", "stopped"], result
PY
echo "ok: SIGTERM stops every port with CAN, exit 143, --json names the port" && passed=$((passed + 1))

# Reads: one file per port from the pattern, each the scale's own flash.
"$cli" read --quiet --port "$work/t1" --port "$work/t2" --start 020000 --end 027FFF \
  --out-pattern "$work/out-{port}.bin" >"$work/read.txt" 2>"$work/read.err.txt" ||
  fail "the batch read failed"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
python3 - "$work" <<'PY' || fail "a read file differs from its scale's flash"
import sys
w = sys.argv[1]
for n in (1, 2):
    got = open(f"{w}/out-t{n}.bin", "rb").read()
    flash = open(f"{w}/t{n}-in.bin", "rb").read()
    assert got == flash[0x20000:0x28000], n
PY
echo "ok: a batch read writes each port's flash to its own file" && passed=$((passed + 1))

# Rounds on a line that swaps scales: a port whose scale is not there yet waits and says so,
# then takes its rounds like the others.
start_sim r --ports 1
"$cli" program --rounds 2 --pause 0.2 --port "$work/r1" --port "$work/late1" "$work/Image.BIN" \
  >"$work/rounds.txt" 2>"$work/rounds.err.txt" &
cli_pid=$!
pids+=($cli_pid)
for _ in $(seq 100); do grep -q "^$work/late1 waiting" "$work/rounds.txt" && break; sleep 0.1; done
has rounds.txt "^$work/late1 waiting 0 "
start_sim late
timeout 60 tail --pid=$cli_pid -f /dev/null || fail "the rounds did not end"
status=0; wait "$cli_pid" || status=$?
[ "$status" -eq 0 ] || fail "rounds: exit $status, wanted 0"
[ "$(grep -c "^$work/late1 done 65536" "$work/rounds.txt")" -eq 2 ] || fail "the late port did not do two rounds"
[ "$(grep -c "^$work/r1 done 65536" "$work/rounds.txt")" -eq 2 ] || fail "the first port did not do two rounds"
has rounds.txt "^$work/late1 *ok *2/2 "
same "$work/late1.bin" "$work/Image.BIN"
echo "ok: --rounds: a port waits for its scale, then both ports do both rounds, exit 0" && passed=$((passed + 1))

# A scale that answers and then refuses every package fails its rounds; it is no absent scale.
start_sim n --port-faults "1:--nak-every 16"
status=0
timeout 60 "$cli" program --rounds 2 --pause 0.2 --port "$work/n1" "$work/Image.BIN" \
  >"$work/naks.txt" 2>"$work/naks.err.txt" || status=$?
[ "$status" -eq 3 ] || fail "a NAKing scale in rounds: exit $status, wanted 3"
[ "$(grep -c "^$work/n1 failed 0 " "$work/naks.txt")" -eq 2 ] || fail "the NAKing scale did not fail both rounds"
! grep -q "^$work/n1 waiting" "$work/naks.txt" || fail "the NAKing scale was taken for an absent one"
has naks.txt "^$work/n1 *failed *0/2 "
echo "ok: --rounds: a scale that refuses fails each round, exit 3" && passed=$((passed + 1))

# Refused before any port opens.
status=0
"$cli" read --port "$work/r1" --port "$work/late1" --out-pattern "$work/same.bin" >/dev/null 2>"$work/refused.err.txt" || status=$?
[ "$status" -eq 1 ] || fail "a pattern without {port}: exit $status, wanted 1"
has refused.err.txt "wants {port} in it"
status=0
"$cli" program --port "$work/r1" --port "$work/r1" "$work/Image.BIN" >/dev/null 2>"$work/refused.err.txt" || status=$?
[ "$status" -eq 1 ] || fail "a port named twice: exit $status, wanted 1"
echo "ok: a pattern without {port} and a port named twice are refused, exit 1" && passed=$((passed + 1))

echo "serial batch: $passed passed"
