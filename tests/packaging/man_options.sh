#!/usr/bin/env bash
# The manual page keeps up with the program: every long option that "PROGRAM --help" prints, and
# every exit status listed there, appears in the page. Reads the real --help, so an option added
# to the program without its page fails here.
set -euo pipefail
program=${1:?usage: man_options.sh PROGRAM MANPAGE}
page=${2:?usage: man_options.sh PROGRAM MANPAGE}

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help)
# The page's text as written, with troff's escaped hyphens and font changes undone.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")

missing=0
mapfile -t options < <(grep -oE -- '--[A-Za-z0-9][-A-Za-z0-9]*' <<<"$help" | sort -u)
[ ${#options[@]} -gt 0 ] || { echo "FAIL: no long option found in $program --help"; exit 1; }
for option in "${options[@]}"; do
  # Whole words only: --help must not be found inside --help-all.
  if ! grep -qE -- "(^|[^-A-Za-z0-9])${option}([^-A-Za-z0-9]|$)" <<<"$text"; then
    echo "FAIL: $option is printed by --help but missing from $(basename "$page")"
    missing=$((missing + 1))
  fi
done

# Exit statuses: the lines of --help's "Exit status:" block that start with a number.
exit_section=$(awk '/^\.SH /{on = ($2 == "EXIT")} on' <<<"$text")
mapfile -t statuses < <(awk '/^Exit status:/{on=1; next} on && !/^ /{on=0} on' <<<"$help" |
  grep -oE '^ +[0-9]+' | tr -d ' ')
for status in "${statuses[@]}"; do
  if ! grep -qE "(^|[^0-9])${status}([^0-9]|$)" <<<"$exit_section"; then
    echo "FAIL: exit status $status is in --help but not under EXIT STATUS"
    missing=$((missing + 1))
  fi
done

[ "$missing" -eq 0 ] || exit 1
echo "ok: ${#options[@]} options and ${#statuses[@]} exit statuses of $(basename "$program") in the page"
