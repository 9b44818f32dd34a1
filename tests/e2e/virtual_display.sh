# Sourced by the end-to-end scripts: how they fail, how they wait, and a
# virtual display of their own.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits until COMMAND succeeds, polling, for at most SECONDS.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Starts Xvfb on a free display number and exports DISPLAY for it; the
# server's process id is left in xvfb_pid for the caller to stop.
# Usage: start_virtual_display LOG_FILE
start_virtual_display() {
  local log=$1
  local display_number=$(( 90 + RANDOM % 400 ))
  while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$((display_number + 1))
  done
  export DISPLAY=":$display_number"
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
  xvfb_pid=$!
  wait_for 20 xdpyinfo || fail "the virtual display did not start"
}
