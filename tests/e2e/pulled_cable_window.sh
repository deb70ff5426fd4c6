#!/usr/bin/env bash
# The real binary in a real X window, its serial port open on the simulated scale's
# pseudo-terminal: the scale process is killed (the cable pulled). The window closes the port
# with the port's own error in a box, shows the port closed ("Port is closed.") and uses no CPU
# meanwhile; the port's lock file goes with it.
set -euo pipefail
bin=${1:?usage: pulled_cable_window.sh path/to/flashkit path/to/flashkit-scale-sim}
sim=${2:?usage: pulled_cable_window.sh path/to/flashkit path/to/flashkit-scale-sim}
. "$(dirname "$0")/lib.sh"
need_tools Xvfb xdotool

work=$(mktemp -d)
xvfb_pid= app_pid= sim_pid=
cleanup() {
  for p in "$app_pid" "$sim_pid" "$xvfb_pid"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -20 "$log" 2>/dev/null || true; exit 1; }

start_xvfb
log="$XDG_STATE_HOME/flashkit/session.log"

"$sim" -v --link "$work/scale" >/dev/null 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/scale" ] && break; sleep 0.1; done
[ -e "$work/scale" ] || fail "the simulated scale did not start"
cat >"$XDG_CONFIG_HOME/flashkit/Flashkit.ini" <<INI
[Property]
Transtype=1
CommPort=1
Settings="38400,n,8,1"

[Ports]
Com1=$work/scale
INI

"$bin" >"$work/app.log" 2>&1 &
app_pid=$!
win=$(find_window 30 '^Select model:$') ||
  fail "the model dialog did not appear"
xdotool mousemove --window "$win" 20 20
xdotool windowfocus "$win"
xdotool key Return # TX300, on the serial line the stored settings name
lock=
for d in /run/lock /var/lock; do [ -d "$d" ] && { lock="$d/LCK..${work//\//_}_scale"; break; }; done
for _ in $(seq 300); do
  { [ -z "$lock" ] || [ -e "$lock" ]; } && grep -q "Settings: 38400,n,8,1\|Status: " "$log" 2>/dev/null && break
  sleep 0.1
done
[ -z "$lock" ] || [ -e "$lock" ] || fail "the window did not open the port (no lock file $lock)"
echo "the window has the port open"

kill -KILL "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
for _ in $(seq 100); do grep -q "has gone" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "has gone: the device hung up" "$log" || fail "no box with the port's error within 10 s"
grep -q "Port is closed." "$log" || fail "the window did not show the port closed"
[ -z "$lock" ] || [ ! -e "$lock" ] || fail "the lock file $lock is left behind"
echo "the port's error shown, the port closed, its lock file gone"

# With the box still open, the window waits in its event loop: no CPU to speak of. A port left
# open on the hung-up line would read nothing over and over at most of a core.
before=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
sleep 3
after=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
[ $((after - before)) -lt 60 ] || fail "$((after - before)) CPU ticks in 3 s after the cable was pulled"
echo "$((after - before)) CPU ticks in the 3 s after"
echo "1 passed, 0 failed"
