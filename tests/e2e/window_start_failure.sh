#!/usr/bin/env bash
# The real program where it cannot open its window: with no display at all,
# and on a display whose OpenGL is older than 3.0. Each time it must end
# with the failure exit code (-1) and say why in one line on its standard
# error, without a window.
# Usage: window_start_failure.sh QUILLOX_BINARY ARTIFACT_DIR
set -euo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"

. "$(dirname "$0")/virtual_display.sh"

# Usage: expect_refusal CASE LINE_PATTERN [ENV_ARGUMENT...]
# Runs the program with the environment changed as `env` would, and checks
# its exit code and that its standard error is one line matching the
# pattern (a grep -E pattern for the whole line).
expect_refusal() {
  local name=$1 pattern=$2
  shift 2
  local err="$artifacts/$name.err" code=0
  (cd "$artifacts" && exec env "$@" XDG_STATE_HOME="$artifacts/state" XDG_CONFIG_HOME="$artifacts/config" timeout 60 "$program") >"$artifacts/$name.out" \
    2>"$err" </dev/null || code=$?
  [ "$code" != 124 ] || fail "$name: the program was still running after 60 seconds"
  [ "$code" = 255 ] || fail "$name: the program exited with $code, not 255; it printed: $(cat "$err")"
  [ "$(wc -l <"$err")" = 1 ] || fail "$name: not one line on the standard error but: $(cat "$err")"
  grep -Eqx "$pattern" "$err" || fail "$name: the line does not say why: $(cat "$err")"
  echo "$name: $(cat "$err")"
}

expect_refusal no-display 'quillox: cannot start the window system: .*DISPLAY.*' -u DISPLAY -u WAYLAND_DISPLAY

start_virtual_display "$artifacts/xvfb.log"
expect_refusal opengl-2.1 'quillox: cannot create the window with an OpenGL 3\.0 context: .+' \
  MESA_GL_VERSION_OVERRIDE=2.1
echo "PASS: without a display and without OpenGL 3.0 the program says why in one line and exits with 255"
