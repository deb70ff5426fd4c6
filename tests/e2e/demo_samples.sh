#!/usr/bin/env bash
# The demo's samples (scripts/demo-samples) are things a newcomer can program at once: each loads
# and goes into the simulated scale over the real serial port where its kind says, and the
# program is accepted by the Fast decoder for the network too (it names main image 3).
set -euo pipefail
cli=${1:?usage: demo_samples.sh flashkit-cli flashkit-scale-sim}
sim=${2:?usage: demo_samples.sh flashkit-cli flashkit-scale-sim}
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v srec_cat >/dev/null || { echo "SKIP: srec_cat (srecord) is not installed"; exit 77; }

work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

"$here/scripts/demo-samples" "$work/samples"
"$sim" --link "$work/scale" --flash-out "$work/flash.bin" >/dev/null 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/scale" ] && break; sleep 0.1; done
[ -e "$work/scale" ] || { echo "FAIL: the simulated scale did not start"; cat "$work/sim.err"; exit 1; }

for f in logo.bin setting.txb program.hex; do
  timeout 120 "$cli" program --quiet --port "$work/scale" "$work/samples/$f" >"$work/$f.out" 2>"$work/$f.err" ||
    { echo "FAIL: $f: exit $?"; cat "$work/$f.err"; exit 1; }
  echo "ok: $f programmed"
done
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
flash = open(f"{work}/flash.bin", "rb").read()
logo = open(f"{work}/samples/logo.bin", "rb").read()
assert flash[0x0B0000:0x0B0000 + len(logo) - 128] == logo[128:], "the bitmap is not at 0B0000"
setting = open(f"{work}/samples/setting.txb", "rb").read()
assert flash[0x090000:0x090000 + len(setting)] == setting, "the setting file is not at 090000"
lines = open(f"{work}/samples/program.hex", "rb").read().splitlines()
assert lines[0].startswith(b"S0") and bytes.fromhex(lines[0][4:-2].decode()) == b"tx300_3_m.out", lines[0]
assert all(l.startswith(b"S2") for l in lines[1:] if l and not l.startswith((b"S5", b"S8", b"S9"))), "not S2"
PY
echo "ok: the bitmap at 0B0000 from its header, the setting file at 090000, the program named for main image 3"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
echo "PASS: the demo's samples"
