#!/usr/bin/env bash
# The real window with a central job database that takes the connection and never answers: the
# session log says it cannot be reached, and Exit while a connect is held ends the program cleanly.
set -euo pipefail
bin=${1:?usage: central_window.sh flashkit flashkit-cli}
cli=${2:?usage: central_window.sh flashkit flashkit-cli}
. "$(dirname "$0")/lib.sh"
need_tools Xvfb xdotool
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }

work=$(mktemp -d)
xvfb_pid=
listener_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/app.log" "$work/listener" 2>/dev/null; tail -20 "$log" 2>/dev/null; exit 1; }
wait_for() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
connections() { grep -c '^connection' "$work/listener" 2>/dev/null || true; }

start_xvfb
log="$XDG_STATE_HOME/flashkit/session.log"
export FLASHKIT_LOCAL_ADDRESSES=any # no address box over the window
# Accepts and holds every connection without a word: libpq waits out its connect time-out.
/usr/bin/python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print("ready", s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
    print("connection", flush=True)
' >"$work/listener" &
listener_pid=$!
wait_for 10 grep -q '^ready' "$work/listener" || fail "the silent listener did not start"
port=$(awk '/^ready/ {print $2}' "$work/listener")
# A record waiting to be sent: a failed Ethernet program (nobody listens on port 1).
head -c 1024 /dev/urandom >"$work/small.bin"
FLASHKIT_SCALE_ADDRESS=127.0.0.1:1 "$cli" program --quiet --ethernet "$work/small.bin" \
  2>/dev/null || true
printf '[JobStore]\nCentral=postgresql://flashkit@127.0.0.1:%s/jobs\n' "$port" \
  >"$XDG_CONFIG_HOME/flashkit/Flashkit.ini"

"$bin" >"$work/app.log" 2>&1 &
app_pid=$!
win=$(find_window 30 '^Select model:$') ||
  fail "the model dialog did not appear"
xdotool windowfocus --sync "$win"
xdotool key Return
main=$(find_window 30 '^Flashkit - ' last) ||
  fail "the main window did not appear"
wait_for 20 grep -q 'The central job database cannot be reached' "$log" ||
  fail "the session log does not say the central database cannot be reached"
echo "the session log says the central database cannot be reached"

# The retry after the back-off holds its connect; Exit now waits for it, no longer.
held=$(connections)
more() { [ "$(connections)" -gt "$held" ]; }
wait_for 20 more || fail "the forwarder did not try again"
xdotool windowfocus --sync "$main"
xdotool key alt+f
sleep 0.5 # the menu opens on the next pass of the window's event loop
xdotool key x
wait_for 15 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "Exit did not end the program"
wait "$app_pid" && status=0 || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit status $status after Exit"
! grep -E 'QThread|still in use|does not belong' "$work/app.log" || fail "an unclean end"
echo "Exit while a connect was held ended the program cleanly"
echo "2 passed, 0 failed"
