#!/usr/bin/env bash
# The layering check on small trees of its own: it must pass a tree whose
# includes point down, and name each include that points up and each loop.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tree() {  # tree NAME FILE=INCLUDE...
  local root=$work/$1; shift
  local pair file target
  for pair in "$@"; do
    file=${pair%%=*}; target=${pair#*=}
    mkdir -p "$root/$(dirname "$file")"
    [ -n "$target" ] && printf '#include "%s"\n' "$target" >>"$root/$file" || touch "$root/$file"
  done
  echo "$root"
}

good=$(tree good 'views/a.cpp=views/a.h' 'views/a.h=ui/style.h' 'ui/style.h=' \
  'views/b.cpp=scan/model.h' 'scan/model.h=' 'app/main.cpp=views/a.h')
"$check" "$good" >"$work/out" 2>&1 || fail "a tree that only points down was refused: $(cat "$work/out")"

up=$(tree up 'scan/model.cpp=views/a.h' 'views/a.h=')
if "$check" "$up" >"$work/out" 2>&1; then fail "an include from scan/ into views/ passed"; fi
grep -q 'scan/model.cpp includes views/a.h' "$work/out" || fail "the upward include is not named: $(cat "$work/out")"

loop=$(tree loop 'scan/a.cpp=scan/b.h' 'scan/b.cpp=scan/a.h' 'scan/a.h=' 'scan/b.h=')
if "$check" "$loop" >"$work/out" 2>&1; then fail "two units including each other passed"; fi
grep -q '^loop: scan/' "$work/out" || fail "the loop is not named: $(cat "$work/out")"
echo "check-layers: all cases pass"
