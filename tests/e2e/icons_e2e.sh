#!/usr/bin/env bash
# The icon files kept in the tree are exactly what the icon generator writes
# from the painting code today: a change to one without the other fails.
# Usage: icons_e2e.sh MAKE_ICONS_BINARY SOURCE_ICONS_DIR ARTIFACT_DIR
set -euo pipefail

generator=$1
kept=$2
artifacts=$3
rm -rf "$artifacts"
mkdir -p "$artifacts"

"$generator" "$artifacts/icons"
if ! diff -r "$kept" "$artifacts/icons" >"$artifacts/diff.txt"; then
  echo "FAIL: the kept icons differ from the generator's; run quillox_make_icons assets/icons" >&2
  cat "$artifacts/diff.txt" >&2
  exit 1
fi
echo "PASS: the kept icons are the generator's"
