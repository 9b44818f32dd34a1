#!/usr/bin/env bash
# quillox-scan.exe under Wine on a small folder tree with known totals, a
# folder named in Cyrillic and a folder chain longer than 260 characters.
# The tree is scanned twice:
#   - as a drive of its own (a spare drive letter mapped onto it): the root
#     of a volume that Wine reports as NTFS but whose change journal cannot
#     be enumerated, so the scan takes the fallback from the fast scanner to
#     the directory walk, as on a Windows volume that refuses the request;
#   - through Wine's Z: drive, a folder path, which takes the walk directly.
# Both must print exactly the totals of the tree and "Scan complete!".
# Then an NTFS image made by mkntfs is read raw through the Windows reading
# code: Wine opens \\.\Q: as the file that dosdevices/q:: links to.
# Usage: windows_scan.sh QUILLOX_SCAN_EXE ARTIFACT_DIR
# Wine's settings (WINEPREFIX and the rest) come from the environment.
set -euo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set"

tree=$(mktemp -d /tmp/quillox-scan-e2e.XXXXXX)
drive_link=
device_link=
cleanup() {
  [ -z "$drive_link" ] || rm -f "$drive_link"
  [ -z "$device_link" ] || rm -f "$device_link"
  rm -rf "$tree"
}
trap cleanup EXIT

# Names of 100 characters: three of them put the bottom file well past 260.
long_name() { printf '%s' "$1"; printf 'x%.0s' $(seq $((100 - ${#1}))); }
deep1=$(long_name deep1-)
deep2=$(long_name deep2-)
deep3=$(long_name deep3-)

# Sizes are set with truncate: sparse, so 60 MiB costs nothing.
make_file() { mkdir -p "$(dirname "$tree/$1")"; truncate -s "$2" "$tree/$1"; }
make_file apps/setup.exe 4096
make_file media/clip.mp4 62914560
make_file "media/Фото/photo.jpg" 2048
make_file docs/report.pdf 1500
make_file cache/old.tmp 100
make_file notes 10
make_file "$deep1/$deep2/$deep3/archive.log" 300
total_bytes=62922614

# A Windows path below ROOT, however ROOT ends.
join() { if [[ $1 == *\\ ]]; then printf '%s%s' "$1" "$2"; else printf '%s\\%s' "$1" "$2"; fi; }

# The report of a scan of ROOT, line for line as quillox-scan prints it.
expected_report() {
  local root=$1
  printf 'Scan complete! 7 files, 60.0 MB\n\nCATEGORY BREAKDOWN\n'
  printf '  %-28s %12s  %s files\n' "Applications (.exe, .dll)" "4 KB" 1 "Media (.mp4, .jpg, .mp3)" "60.0 MB" 2 \
    "Documents (.pdf, .docx)" "1 KB" 1 "Junk Files (.tmp, .log)" "400 B" 2 "Other" "10 B" 1
  printf '\nLARGEST FOLDERS\n'
  printf '  %12s  %s\n' "60.0 MB" "$(join "$root" media)" "4 KB" "$(join "$root" apps)" \
    "1 KB" "$(join "$root" docs)" "300 B" "$(join "$root" "$deep1")" "100 B" "$(join "$root" cache)"
  printf '\nLARGE FILES (1 found, 50 MB+)\n'
  # Made sparse by truncate, it takes nothing on the disk, and the listing says so.
  printf '  %12s  %s (0 B on disk)\n' "60.0 MB" "$(join "$(join "$root" media)" clip.mp4)"
}

# JSON writes a backslash as two.
json_path() { sed 's/\\/\\\\/g' <<<"$1"; }

run_scan() {
  local name=$1; shift
  local status=0
  timeout 300 wine "$program" "$@" >"$artifacts/$name.raw" 2>"$artifacts/$name.err" || status=$?
  [ "$status" = 0 ] || fail "quillox-scan.exe $* exited with $status (see $artifacts/$name.err)"
  # The console's line ends are CR LF on Windows.
  tr -d '\r' <"$artifacts/$name.raw" >"$artifacts/$name.out"
}

check_root() {
  local label=$1 root=$2
  run_scan "$label-report" "$root"
  expected_report "$root" >"$artifacts/$label-expected.out"
  if ! diff -u "$artifacts/$label-expected.out" "$artifacts/$label-report.out"; then
    fail "the report of $root is not the tree's (diff above)"
  fi

  run_scan "$label-json" --json "$root"
  local json=$artifacts/$label-json.out
  local deepest
  deepest=$(join "$(join "$(join "$root" "$deep1")" "$deep2")" "$deep3")
  [ ${#deepest} -gt 260 ] || fail "the deep chain is only ${#deepest} characters long"
  grep -qF '"status": "Scan complete!"' "$json" || fail "JSON of $root: no \"Scan complete!\""
  grep -qF '"filesScanned": 7,' "$json" || fail "JSON of $root: not 7 files scanned"
  grep -qF '"skippedEntries": 0,' "$json" || fail "JSON of $root: entries were skipped"
  grep -qF "\"totalBytes\": $total_bytes," "$json" || fail "JSON of $root: the root does not hold $total_bytes bytes"
  grep -qF '"name": "Фото",' "$json" || fail "JSON of $root: the Cyrillic folder name did not come through"
  grep -qF "\"path\": \"$(json_path "$deepest")\"," "$json" || fail "JSON of $root: the deepest folder is missing"
  echo "PASS: $root: 7 files, $total_bytes bytes, folders past 260 characters, \"Scan complete!\""
}

# A drive letter that Wine has not mapped yet, onto the tree.
devices=$WINEPREFIX/dosdevices
letter=
for candidate in q r s t u v w x y; do
  if [ ! -e "$devices/$candidate:" ] && [ ! -L "$devices/$candidate:" ]; then
    letter=$candidate
    break
  fi
done
[ -n "$letter" ] || fail "no free drive letter in $devices"
drive_link=$devices/$letter:
ln -s "$tree" "$drive_link"
check_root drive "${letter^^}:\\"
rm -f "$drive_link"
drive_link=

check_root folder "$(winepath -w "$tree")"

# The raw table: an NTFS image with three files, made without mounting
# (mkntfs, then ntfscp), as the device of a drive: q:: is the device that
# \\.\Q: opens, q: the folder the drive shows.
command -v mkntfs >/dev/null && command -v ntfscp >/dev/null || fail "mkntfs and ntfscp (package ntfs-3g) are needed"
image=$tree/volume.ntfs
truncate -s 16M "$image"
mkntfs -F -f -q "$image" 2>/dev/null
for spec in report.pdf:1500 notes.txt:10 clip.mp4:70000; do
  truncate -s "${spec#*:}" "$tree/payload"
  ntfscp -q -f "$image" "$tree/payload" "${spec%%:*}"
done
raw_bytes=71510
mkdir -p "$tree/shown"
drive_link=$devices/$letter:
device_link=$devices/$letter::
ln -s "$tree/shown" "$drive_link"
ln -s "$image" "$device_link"
device="\\\\.\\${letter^^}:"
run_scan raw-json --json --volume "$device"
json=$artifacts/raw-json.out
grep -qF '"status": "MFT Scan Complete! (Parallel Speed)"' "$json" || fail "JSON of $device: not read as a table"
grep -qF '"filesScanned": 3,' "$json" || fail "JSON of $device: not 3 files scanned"
grep -qF "\"totalBytes\": $raw_bytes," "$json" || fail "JSON of $device: the root does not hold $raw_bytes bytes"
echo "PASS: $device read raw: 3 files, $raw_bytes bytes"
