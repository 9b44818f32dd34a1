#!/usr/bin/env bash
# The install as a user runs it: cmake --install into a fresh prefix puts
# both programs, the menu entry and the icons in their places and nothing
# else, the entry is valid, and the installed programs run and answer
# --version and --help without any display.
# Usage: install_e2e.sh BUILD_DIR ARTIFACT_DIR
set -euo pipefail

build=$1
artifacts=$2
rm -rf "$artifacts"
mkdir -p "$artifacts"
prefix="$artifacts/prefix"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$artifacts/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$artifacts/install.log")"

expected=(
  bin/quillox
  bin/quillox-scan
  share/applications/quillox.desktop
)
for size in 16 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/quillox.png")
done
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "the prefix holds other files than expected:
$(diff <(echo "$wanted") <(echo "$actual") || true)"

for program in quillox quillox-scan; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done

entry="$prefix/share/applications/quillox.desktop"
if command -v desktop-file-validate >/dev/null; then
  # Hints are advice, not faults; errors and warnings fail.
  problems=$(desktop-file-validate "$entry" | grep -v ': hint: ' || true)
  [ -z "$problems" ] || fail "desktop-file-validate: $problems"
fi
for line in 'Name=Quillox' 'Exec=quillox %f' 'Icon=quillox' 'Terminal=false' 'Type=Application'; do
  grep -qxF "$line" "$entry" || fail "the menu entry lacks $line"
done

# Each icon is a PNG of the size its folder names.
if command -v identify >/dev/null; then
  for size in 16 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/quillox.png"
    shape=$(identify -format '%m %wx%h' "$icon" 2>"$artifacts/identify.err") ||
      fail "$icon is not a picture: $(cat "$artifacts/identify.err")"
    [ "$shape" = "PNG ${size}x${size}" ] || fail "$icon is $shape"
  done
fi

# The installed programs, with no display at all and nothing to find the
# build by: --version and --help print and end with 0, an unknown option
# ends with the usage line and 2.
run() {
  (cd "$artifacts" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$@") >"$artifacts/out" 2>"$artifacts/err"
}
for program in quillox quillox-scan; do
  code=0
  run "$prefix/bin/$program" --version || code=$?
  [ "$code" = 0 ] || fail "$program --version exited with $code: $(cat "$artifacts/err")"
  grep -Eqx "$program [0-9]+\.[0-9]+\.[0-9]+" "$artifacts/out" || fail "$program --version printed: $(cat "$artifacts/out")"
  [ ! -s "$artifacts/err" ] || fail "$program --version complained: $(cat "$artifacts/err")"

  code=0
  run "$prefix/bin/$program" --help || code=$?
  [ "$code" = 0 ] || fail "$program --help exited with $code: $(cat "$artifacts/err")"
  head -n 1 "$artifacts/out" | grep -q "^usage: $program " || fail "$program --help printed: $(cat "$artifacts/out")"
done

code=0
run "$prefix/bin/quillox" --no-such-option || code=$?
[ "$code" = 2 ] || fail "quillox --no-such-option exited with $code"
[ "$(tail -n 1 "$artifacts/err")" = "usage: quillox [FOLDER]" ] || fail "quillox --no-such-option said: $(cat "$artifacts/err")"
[ ! -s "$artifacts/out" ] || fail "quillox --no-such-option wrote to the output: $(cat "$artifacts/out")"

echo "PASS: the install holds the programs, a valid menu entry and the icons, and the programs answer without a display"
