#!/usr/bin/env bash
# How long the program takes to exit when its window is closed while a scan
# runs: the scan button is pressed, the scan left to run for a moment, then
# the window is asked to close as a window manager would, and the time to
# the process's exit is taken. Run by hand after ./scripts/build:
#   bench/window/close_during_scan.sh [RUNS] [SECONDS_OF_SCAN]
# The program scans the system drive ("/"), reading only.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
scan_seconds=${2:-2}
program=./build/quillox
closer=./build/tests/e2e/x_close_window

display_number=$(( 500 + RANDOM % 400 ))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
export DISPLAY=":$display_number"
# -noreset: xdpyinfo below is the display's first client, and a server that
# resets when it leaves can turn the program away in that moment.
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

times=()
for run in $(seq 1 "$runs"); do
  "$program" >/dev/null 2>&1 &
  program_pid=$!
  window=
  for _ in $(seq 1 300); do
    window=$(xdotool search --name '^Quillox$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window" >&2; exit 1; }
  sleep 1
  # The scan button of the Overview tab.
  xdotool mousemove --window "$window" 235 203 click 1
  sleep "$scan_seconds"
  start=$(date +%s%N)
  "$closer" "$window"
  wait "$program_pid" 2>/dev/null || true
  end=$(date +%s%N)
  program_pid=
  times+=($(( (end - start) / 1000000 )))
  echo "run $run: $(( (end - start) / 1000000 )) ms from the close request to the exit"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "median $(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted") ms, worst $(tail -n 1 <<<"$sorted") ms over $runs runs"
