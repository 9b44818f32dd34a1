#!/usr/bin/env bash
# The Windows program through the same end-to-end check as the Linux one
# (window_e2e.sh), started under Wine: its window titled "Quillox" appears
# at 1200x800, draws the interface, reacts to clicks on the tab buttons, and
# exits with 0 when asked to close as a window manager would.
# Usage: windows_window.sh QUILLOX_EXE X_CLOSE_WINDOW ARTIFACT_DIR
# Wine's settings (WINEPREFIX and the rest) come from the environment.
set -euo pipefail

exe=$1
closer=$2
artifacts=$3
[ -n "${WINEPREFIX:-}" ] || { echo "FAIL: WINEPREFIX is not set" >&2; exit 1; }
mkdir -p "$artifacts"

# The check starts a program by its path and waits on that very process;
# the launcher becomes Wine, which ends with the Windows program's exit code.
launcher=$artifacts/quillox-under-wine
printf '#!/bin/sh\nexec wine "$QUILLOX_WINDOWS_EXE"\n' >"$launcher"
chmod +x "$launcher"
export QUILLOX_WINDOWS_EXE=$exe
export QUILLOX_E2E_WINDOW_WAIT=180
# Windows keeps a window's large and small icon; Wine hands those two to X.
export QUILLOX_E2E_ICON_SIZES="16 32"

# Wine started with no display in the steps before keeps its desktop process
# while its server lingers; a window opened in that moment goes to no display.
# Every earlier Wine program is let end first.
wineserver -w

"$(dirname "$0")/window_e2e.sh" "$launcher" "$closer" "$artifacts"
