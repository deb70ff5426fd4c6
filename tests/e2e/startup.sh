#!/usr/bin/env bash
# The real binary in a real X window: the model dialog appears, Cancel ends the program without
# writing a setting, and a second copy started meanwhile exits at once without a window.
set -euo pipefail
bin=${1:?usage: startup.sh path/to/flashkit}
. "$(dirname "$0")/lib.sh"
need_tools Xvfb xdotool

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb

"$bin" >"$work/first.log" 2>&1 &
app_pid=$!
win=$(find_window 30 '^Select model:$') || {
  echo "FAIL: the model dialog did not appear"; cat "$work/first.log"; exit 1; }
echo "model dialog shown (window $win)"

# A second copy while the first runs: it ends at once, silently, and opens no window.
if ! timeout 20 "$bin" >"$work/second.log" 2>&1; then
  echo "FAIL: the second copy did not end by itself with status 0"; exit 1
fi
count=$(xdotool search --onlyvisible --name '^Select model:$' | wc -l)
[ "$count" -eq 1 ] || { echo "FAIL: $count model dialogs visible after the second start"; exit 1; }
echo "second copy ended at once"

# Cancel (Escape) ends the program; no setting is written.
xdotool mousemove --window "$win" 20 20
xdotool windowfocus "$win"
xdotool key Escape
for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "FAIL: Cancel did not end the program"; exit 1
fi
wait "$app_pid" && status=0 || status=$?
app_pid=
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status after Cancel"; cat "$work/first.log"; exit 1; }
if [ -e "$XDG_CONFIG_HOME/flashkit/Flashkit.ini" ]; then
  echo "FAIL: Cancel wrote settings:"; cat "$XDG_CONFIG_HOME/flashkit/Flashkit.ini"; exit 1
fi
echo "Cancel ended the program without writing a setting"
echo "1 passed, 0 failed"
