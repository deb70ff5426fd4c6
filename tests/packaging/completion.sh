#!/usr/bin/env bash
# flashkit-cli's bash completion, driven as bash drives it: each case is a command line typed up
# to the cursor, and what the completion must (+) and must not (!) offer there.
set -uo pipefail
script=$(realpath "${1:?usage: completion.sh path/to/flashkit-cli.bash-completion}")
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/ptys"
touch "$work/files/"{main.hex,LOGO.BIN,setting.txb,Font.Bin,notes.txt,flash.dat}
touch "$work/ptys/scale"
cd "$work/files" || exit 1

# shellcheck disable=SC1090,SC1091
source "$framework"
# shellcheck disable=SC1090
source "$script"

failures=0
# check "LINE" "+WORD !WORD ...": LINE ends where the cursor is.
check() {
  local line=$1 expect=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _flashkit_cli flashkit-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got=" ${COMPREPLY[*]} " word ok=1
  for word in $expect; do
    case $word in
      +*) [[ $got == *" ${word:1} "* ]] || ok=0 ;;
      !*) [[ $got == *" ${word:1} "* ]] && ok=0 ;;
    esac
  done
  if [ "$ok" -eq 1 ]; then
    echo "ok   [$line]"
  else
    echo "FAIL [$line] wanted $expect, got:$got"
    failures=$((failures + 1))
  fi
}

check "flashkit-cli " "+program +read +special"
check "flashkit-cli pro" "+program !read"
check "flashkit-cli --" "+--help +--version"
check "flashkit-cli read --" "+--port +--start +--end +--out !--ethernet !--main"
check "flashkit-cli program --" "+--port +--device-start +--ethernet +--standard +--fast !--out"
check "flashkit-cli special --" "+--main +--const +--bitmap +--rounds !--port"
check "flashkit-cli special --r" "+--rounds !--main"
# The serial batch: several ports, a ports file, rounds, and the read's file pattern.
check "flashkit-cli program --port /dev/ttyS0 --port /dev/ttyS1 --" "+--ports-from +--rounds +--until-stopped +--pause !--out-pattern"
check "flashkit-cli read --o" "+--out +--out-pattern"
check "flashkit-cli program --ports-from ../files/no" "+../files/notes.txt"
check "flashkit-cli program --pause 2 " "+LOGO.BIN"
check "flashkit-cli " "+history"
check "flashkit-cli history --" "+--since +--failed +--central +--csv +--init-central !--port"
check "flashkit-cli program --d" "+--dry-run +--device-start"
# The value of an option is not taken for the command.
check "flashkit-cli --port /dev/ttyS0 program --" "+--device-start !--main"
check "flashkit-cli program --port /dev/ttyS0 " "+main.hex +LOGO.BIN +Font.Bin +setting.txb !notes.txt"
check "flashkit-cli program --settings 384" "+38400,n,8,1"
# Any path works as a port: a pseudo-terminal or a link to one.
check "flashkit-cli program --port $work/ptys/sc" "+$work/ptys/scale"
# Each file option offers its own kind only, whatever the case of the name.
check "flashkit-cli special --main " "+main.hex !LOGO.BIN !setting.txb"
check "flashkit-cli special --bitmap " "+LOGO.BIN +Font.Bin !main.hex"
check "flashkit-cli special --const " "+setting.txb !LOGO.BIN"
check "flashkit-cli read --out " "+flash.dat +notes.txt"
check "flashkit-cli " "+ports"
check "flashkit-cli ports --" "+--json !--port"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
