# Sourced by the end-to-end scripts: how they fail, how they wait, and a
# virtual display of their own.

fail() { echo "FAIL: $*" >&2; exit 1; }

# What a script starts is stopped however it ends: the display, and the
# program under test once the script has put its id in program_pid.
xvfb_pid=
program_pid=
stop_started() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_started EXIT

# Waits until COMMAND succeeds, polling, for at most SECONDS.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Starts Xvfb on a display number of its own choosing and exports DISPLAY
# for it; the server's process id is left in xvfb_pid for the caller to
# stop. The server picks the number itself, as it binds it, so servers
# started at the same moment by other programs cannot take the same one.
# An X server resets itself when its last client leaves, and xdpyinfo below
# is that client: without -noreset the program started right after it can
# find the display closed for the reset ("Failed to open display").
# Usage: start_virtual_display LOG_FILE
start_virtual_display() {
  local log=$1
  local number_file="$log.display"
  : >"$number_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" >"$log" 2>&1 &
  xvfb_pid=$!
  wait_for 20 grep -q '[0-9]' "$number_file" || fail "the virtual display did not start: $(cat "$log")"
  export DISPLAY=":$(tr -dc 0-9 <"$number_file")"
  wait_for 20 xdpyinfo || fail "the virtual display $DISPLAY does not answer"
}

# Asks the window under test ($window) to close as a window manager would,
# with the closer program ($closer), and waits up to SECONDS for the program
# ($program_pid) to end. Leaves its exit code in exit_code, or nothing when it
# did not end in time (it is then killed, so nothing is left running).
# Usage: close_and_wait SECONDS
close_and_wait() {
  local pid=$program_pid
  local deadline=$((SECONDS + $1))
  "$closer" "$window"
  exit_code=
  while [ $SECONDS -le $deadline ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && exit_code=0 || exit_code=$?
      break
    fi
    sleep 0.1
  done
  program_pid=
  [ -n "$exit_code" ] || kill -9 "$pid" 2>/dev/null || true
}
