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
# Then, as a user whose profile, TEMP and chosen folder are named in other
# scripts than Latin-1, a folder is scanned twice with --changes: the history
# is saved in the profile and read back.
# Then an NTFS image made by mkntfs is read raw through the Windows reading
# code: Wine opens \\.\Q: as the file that dosdevices/q:: links to. Where
# ntfs-3g can mount it here, the image also holds a file with two names and
# a junction, and the mounted image is walked as a drive of its own.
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
mounted=
cleanup() {
  [ -z "$drive_link" ] || rm -f "$drive_link"
  [ -z "$device_link" ] || rm -f "$device_link"
  [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || fusermount -u "$mounted" 2>/dev/null || true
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
  # Written to files, not to a console: plain lines, no escape sequences.
  ! grep -q $'\033' "$artifacts/$name.raw" "$artifacts/$name.err" ||
    fail "quillox-scan.exe $* wrote escape sequences to a file (see $artifacts/$name.err)"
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

# ---- A profile, TEMP and chosen folder named in other scripts ------------

# The variables a real profile sets, for one run: Wine sets its own on
# start, so they are set by cmd, just before the program starts.
profile=$tree/profiles/José
mkdir -p "$profile/AppData/Local" "$profile/AppData/Roaming" "$profile/AppData/Local/Temp"
chosen_relative="Łódź/日本"
make_file "$chosen_relative/Ελληνικά.txt" 1234
make_file "$chosen_relative/한국어/файл.bin" 766
chosen=$(winepath -w "$tree/$chosen_relative")
run_as_profile() {
  local name=$1; shift
  local settings="set USERPROFILE=$(winepath -w "$profile")"
  settings+="& set LOCALAPPDATA=$(winepath -w "$profile/AppData/Local")"
  settings+="& set APPDATA=$(winepath -w "$profile/AppData/Roaming")"
  settings+="& set TEMP=$(winepath -w "$profile/AppData/Local/Temp")"
  settings+="& set TMP=$(winepath -w "$profile/AppData/Local/Temp")"
  local status=0
  timeout 300 wine cmd /c "$settings& $(winepath -w "$program") $*" >"$artifacts/$name.raw" 2>"$artifacts/$name.err" ||
    status=$?
  [ "$status" = 0 ] || fail "quillox-scan.exe $* as the profile José exited with $status (see $artifacts/$name.err)"
  tr -d '\r' <"$artifacts/$name.raw" >"$artifacts/$name.out"
}
run_as_profile profile-report "$chosen"
grep -qF 'Scan complete! 2 files, 2 KB' "$artifacts/profile-report.out" ||
  fail "the folder $chosen was not scanned whole (see $artifacts/profile-report.out)"
run_as_profile profile-first --changes "$chosen"
grep -qF "No earlier scan of $chosen to compare with." "$artifacts/profile-first.out" ||
  fail "the first scan of $chosen did not say there was no earlier one (see $artifacts/profile-first.out)"
history_file=$profile/AppData/Local/Quillox/history.sqlite3
[ -s "$history_file" ] || fail "no history was saved in the profile's $history_file"
stray=$(ls -A "$tree/profiles" | grep -vx 'José' || true)
[ -z "$stray" ] || fail "something was made beside the profile: $stray"
run_as_profile profile-second --changes "$chosen"
grep -q '^Since ' "$artifacts/profile-second.out" ||
  fail "the second scan of $chosen was not compared with the first (see $artifacts/profile-second.out)"
echo "PASS: profile José, TEMP and folder $chosen: scanned, history saved in the profile and read back"

# ---- The NTFS image -------------------------------------------------------

# The raw table: an NTFS image with three files, made without mounting
# (mkntfs, then ntfscp), as the device of a drive: q:: is the device that
# \\.\Q: opens, q: the folder the drive shows. Where ntfs-3g can mount it,
# the files are put in through the mount instead, with a second name for
# one of them and a junction to a folder.
command -v mkntfs >/dev/null && command -v ntfscp >/dev/null || fail "mkntfs and ntfscp (package ntfs-3g) are needed"
image=$tree/volume.ntfs
truncate -s 16M "$image"
mkntfs -F -f -q "$image" 2>/dev/null
mount_point=$tree/ntfs
mkdir -p "$mount_point"
mount_image() { command -v ntfs-3g >/dev/null && timeout 30 ntfs-3g "$@" "$image" "$mount_point" 2>/dev/null; }
with_links=false
if mount_image; then
  mounted=$mount_point
  with_links=true
  truncate -s 1500 "$mount_point/report.pdf"
  truncate -s 10 "$mount_point/notes.txt"
  mkdir "$mount_point/media" "$mount_point/target"
  truncate -s 70000 "$mount_point/media/clip.mp4"
  ln "$mount_point/media/clip.mp4" "$mount_point/clip again.mp4"
  mkdir "$mount_point/junction"
  # A mount point's reparse data, as ntfs-3g takes it: the tag, the length
  # of what follows, then the target's substitute and printed names.
  python3 - "$mount_point/junction" <<'PY'
import os, struct, sys
substitute = '\\??\\C:\\target'.encode('utf-16-le')
printed = 'C:\\target'.encode('utf-16-le')
body = struct.pack('<HHHH', 0, len(substitute), len(substitute) + 2, len(printed))
body += substitute + b'\0\0' + printed + b'\0\0'
os.setxattr(sys.argv[1], 'system.ntfs_reparse_data', struct.pack('<IHH', 0xA0000003, len(body), 0) + body)
PY
  umount "$mount_point"
  mounted=
else
  echo "SKIP: ntfs-3g cannot mount an image here: no second name and no junction in the image"
  for spec in report.pdf:1500 notes.txt:10 clip.mp4:70000; do
    truncate -s "${spec#*:}" "$tree/payload"
    ntfscp -q -f "$image" "$tree/payload" "${spec%%:*}"
  done
fi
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

# The folders of a scan's JSON whose name is NAME, with the marks asked for.
json_folder_field() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
tree, name, field = json.load(open(sys.argv[1]))['root'], sys.argv[2], sys.argv[3]
def walk(folder):
    if folder.get('name') == name:
        print(json.dumps(folder.get(field)))
    for child in folder.get('children', []):
        walk(child)
walk(tree)
PY
}

if $with_links; then
  grep -qF '"repeatedNamesLeftOut": 1,' "$json" || fail "JSON of $device: the second name of clip.mp4 is not counted as left out"
  [ "$(json_folder_field "$json" junction link)" = true ] || fail "JSON of $device: the junction is not marked as a link"
  [ "$(json_folder_field "$json" target link)" = null ] || fail "JSON of $device: the plain folder is marked as a link"
  echo "PASS: $device read raw: the file with two names counted once, the junction shown as a link"

  # The same image mounted, read only, as a drive of its own: the walk meets
  # both names of clip.mp4 and counts it once, by its file number.
  rm -f "$device_link" "$drive_link"
  device_link=
  mount_image -o ro || fail "ntfs-3g mounted $image once but not again"
  mounted=$mount_point
  ln -s "$mount_point" "$drive_link"
  run_scan walk-json --json "${letter^^}:\\"
  json=$artifacts/walk-json.out
  grep -qF '"filesScanned": 3,' "$json" || fail "JSON of the mounted image: not 3 files scanned"
  grep -qF '"repeatedNamesLeftOut": 1,' "$json" || fail "JSON of the mounted image: the second name of clip.mp4 is not left out"
  grep -qF "\"totalBytes\": $raw_bytes," "$json" || fail "JSON of the mounted image: the root does not hold $raw_bytes bytes"
  echo "PASS: the mounted image walked as ${letter^^}: 3 files, $raw_bytes bytes, the file with two names counted once"
fi
