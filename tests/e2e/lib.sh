# lib.sh: what the end-to-end scripts share: a private X display on Xvfb and the simulated FTP
# scale as a process. Sourced; each function uses the caller's $work folder.

# need_tools TOOL...: skips the test (status 77) when a tool is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

# start_xvfb: a display of its own in $work (Xvfb picks a free number); sets xvfb_pid and DISPLAY,
# a private XDG home under $work, and takes the offscreen platform away so Qt uses the display.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/flashkit" && chmod 700 "$XDG_RUNTIME_DIR"
  unset QT_QPA_PLATFORM
}

# find_window SECONDS PATTERN [last]: the first (or with "last", the last) visible window whose
# name matches PATTERN, once there is one. xdotool's own --sync search gives up when a window it looks at goes meanwhile (a menu
# closing: "BadWindow"), so each failed search is simply tried again until SECONDS have passed.
find_window() {
  local limit=$(($(date +%s) + $1)) found pick=head
  [ "${3:-}" = last ] && pick=tail
  while [ "$(date +%s)" -lt "$limit" ]; do
    found=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | "$pick" -n1) || true
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# need_ftp_sim: skips the test when python3 or pyftpdlib is missing.
need_ftp_sim() {
  [ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }
  /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
    { echo "SKIP: pyftpdlib is missing (Debian package python3-pyftpdlib)"; exit 77; }
}

# start_ftp_sim HOSTS COUNT LOG [FAULT...]: the simulated FTP scale $sim on HOSTS (its --host
# text) with a fresh root $work/root, its event log at LOG, faults as its --fault values. Waits
# for COUNT ready lines; sets sim_pid and FLASHKIT_SCALE_ADDRESS (the scales' port on loopback).
start_ftp_sim() {
  local hosts=$1 count=$2 log=$3
  shift 3
  rm -rf "$work/root" "$work/ready" "$log"
  local args=() f
  for f in "$@"; do args+=(--fault "$f"); done
  /usr/bin/python3 "$sim" --root "$work/root" --host "$hosts" --port 0 --log "$log" \
    "${args[@]}" >"$work/ready" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ "$(grep -c '^ready' "$work/ready" 2>/dev/null)" -eq "$count" ] && break
    sleep 0.1
  done
  [ "$(grep -c '^ready' "$work/ready")" -eq "$count" ] ||
    { echo "FAIL: the simulated FTP scale did not start"; cat "$work/sim.err"; exit 1; }
  export FLASHKIT_SCALE_ADDRESS="127.0.0.1:$(awk '{print $3; exit}' "$work/ready")"
}

stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }
