#!/usr/bin/env bash
# Times quillox-scan against du, ncdu and gdu on the same generated tree,
# warm and, where the page cache may be dropped, cold; prints each median
# wall time, the ratios to ours, each peak memory, and the peak memory of
# the JSON report beside the plain one.
#
# usage: bench/scan/compare.sh [FILES FOLDERS]   (default 1000000 60000)
# With BASELINE=PATH/quillox-scan an earlier build is timed in the same run,
# as the row "baseline", so a change can be told from the machine's drift.
# The tree is built once under ${QUILLOX_BENCH_DIR:-/tmp} and kept.
set -euo pipefail
cd "$(dirname "$0")/../.."

files=${1:-1000000}
folders=${2:-60000}
tree="${QUILLOX_BENCH_DIR:-/tmp}/quillox-bench-$files-$folders"

./scripts/setup
need=()
for tool in hyperfine ncdu gdu; do command -v "$tool" >/dev/null || need+=("$tool"); done
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi
./scripts/build >/dev/null

if [ ! -d "$tree" ]; then
  echo "Building the test tree ($files files in $folders folders) in $tree ..."
  ./build/bench/scan/make_tree "$tree" "$files" "$folders"
fi

names=(quillox-scan du ncdu gdu)
commands=(
  "./build/quillox-scan $tree"
  "du -s --apparent-size $tree"
  "ncdu -0 -x -o /dev/null $tree"
  "gdu -n -p -c $tree"
)
if [ -n "${BASELINE:-}" ]; then
  names+=(baseline)
  commands+=("$BASELINE $tree")
fi
runs=${RUNS:-5}
cold_runs=${COLD_RUNS:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
peak[quillox-scan-json]=$(peak_of "./build/quillox-scan --json $tree")

printf '\n%s\n' "Tree: $files files in $folders folders ($tree), $(nproc) cores"
printf '%-14s %11s %11s %11s %11s %11s\n' tool "warm (s)" "ours/its" "cold (s)" "ours/its" "peak (MB)"
for name in "${names[@]}"; do
  warm=$(cat "$work/warm-$name")
  ours_warm=$(cat "$work/warm-quillox-scan")
  cold=-; ours_cold=-
  if [ -n "$drop_caches" ]; then
    cold=$(cat "$work/cold-$name")
    ours_cold=$(cat "$work/cold-quillox-scan")
  fi
  awk -v n="$name" -v w="$warm" -v ow="$ours_warm" -v c="$cold" -v oc="$ours_cold" -v m="${peak[$name]}" '
    BEGIN {
      printf "%-14s %11.3f %11.2f", n, w, ow / w
      if (c == "-") printf " %11s %11s", "-", "-"; else printf " %11.3f %11.2f", c, oc / c
      printf " %11.1f\n", m / 1024
    }'
done
[ -n "$drop_caches" ] || echo "(cold figures left out: the page cache cannot be dropped here)"

awk -v plain="${peak[quillox-scan]}" -v json="${peak[quillox-scan-json]}" -v gdu="${peak[gdu]}" '
  BEGIN {
    printf "\nPeak memory: quillox-scan %.1f MB (1/%.1f of gdu), --json %.1f MB (%.2fx the plain report)\n",
      plain / 1024, gdu / plain, json / 1024, json / plain
  }'
