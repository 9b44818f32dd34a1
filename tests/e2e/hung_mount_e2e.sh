#!/usr/bin/env bash
# The real program on a machine where a mount has stopped answering: an
# NTFS image mounted through ntfs-3g, whose daemon is then stopped, so that
# every status or space call on the mount waits for ever (as a network share
# whose server went away does). Started plainly, and again scanning a folder
# that holds the mount, the window must draw its first frames and, asked to
# close, the program must end within a few seconds with exit code 0.
# Everything happens in a mount namespace of its own, so the machine never
# sees the mount. Skipped (exit 77) where mounting or FUSE is not possible.
# Usage: hung_mount_e2e.sh QUILLOX_BINARY X_CLOSE_WINDOW ARTIFACT_DIR
set -euo pipefail

program=$1
closer=$2
artifacts=$3

skip() { echo "SKIP: $*"; exit 77; }

if [ "${QUILLOX_HUNG_MOUNT_NAMESPACE:-}" != 1 ]; then
  for tool in mkntfs ntfs-3g unshare umount; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse is not available"
  # As the administrator a mount namespace is enough; otherwise one inside
  # a user namespace where this user is its administrator.
  for how in "--mount" "--user --map-root-user --mount"; do
    # shellcheck disable=SC2086
    if unshare $how --propagation private true 2>/dev/null; then
      # shellcheck disable=SC2086
      QUILLOX_HUNG_MOUNT_NAMESPACE=1 exec unshare $how --propagation private "$0" "$@"
    fi
  done
  skip "no private mount namespace can be made here"
fi

mkdir -p "$artifacts"
rm -rf "$artifacts/hung" "$artifacts"/*.png
holder="$artifacts/hung/holder"
stale="$holder/stale"
image="$artifacts/hung/volume.img"
mkdir -p "$stale" "$artifacts/state"
echo "a file beside the mount" >"$holder/notes.txt"
# The walk never asks the mount point itself, but a link is followed to see
# what it is, and this one leads into the mount: the scan of the holder
# stays stuck there, so closing must leave its worker behind.
ln -s stale/inside "$holder/into-stale"

. "$(dirname "$0")/virtual_display.sh"

daemon_pid=
release_mount() {
  # The daemon runs again first: until then anything touching the mount,
  # the unmount included, would wait for ever.
  if [ -n "$daemon_pid" ]; then
    kill -CONT "$daemon_pid" 2>/dev/null || true
    umount "$stale" 2>/dev/null || umount -l "$stale" 2>/dev/null || true
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
}
trap 'release_mount; stop_started' EXIT

truncate -s 16M "$image"
mkntfs -F -f -q "$image" >/dev/null 2>&1 || skip "mkntfs cannot format an image here"
ntfs-3g -o rw,no_detach "$image" "$stale" >"$artifacts/ntfs-3g.log" 2>&1 &
daemon_pid=$!
mounted() { grep -q " $stale " /proc/self/mountinfo; }
if ! wait_for 20 mounted; then
  daemon_pid=
  skip "ntfs-3g cannot mount here: $(cat "$artifacts/ntfs-3g.log")"
fi
kill -STOP "$daemon_pid"

start_virtual_display "$artifacts/xvfb.log"

window=
find_window() { window=$(xdotool search --name '^Quillox$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
shot() { import -silent -window "$window" "$artifacts/$1.png"; }
# Drawn: several distinct colours (text, buttons), with the theme's window
# background among them; a window that never drew is one flat colour.
interface_drawn() {
  shot "$1" || return 1
  [ "$(convert "$artifacts/$1.png" -format '%k' info:)" -ge 8 ] || return 1
  # Read whole before it is searched: a search that stops at the first match
  # ends the pipe under a long histogram (smoothed text has many colours),
  # and pipefail would count that against the picture.
  local histogram
  histogram=$(convert "$artifacts/$1.png" -format %c histogram:info:-)
  [[ $histogram == *"(23,23,28)"* ]]
}

# Usage: run_and_close NAME [ARGUMENT...]
# The window must draw, twice, and the program end within 5 seconds of the
# request to close.
run_and_close() {
  local name=$1
  shift
  (cd "$artifacts" && XDG_STATE_HOME="$artifacts/state" XDG_CONFIG_HOME="$artifacts/config" exec "$program" "$@") >"$artifacts/$name.log" 2>&1 &
  program_pid=$!
  wait_for 30 find_window || fail "$name: no window titled Quillox appeared"
  wait_for 30 interface_drawn "$name" || fail "$name: the window never drew the interface"
  # Frames keep coming: a second, different moment is drawn as well.
  wait_for 10 interface_drawn "$name-again" || fail "$name: the window stopped drawing"
  close_and_wait 5
  [ -n "$exit_code" ] || fail "$name: still running 5 seconds after the close request"
  [ "$exit_code" = 0 ] || fail "$name: exited with $exit_code; it printed:
$(tail -n 40 "$artifacts/$name.log")"
  window=
  echo "$name: drawn, and ended with 0 after the close request"
}

run_and_close plain
# A scan of the folder that holds the mount starts with the first frame.
run_and_close scanning "$holder"
# The mount itself, named to be scanned: refused as not responding.
run_and_close refused "$stale"
echo "PASS: with a mount that does not answer, the window drew and closing ended the program"
