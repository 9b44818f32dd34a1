#!/usr/bin/env bash
# The real program given a folder to scan: it scans it at once, and the
# Folders tab (reached with Ctrl+2) lists the folder under its root row,
# its folders largest first. Given a folder that does not exist it opens all the same and says
# so in the refusal colour; given two paths it says how it is used.
# Usage: scan_path_e2e.sh QUILLOX_BINARY X_CLOSE_WINDOW ARTIFACT_DIR
set -euo pipefail

program=$1
closer=$2
artifacts=$3
rm -rf "$artifacts"
mkdir -p "$artifacts"

. "$(dirname "$0")/virtual_display.sh"

# Three folders of plain files, no subfolders (so no tree arrows), each a
# different size and with a name of a different length.
fixture="$artifacts/fixture"
long_name=wide-folder-name-with-many-letters
mkdir -p "$fixture/$long_name" "$fixture/mid" "$fixture/z"
head -c 3000000 /dev/zero >"$fixture/$long_name/clip.mp4"
head -c 200000 /dev/zero >"$fixture/mid/report.pdf"
head -c 10000 /dev/zero >"$fixture/z/notes.txt"

# The scan history the program keeps stays with the artifacts, away from
# the user's own.
export XDG_STATE_HOME="$artifacts/state"
export XDG_CONFIG_HOME="$artifacts/config"
mkdir -p "$XDG_STATE_HOME"

code=0
"$program" "$fixture" "$fixture" >"$artifacts/usage.out" 2>"$artifacts/usage.err" </dev/null || code=$?
[ "$code" = 2 ] || fail "two paths: exit code $code, not 2"
grep -qx 'usage: quillox \[FOLDER\]' "$artifacts/usage.err" || fail "two paths: $(cat "$artifacts/usage.err")"

start_virtual_display "$artifacts/xvfb.log"

window=
find_window() { window=$(xdotool search --name '^Quillox$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
# Usage: start NAME PATH
start() {
  (cd "$artifacts" && exec "$program" "$2") >"$artifacts/$1.log" 2>&1 &
  program_pid=$!
  wait_for 30 find_window || fail "$1: no window titled Quillox appeared"
}
# Usage: stop NAME
stop() {
  close_and_wait 30
  [ "$exit_code" = 0 ] || fail "$1: the program did not close cleanly ($exit_code): $(tail -n 20 "$artifacts/$1.log")"
}
shot() { import -silent -window "$window" "$artifacts/$1.png"; }

# The table's rows: for each run of lines holding the size column's green,
# the width of the white text on those lines within the start of the Name
# column (a long name is cut there; the other columns stay out). Prints one
# width per row, top to bottom. The font is smoothed: colours are matched
# near enough, and a row's lines may have gaps of a few pixels.
panel=580x300+12+85
row_widths() {
  local image="$artifacts/$1.png" lo= previous= y
  while read -r y; do
    if [ -n "$previous" ] && [ "$y" -gt $((previous + 6)) ]; then
      name_width "$image" "$lo" "$previous"
      lo=
    fi
    [ -n "$lo" ] || lo=$y
    previous=$y
  done < <(convert "$image" -crop "$panel" +repage -fuzz 8% -fill black +opaque '#99CC99' -fill white -opaque '#99CC99' \
             -colorspace gray -scale 1x300! -depth 16 txt:- | awk -F'[,:() ]+' 'NR > 1 && $4 > 0 { print $2 }')
  [ -z "$lo" ] || name_width "$image" "$lo" "$previous"
}
# Usage: name_width IMAGE FIRST_LINE LAST_LINE (lines of the panel)
name_width() {
  convert "$1" -crop "220x$(($3 - $2 + 1))+12+$((85 + $2))" +repage -fuzz 15% -fill black +opaque white \
    -trim -format '%w\n' info: 2>/dev/null
}

start scan "$fixture"
xdotool windowfocus --sync "$window" 2>/dev/null || true
folders_listed() {
  xdotool key --clearmodifiers ctrl+2 || return 1
  shot folders || return 1
  [ "$(row_widths folders | wc -l)" = 4 ]
}
wait_for 60 folders_listed || fail "the Folders tab never listed the root and the fixture's three folders (rows: $(row_widths folders | tr '\n' ' '))"
mapfile -t widths < <(row_widths folders)
# The root row, then largest first: the long name, then "mid", then "z".
[ "${widths[1]}" -gt $(( ${widths[2]} * 5 )) ] && [ "${widths[2]}" -gt "${widths[3]}" ] ||
  fail "the rows are not the fixture's folders largest first (name widths: ${widths[*]})"
stop scan
[ -s "$XDG_STATE_HOME/quillox/history.sqlite3" ] || fail "the scan was not saved in the test's own history"

start refused "$artifacts/no-such-folder"
refusal_shown() {
  shot refused || return 1
  # Smoothed text: the colours near the refusal colour count as it.
  # Read whole before it is searched, so no search ends the pipe early.
  local histogram
  histogram=$(convert "$artifacts/refused.png" -crop 440x300+12+180 -fuzz 8% -fill '#F27359' -opaque '#F27359' \
    -format %c histogram:info:-)
  [[ $histogram == *"(242,115,89)"* ]]
}
wait_for 30 refusal_shown || fail "no refusal was shown for a folder that does not exist"
stop refused
echo "PASS: a folder given on the command line is scanned and listed; a missing one is refused in the window"
