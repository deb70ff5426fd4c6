#!/usr/bin/env bash
# Runs tst_central and flashkit-cli's central commands against a throwaway PostgreSQL cluster
# (pg_virtualenv from Debian's postgresql-common); skips, saying why, where there is none.
set -euo pipefail
tst=${1:?usage: central.sh tst_central flashkit-cli}
cli=${2:?usage: central.sh tst_central flashkit-cli}
if [ -z "${FLASHKIT_IN_PG_VIRTUALENV:-}" ]; then
  command -v pg_virtualenv >/dev/null ||
    { echo "SKIP: pg_virtualenv is missing (Debian package postgresql; scripts/deps test)"; exit 77; }
  ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 ||
    { echo "SKIP: no PostgreSQL server installed (Debian package postgresql)"; exit 77; }
  export FLASHKIT_IN_PG_VIRTUALENV=1
  exec pg_virtualenv "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
"$tst"
url="postgresql://$PGUSER@$PGHOST:$PGPORT/$PGDATABASE" # the password: PGPASSWORD, as ~/.pgpass would
"$cli" history --init-central --job-store "$url"
# A failed Ethernet program (nobody listens on port 1) leaves a record on this station, which the
# command sends as it ends; the line's history then holds it, with the station's id.
head -c 4096 /dev/urandom >"$work/small.bin"
FLASHKIT_SCALE_ADDRESS=127.0.0.1:1 "$cli" program --quiet --ethernet "$work/small.bin" \
  --job-store "$url" 2>"$work/program.err" || true
id=$(sed -n 's/^flashkit-cli: job //p' "$work/program.err")
[ -n "$id" ] || { echo "FAIL: no job id"; cat "$work/program.err"; exit 1; }
"$cli" history --central --failed --json --job-store "$url" >"$work/central.json"
grep -q "\"id\":\"$id\"" "$work/central.json" ||
  { echo "FAIL: the record $id did not reach the central database"; cat "$work/program.err"; exit 1; }
[ "$(psql -tAc "SELECT COUNT(*) FROM flashkit_jobs WHERE id = '$id' AND station <> ''")" = 1 ] ||
  { echo "FAIL: the central record has no station"; exit 1; }
grep -q "postgresql" "$XDG_CONFIG_HOME/flashkit/Flashkit.ini" 2>/dev/null &&
  { echo "FAIL: the URL went into the settings"; exit 1; }
echo "ok: --init-central, a CLI record forwarded, history --central"
