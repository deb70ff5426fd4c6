#!/usr/bin/env bash
# The real binary in a real X window: `flashkit --special-mode` shows the model dialog, and after
# it the Special Mode window instead of the main window. (Closing it is tested offscreen: this
# xdotool cannot ask a window to close without a window manager.)
set -euo pipefail
bin=${1:?usage: special_window.sh path/to/flashkit}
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
# Ethernet, so start-up opens no serial port; any local address passes the network check.
printf '[Property]\nTranstype=2\n' >"$XDG_CONFIG_HOME/flashkit/Flashkit.ini"
export FLASHKIT_LOCAL_ADDRESSES=any

"$bin" --special-mode >"$work/app.log" 2>&1 &
app_pid=$!
win=$(find_window 30 '^Select model:$') || {
  echo "FAIL: the model dialog did not appear"; cat "$work/app.log"; exit 1; }
xdotool mousemove --window "$win" 20 20
xdotool windowfocus "$win"
xdotool key Return
sp=$(find_window 30 '^Special Mode$') || {
  echo "FAIL: the Special Mode window did not appear"; cat "$work/app.log"; exit 1; }
echo "Special Mode window shown (window $sp)"
if xdotool search --onlyvisible --name '^Flashkit' >/dev/null; then
  echo "FAIL: the main window is shown beside the special mode"; exit 1
fi

echo "1 passed, 0 failed"
