#!/usr/bin/env bash
# The raw read of an ext4 image side by side, in one run, with ncdu and with
# our own walk of the folder the image was made from: median wall times warm
# and, where the page cache may be dropped, cold; the peak memory of the raw
# read and of the walk; the ratios against their targets (raw/ncdu at most
# 0.1 cold and 0.25 warm, raw memory no more than the walk's); then how the
# raw read's time splits between its phases (ext_phases), cold and warm.
#
# usage: bench/scan/ext4_compare.sh [FILES FOLDERS [SIZE]]
#        (default 1000000 60000 20G)
# The tree is built once with make_tree, as compare.sh builds it, in
# ${QUILLOX_BENCH_DIR:-/tmp}/quillox-bench-FILES-FOLDERS, and the image of it
# once beside it, in the same name with ".ext4" (`mke2fs -t ext4 -d`); both
# are kept for the next run. SIZE is the file system's size: at mke2fs's
# default of one inode per 16 KiB, 20G gives 1,310,720 inodes, room for the
# default tree with most groups' tables in use, as on a real disk. The image
# is sparse: it takes about as much disk as the tree's metadata.
# Cold means `sync; echo 3 > /proc/sys/vm/drop_caches` before every run,
# which drops both the image and the tree; it needs root (or sudo without a
# password), and the cold figures are skipped otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."

files=${1:-1000000}
folders=${2:-60000}
size=${3:-20G}
tree="${QUILLOX_BENCH_DIR:-/tmp}/quillox-bench-$files-$folders"
image="$tree.ext4"

./scripts/setup
need=()
for tool in hyperfine ncdu; do command -v "$tool" >/dev/null || need+=("$tool"); done
[ -x /usr/bin/time ] || need+=(time)
command -v mke2fs >/dev/null || [ -x /usr/sbin/mke2fs ] || [ -x /sbin/mke2fs ] || need+=(e2fsprogs)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi
# mke2fs lives in sbin, which an ordinary user's PATH may leave out.
PATH="$PATH:/usr/sbin:/sbin"
./scripts/build quillox-scan make_tree ext_phases >/dev/null

if [ ! -d "$tree" ]; then
  echo "Building the test tree ($files files in $folders folders) in $tree ..."
  ./build/bench/scan/make_tree "$tree" "$files" "$folders"
fi
if [ ! -f "$image" ]; then
  # Made under another name and renamed once whole, so that an interrupted
  # run never leaves a half-made image to be measured next time.
  echo "Making the ext4 image of $tree ($size) in $image ..."
  rm -f "$image.partial"
  mke2fs -q -F -t ext4 -d "$tree" "$image.partial" "$size"
  mv "$image.partial" "$image"
fi

names=(raw ncdu walk)
labels=("quillox-scan --volume" "ncdu" "quillox-scan walk")
commands=(
  "./build/quillox-scan --volume $image"
  "ncdu -0 -x -o /dev/null $tree"
  "./build/quillox-scan $tree"
)
runs=${RUNS:-5}
cold_runs=${COLD_RUNS:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The raw read must have read the image, not ended in an error that would
# time as a fast run: its count of files has to be the walk's.
# (sed reads the whole report: head would end the pipe early, and pipefail
# would take the scan's broken pipe for a failure.)
raw_line=$(./build/quillox-scan --volume "$image" 2>&1 | sed -n 1p)
walk_line=$(./build/quillox-scan "$tree" 2>&1 | sed -n 1p)
raw_files=$(grep -oE '[0-9]+ files' <<<"$raw_line" | head -n 1 || true)
walk_files=$(grep -oE '[0-9]+ files' <<<"$walk_line" | head -n 1 || true)
if [ -z "$raw_files" ] || [ "$raw_files" != "$walk_files" ]; then
  echo "ext4_compare: the raw read and the walk disagree:" >&2
  echo "  raw:  $raw_line" >&2
  echo "  walk: $walk_line" >&2
  exit 1
fi

# shellcheck source=bench/scan/timing.sh
source bench/scan/timing.sh

find_drop_caches

time_all warm "$runs" --warmup 1
if [ -n "$drop_caches" ]; then
  time_all cold "$cold_runs" --prepare "$drop_caches"
fi

declare -A peak
for i in "${!names[@]}"; do
  peak[${names[$i]}]=$(peak_of "${commands[$i]}")
done

printf '\n%s\n' "Tree: $files files in $folders folders ($tree)"
printf '%s\n' "Image: $image ($size, $(du -h "$image" | cut -f1) on disk), $(nproc) cores"
printf '%s\n' "$raw_line"
printf '%-22s %10s %10s %10s\n' "" "warm (s)" "cold (s)" "peak (MB)"
for i in "${!names[@]}"; do
  name=${names[$i]}
  cold="skipped: not root"
  [ -n "$drop_caches" ] && cold=$(awk -v c="$(cat "$work/cold-$name")" 'BEGIN { printf "%.3f", c }')
  awk -v l="${labels[$i]}" -v w="$(cat "$work/warm-$name")" -v c="$cold" -v m="${peak[$name]}" '
    BEGIN { printf "%-22s %10.3f %10s %10.1f\n", l, w, c, m / 1024 }'
done

# One ratio against its target, with whether it is met.
ratio_line() {
  awk -v what="$1" -v a="$2" -v b="$3" -v target="$4" '
    BEGIN {
      r = a / b
      printf "%-28s %6.3fx   target <= %.2fx   %s\n", what, r, target, (r <= target ? "met" : "missed")
    }'
}
printf '\n'
ratio_line "raw / ncdu, warm" "$(cat "$work/warm-raw")" "$(cat "$work/warm-ncdu")" 0.25
if [ -n "$drop_caches" ]; then
  ratio_line "raw / ncdu, cold" "$(cat "$work/cold-raw")" "$(cat "$work/cold-ncdu")" 0.10
else
  printf '%-28s %s\n' "raw / ncdu, cold" "skipped: not root"
fi
ratio_line "raw memory / walk memory" "${peak[raw]}" "${peak[walk]}" 1.00

printf '\nWhere the raw read spends its time\n'
if [ -n "$drop_caches" ]; then
  printf 'cold:\n'
  bash -c "$drop_caches"
  ./build/bench/scan/ext_phases "$image"
else
  printf 'cold: skipped: not root\n'
fi
./build/bench/scan/ext_phases "$image" >/dev/null  # fills the page cache
printf 'warm:\n'
./build/bench/scan/ext_phases "$image"
