# Shared by the scan benchmarks (sourced, not run): timing a set of commands
# side by side with hyperfine and reading their peak memory. The caller sets
# `names` and `commands` (arrays, in the same order) and `work` (a folder).

# Times every command `count` times with hyperfine, passing the rest of the
# arguments on; each command's median lands in "$work/LABEL-NAME".
time_all() {
  local label=$1 count=$2
  shift 2
  local arguments=()
  for i in "${!names[@]}"; do
    arguments+=(--command-name "${names[$i]}" "${commands[$i]}")
  done
  hyperfine "$@" --runs "$count" --style none --export-csv "$work/$label.csv" "${arguments[@]}" >/dev/null
  while IFS=, read -r name _mean _stddev med _rest; do
    [ "$name" = command ] && continue
    echo "$med" >"$work/$label-$name"
  done <"$work/$label.csv"
}

# Dropping the page cache needs root; where it is not allowed the cold
# figures are left out rather than faked by a warm run. Sets drop_caches to
# the command that drops it, or to nothing.
find_drop_caches() {
  drop_caches=""
  if sync && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
    drop_caches="sync; echo 3 > /proc/sys/vm/drop_caches"
  elif sudo -n true 2>/dev/null && sync && echo 3 | sudo -n tee /proc/sys/vm/drop_caches >/dev/null 2>&1; then
    drop_caches="sync; echo 3 | sudo -n tee /proc/sys/vm/drop_caches >/dev/null"
  fi
}

# Peak resident memory of one run of a command, in KiB.
peak_of() {
  # shellcheck disable=SC2086
  /usr/bin/time -f %M -o "$work/memory" $1 >/dev/null 2>&1
  tail -n 1 "$work/memory"
}
