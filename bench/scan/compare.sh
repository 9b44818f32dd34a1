#!/usr/bin/env bash
# Times quillox-scan against du, ncdu and gdu on the same generated tree,
# warm cache, and prints each median wall time, each peak memory and the
# ratios to ours.
#
# usage: bench/scan/compare.sh [FILES FOLDERS]   (default 1000000 60000)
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

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
hyperfine --warmup 1 --runs "${RUNS:-5}" --style none --export-csv "$csv" \
  --command-name "${names[0]}" "${commands[0]}" --command-name "${names[1]}" "${commands[1]}" \
  --command-name "${names[2]}" "${commands[2]}" --command-name "${names[3]}" "${commands[3]}" >/dev/null

declare -A median peak
while IFS=, read -r name _mean _stddev med _rest; do
  [ "$name" = command ] && continue
  median[$name]=$med
done <"$csv"
memory=$(mktemp)
trap 'rm -f "$csv" "$memory"' EXIT
for i in "${!names[@]}"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f %M -o "$memory" ${commands[$i]} >/dev/null 2>&1
  peak[${names[$i]}]=$(tail -n 1 "$memory")
done

printf '\n%s\n' "Tree: $files files in $folders folders ($tree), warm cache, $(nproc) cores"
printf '%-14s %12s %14s %16s %16s\n' tool "median (s)" "peak (MB)" "ours/its time" "ours/its memory"
ours_time=${median[quillox-scan]}
ours_peak=${peak[quillox-scan]}
for name in "${names[@]}"; do
  awk -v n="$name" -v t="${median[$name]}" -v m="${peak[$name]}" -v ot="$ours_time" -v om="$ours_peak" \
    'BEGIN { printf "%-14s %12.3f %14.1f %16.2f %16.2f\n", n, t, m / 1024, ot / t, om / m }'
done
