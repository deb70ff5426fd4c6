#!/usr/bin/env bash
# The real binary in a real X window, over Ethernet: a Run the program dialog refuses (Device
# Start emptied for a bitmap) shows "number false!" in a box that stays above the program dialog,
# where the operator is looking; the main window is hidden behind it.
set -euo pipefail
bin=${1:?usage: refused_run_window.sh flashkit flashkit-ftp-scale}
sim=${2:?usage: refused_run_window.sh flashkit flashkit-ftp-scale}
. "$(dirname "$0")/lib.sh"
need_tools Xvfb xdotool xwininfo
need_ftp_sim

work=$(mktemp -d)
xvfb_pid=
sim_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/app.log" 2>/dev/null; tail -20 "$log" 2>/dev/null; exit 1; }
# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# click_at WINDOW X Y: a click at X,Y inside WINDOW; negative values count from its far edges.
click_at() {
  local X Y WIDTH HEIGHT SCREEN WINDOW x=$2 y=$3
  eval "$(xdotool getwindowgeometry --shell "$1")"
  [ "$x" -lt 0 ] && x=$((WIDTH + x))
  [ "$y" -lt 0 ] && y=$((HEIGHT + y))
  xdotool mousemove $((X + x)) $((Y + y)) click 1
}

start_xvfb
start_ftp_sim 127.0.0.1 1 "$work/events.jsonl"
export FLASHKIT_LOCAL_ADDRESSES=any
log="$XDG_STATE_HOME/flashkit/session.log"
printf '[Property]\nTranstype=2\n' >"$XDG_CONFIG_HOME/flashkit/Flashkit.ini"
head -c 3000 /dev/urandom >"$work/logo.bin"

(cd "$work" && exec "$bin") >"$work/app.log" 2>&1 &
app_pid=$!
win=$(find_window 30 '^Select model:$') ||
  fail "the model dialog did not appear"
xdotool windowfocus --sync "$win"
xdotool key Return # TX300, over Ethernet as the settings say
main=$(find_window 30 '^Flashkit - TX300$' last) ||
  fail "the main window did not appear"
wait_for 30 grep -q 'connection: IP:' "$log" || fail "the main window did not finish starting"

# File -> Load File To Programmer Buffer, the file typed into the file dialog.
xdotool windowfocus --sync "$main"
xdotool key alt+f
sleep 0.5 # the menu opens on the next pass of the window's event loop
xdotool key l
load=$(find_window 30 '^Load$') ||
  fail "the Load dialog did not appear"
xdotool windowfocus --sync "$load"
xdotool type --delay 10 "$work/logo.bin"
xdotool key Return
wait_for 30 grep -q 'File is opened(3,000bytes)' "$log" || fail "the file was not loaded"

# The toolbar's Program button (its fourth), then Device Start emptied and Run.
click_at "$main" 132 39
program=$(find_window 30 '^Program$') ||
  fail "the program dialog did not appear"
xdotool windowfocus --sync "$program"
xdotool key ctrl+a BackSpace
click_at "$program" -138 -23
wait_for 30 grep -q 'message: \[Flashkit\] number false!' "$log" || fail "no \"number false!\" box"
box=$(find_window 30 '^Flashkit$') ||
  fail "the box is not on the screen"
echo "the box is shown (window $box) over the program dialog (window $program)"

# The stacking order as the X server holds it (xwininfo lists the top window first). The program
# dialog keeps itself in front of the main window; it must not climb over its own box.
above_of() { # the one of two windows that is higher in the stacking order
  xwininfo -root -children | grep -oE '^ +0x[0-9a-f]+' | while read -r id; do
    case $((id)) in "$1" | "$2") echo $((id)); break ;; esac
  done
}
sleep 1 # the dialog's own raise comes on a timer after it lost the focus to the box
[ "$(above_of "$box" "$program")" = "$box" ] || fail "the box is hidden behind the program dialog"
echo "1 passed, 0 failed"
