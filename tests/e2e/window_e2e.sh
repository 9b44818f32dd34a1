#!/usr/bin/env bash
# The real program in a virtual display: its window appears, draws the
# interface, reacts to clicks on each tab button, and exits with 0 when asked
# to close as a window manager would.
# Usage: window_e2e.sh QUILLOX_BINARY X_CLOSE_WINDOW ARTIFACT_DIR
set -euo pipefail

program=$1
closer=$2
artifacts=$3
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png

. "$(dirname "$0")/virtual_display.sh"

start_virtual_display "$artifacts/xvfb.log"

# The program must not depend on a start folder or a home folder. Any scan
# history it keeps stays with the artifacts, away from the user's own.
mkdir -p "$artifacts/state"
(cd "$artifacts" && XDG_STATE_HOME="$artifacts/state" XDG_CONFIG_HOME="$artifacts/config" exec "$program") >"$artifacts/quillox.log" 2>&1 &
program_pid=$!

window=
# A search can fail part way when another window (Wine makes short-lived
# ones) goes while it is being looked at; it is simply tried again.
find_window() { window=$(xdotool search --name '^Quillox$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
# Under Wine the first window of a fresh prefix waits for Wine's own desktop
# process and font cache, which can take well over half a minute on a busy
# machine; the launcher says how long it may take.
wait_for "${QUILLOX_E2E_WINDOW_WAIT:-30}" find_window ||
  fail "no window titled Quillox appeared; the program's output:
$(tail -n 20 "$artifacts/quillox.log")"
# The window carries its own icon for the task bar and the window switcher,
# in each size it paints (the launcher may name the sizes its system keeps);
# set just after the window appears.
has_icons() {
  local icons size
  icons=$(xprop -id "$window" _NET_WM_ICON | grep -F 'Icon (') || return 1
  for size in ${QUILLOX_E2E_ICON_SIZES-16 32 48 64 128}; do
    grep -qF "Icon ($size x $size)" <<<"$icons" || return 1
  done
}
wait_for 30 has_icons || fail "the window has not its icon in every size: $(xprop -id "$window" _NET_WM_ICON | grep -F 'Icon (')"
read -r width height < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, s, "x"); print s[1], s[2] }')
[ "$width" = 1200 ] && [ "$height" = 800 ] || fail "window is ${width}x${height}, not 1200x800"

shot() { import -silent -window "$window" "$artifacts/$1.png"; }
colours() { convert "$artifacts/$1.png" -format '%k' info:; }
# A drawn interface has text and buttons (several distinct colours), one of
# the theme's backgrounds (window or panel) as its most common colour, the
# window background somewhere, and the accent blue of the active tab button.
interface_drawn() {
  shot "$1" || return 1
  [ "$(colours "$1")" -ge 8 ] || return 1
  local histogram top
  histogram=$(convert "$artifacts/$1.png" -format %c histogram:info:- | sort -rn)
  top=$(head -n 1 <<<"$histogram")
  [[ $top == *"(23,23,28)"* || $top == *"(31,31,38)"* ]] || return 1
  [[ $histogram == *"(23,23,28)"* ]] && [[ $histogram == *"(64,140,242)"* ]]
}
wait_for "${QUILLOX_E2E_WINDOW_WAIT:-30}" interface_drawn start || fail "the window never showed the interface (colours: $(colours start))"

# The tab buttons: 100 wide, 6 apart, starting 200 left of the middle, 28 high at y 14.
previous=start
for tab in 1 2 3 4 0; do
  x=$(( width / 2 - 200 + tab * 106 + 50 ))
  y=$(( 14 + 14 ))
  xdotool mousemove --window "$window" "$x" "$y" click 1
  changed() {
    shot "tab$tab" || return 1
    [ "$(compare -metric AE "$artifacts/$previous.png" "$artifacts/tab$tab.png" null: 2>&1 || true)" != 0 ]
  }
  wait_for 10 changed || fail "clicking tab $tab changed nothing on screen"
  previous=tab$tab
done

close_and_wait 30
[ -n "$exit_code" ] || fail "the program did not exit after the close request"
[ "$exit_code" = 0 ] || fail "the program exited with $exit_code; it printed:
$(tail -n 40 "$artifacts/quillox.log")"
echo "PASS: window drawn, five tabs clicked, closed with exit code 0 (screenshots in $artifacts)"
