#!/usr/bin/env bash
# scripts/check-links on small CMake trees: an include of another library's header passes only
# when the including target links that library itself; a link through a third library, a header
# no target lists, or one listed by two libraries fails, and the message names the target.
set -euo pipefail
check=${1:?usage: check_links.sh path/to/scripts/check-links}
command -v cmake >/dev/null || { echo "SKIP: cmake is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0

# tree NAME LINKS-OF-app [EXTRA-CMAKE]: lib a (a/a.h, a/a.cpp), lib b linking a, and the executable
# app whose main.cpp includes a/a.h.
tree() {
  local dir="$work/$1"
  mkdir -p "$dir/a" "$dir/app"
  printf '#pragma once\nint A();\n' >"$dir/a/a.h"
  printf '#include "a.h"\nint A() { return 1; }\n' >"$dir/a/a.cpp"
  printf '#pragma once\n' >"$dir/a/loose.h"
  printf 'int B() { return 2; }\n' >"$dir/b.cpp"
  printf '#include "a/a.h"\nint main() { return A(); }\n' >"$dir/app/main.cpp"
  cat >"$dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES CXX)
add_library(a STATIC a/a.h a/a.cpp)
target_include_directories(a PUBLIC \${CMAKE_CURRENT_SOURCE_DIR})
add_library(b STATIC b.cpp)
target_link_libraries(b PUBLIC a)
add_executable(app app/main.cpp)
target_link_libraries(app PRIVATE $2)
${3:-}
CMAKE
}

expect() { # name, wanted status, text the output must hold
  local got=0
  "$check" --source "$work/$1" >"$work/$1.out" 2>&1 || got=$?
  if [ "$got" -ne "$2" ] || ! grep -qF -- "$3" "$work/$1.out"; then
    echo "FAIL: $1: status $got (wanted $2), output:"; cat "$work/$1.out"; fails=$((fails + 1))
  fi
}

tree direct a
expect direct 0 "match their links"
tree through-b b
expect through-b 1 "app: app/main.cpp includes a/a.h but does not link a"
tree unlisted a
printf '#include "a/loose.h"\n' >>"$work/unlisted/app/main.cpp"
expect unlisted 1 "includes a/loose.h, which no target lists"
tree twice a 'add_library(c STATIC a/a.h b.cpp)'
expect twice 1 "a/a.h is listed by a, c"

[ "$fails" -eq 0 ] || exit 1
echo "check-links: 4 trees judged as expected"
