#!/usr/bin/env bash
# flashkit-cli ports: a pseudo-terminal linked under a stable-name folder of the test's own is
# listed with its stable name, as text and as --json; a user who may not open it is told about the
# dialout group (as root the command runs as nobody for that, since root may open anything).
set -euo pipefail
cli=${1:?usage: ports_cli.sh flashkit-cli}
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

work=$(mktemp -d)
chmod 755 "$work"
holder=
cleanup() { [ -n "$holder" ] && kill "$holder" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
passed=0

# Holds a pseudo-terminal open and names its device in $work/pty until killed.
python3 -c '
import os, pty, sys, time
m, s = pty.openpty()
open(sys.argv[1] + ".tmp", "w").write(os.ttyname(s))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(600)' "$work/pty" &
holder=$!
for _ in $(seq 100); do [ -e "$work/pty" ] && break; sleep 0.1; done
pty=$(cat "$work/pty")
mkdir -p "$work/by-id"
link="$work/by-id/usb-Flashkit_Test_Adapter_T0001-if00-port0"
ln -s "$pty" "$link"
export FLASHKIT_SERIAL_BY_ID="$work/by-id"

"$cli" ports >"$work/text.out" 2>"$work/text.err"
grep -qxF "$link" "$work/text.out" || { echo "FAIL: text: no line with the stable name"; cat "$work/text.out"; exit 1; }
grep -A3 -xF "$link" "$work/text.out" | grep -qE "^  device: +$pty\$" || { echo "FAIL: text: the device under its stable name"; cat "$work/text.out"; exit 1; }
echo "ok: ports lists the adapter by its stable name, its device below" && passed=$((passed + 1))

"$cli" ports --json >"$work/json.out"
python3 - "$work/json.out" "$pty" "$link" <<'PY'
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
ports = [o for o in objs if o["event"] == "port"]
mine = [o for o in ports if o["by_id"] == sys.argv[3]]
assert len(mine) == 1, ports
assert mine[0]["path"] == sys.argv[2] and mine[0]["may_open"] is True and "hint" not in mine[0], mine
for key in ("description", "manufacturer", "serial_number", "vid_pid"):
    assert key in mine[0], key
assert objs[-1] == {"event": "result", "ok": True, "exit": 0, "ports": len(ports)}, objs[-1]
PY
echo "ok: ports --json: one object per device, then the result" && passed=$((passed + 1))

# A device this user may not open.
if [ "$(id -u)" -eq 0 ]; then
  as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chmod 600 "$pty"
else
  as_other=()
  chmod 000 "$pty"
fi
"${as_other[@]}" env FLASHKIT_SERIAL_BY_ID="$work/by-id" "$cli" ports --json >"$work/denied.out"
python3 - "$work/denied.out" "$link" <<'PY'
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
mine = [o for o in objs if o["event"] == "port" and o["by_id"] == sys.argv[2]]
assert len(mine) == 1 and mine[0]["may_open"] is False, mine
assert "dialout" in mine[0]["hint"] and "usermod -aG dialout" in mine[0]["hint"], mine[0]
PY
"${as_other[@]}" env FLASHKIT_SERIAL_BY_ID="$work/by-id" "$cli" ports >"$work/denied.txt" 2>"$work/denied.err"
grep -q "may open: *no" "$work/denied.txt" && grep -q "dialout group" "$work/denied.err" || {
  echo "FAIL: text: no dialout hint"; cat "$work/denied.txt" "$work/denied.err"; exit 1; }
echo "ok: a device the user may not open comes with the dialout hint" && passed=$((passed + 1))

echo "$passed passed, 0 failed"
