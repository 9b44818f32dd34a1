#!/usr/bin/env bash
# The real program, once its scan has ended and nothing happens, uses
# almost no processor: it sleeps until the window system has something for
# it. Measured as the share of one core its process used over ten seconds
# (user and system time from /proc), which must stay under 1 %.
# Then a zoom key tapped as a program sends it takes effect and is kept.
# Usage: idle_cpu_e2e.sh QUILLOX_BINARY X_CLOSE_WINDOW ARTIFACT_DIR
set -euo pipefail

program=$1
closer=$2
artifacts=$3
rm -rf "$artifacts"
mkdir -p "$artifacts"

. "$(dirname "$0")/virtual_display.sh"

fixture="$artifacts/fixture"
mkdir -p "$fixture/media" "$fixture/docs"
head -c 3000000 /dev/zero >"$fixture/media/clip.mp4"
head -c 20000 /dev/zero >"$fixture/docs/notes.txt"

export XDG_STATE_HOME="$artifacts/state"
export XDG_CONFIG_HOME="$artifacts/config"
mkdir -p "$XDG_STATE_HOME"

start_virtual_display "$artifacts/xvfb.log"

(cd "$artifacts" && exec "$program" "$fixture") >"$artifacts/quillox.log" 2>&1 &
program_pid=$!
window=
find_window() { window=$(xdotool search --name '^Quillox$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
wait_for 30 find_window || fail "no window titled Quillox appeared"
# The scan has ended once it is saved in the history.
scan_saved() { [ -s "$XDG_STATE_HOME/quillox/history.sqlite3" ]; }
wait_for 60 scan_saved || fail "the scan of the fixture never ended"

# The frames that lay out the results come right after the scan's end; the
# measure starts once they are out.
sleep 2
# Fields 14 and 15 of /proc/PID/stat: user and system time, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)
seconds=10
before=$(cpu_ticks)
sleep "$seconds"
after=$(cpu_ticks)
kill -0 "$program_pid" 2>/dev/null || fail "the program ended while idle: $(tail -n 20 "$artifacts/quillox.log")"
used=$((after - before))
# Under 1 % of one core: fewer ticks than a hundredth of the ticks elapsed.
percent=$(awk -v used="$used" -v hz="$ticks_per_second" -v s="$seconds" 'BEGIN { printf "%.2f", used * 100 / (hz * s) }')
echo "idle: $used ticks of $((ticks_per_second * seconds)) over $seconds s ($percent % of one core)"
[ $((used * 100)) -lt $((ticks_per_second * seconds)) ] || fail "idle after a scan the program used $percent % of one core"

# A key tapped by a program (pressed and released between two frames)
# still counts: Ctrl+= zooms in, and the zoom is remembered at close.
shot() { import -silent -window "$window" "$artifacts/$1.png"; }
shot before-zoom
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+equal
zoomed() {
  shot zoomed || return 1
  [ "$(compare -metric AE "$artifacts/before-zoom.png" "$artifacts/zoomed.png" null: 2>&1 || true)" != 0 ]
}
wait_for 10 zoomed || fail "Ctrl+= changed nothing on screen"

close_and_wait 30
[ "$exit_code" = 0 ] || fail "the program did not close cleanly ($exit_code): $(tail -n 20 "$artifacts/quillox.log")"
settings="$XDG_CONFIG_HOME/quillox/settings.ini"
grep -qx 'zoom=1.1' "$settings" 2>/dev/null || fail "the zoom was not remembered: $(cat "$settings" 2>&1)"
echo "PASS: idle after a scan the program used $percent % of one core; Ctrl+= zoomed in and was remembered"
