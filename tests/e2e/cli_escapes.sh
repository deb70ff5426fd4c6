#!/usr/bin/env bash
# End to end: flashkit-cli against a server at the scale's address whose replies carry terminal
# escape sequences (colour, window title, bell, DEL, a C1 CSI). Neither standard error nor --json
# may pass a control character through; the JSON lines still parse to the server's exact text.
set -euo pipefail
cli=${1:?usage: cli_escapes.sh flashkit-cli}
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT

# A server for as many logins as asked: welcome, "331", then a refusal full of escapes.
/usr/bin/python3 - "$work/port" 2 >"$work/server.err" 2>&1 <<'PY' &
import socket, sys
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
open(sys.argv[1] + ".tmp", "w").write(str(listener.getsockname()[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
evil = (b"530-\x1b]0;owned\x07\x1b[2J Login\x7f \x9b31mrefused\r\n"
        b"530 \x1b[31mNo\x1b[0m\r\n")
for _ in range(int(sys.argv[2])):
    conn, _ = listener.accept()
    conn.sendall(b"220 \x1b[1mReady\x1b[0m\r\n")
    rest = b""
    while True:
        data = conn.recv(4096)
        if not data:
            break
        rest += data
        while b"\n" in rest:
            line, rest = rest.split(b"\n", 1)
            if line.startswith(b"USER"):
                conn.sendall(b"331 Password\r\n")
            elif line.startswith(b"PASS"):
                conn.sendall(evil)
            else:
                conn.sendall(b"500 \x1b[5m?\r\n")
    conn.close()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "FAIL: the server did not start"; cat "$work/server.err"; exit 1; }
export FLASHKIT_SCALE_ADDRESS="127.0.0.1:$(cat "$work/port")"
head -c 4096 /dev/urandom >"$work/small.bin"

run() { # name, cli options...
  local name=$1 got=0; shift
  timeout 60 "$cli" program --ethernet "$work/small.bin" "$@" >"$work/$name.out" \
    2>"$work/$name.err" || got=$?
  [ "$got" -ne 0 ] || { echo "FAIL: $name: a refused login gave exit 0"; exit 1; }
}
run lines
run json --json

/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def controls(name):
    text = open(f"{work}/{name}", encoding="utf-8").read()
    # The progress line's own carriage return is the console's, not the server's.
    return text, [hex(ord(c)) for c in text
                  if (ord(c) < 0x20 and c not in "\n\t\r") or 0x7f <= ord(c) <= 0x9f]
for name in ("lines.err", "lines.out", "json.err", "json.out"):
    text, bad = controls(name)
    assert not bad, (name, bad, text)
err, _ = controls("lines.err")
assert "\\x1b[31mNo\\x1b[0m" in err and "\\x9b31m" in err and "\\x07" in err, err
objs = [json.loads(l) for l in open(f"{work}/json.out").read().splitlines()]  # every line parses
cause = objs[-1].get("reason", "") + objs[-1].get("cause", "")
assert objs[-1]["event"] == "result" and objs[-1]["ok"] is False, objs[-1]
assert "\x1b[31mNo\x1b[0m" in cause and "\x9b31m" in cause and "\x7f" in cause, cause
PY
echo "cli escapes: ok"
