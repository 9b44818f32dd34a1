#!/usr/bin/env bash
# The raw table scan of an NTFS image side by side with the walk of the same
# image mounted through ntfs-3g and the change-journal assembly of a
# simulated 2,000,000-record table.
#
# usage: bench/scan/raw_compare.sh [IMAGE [FILES]]
# IMAGE (default /tmp/quillox-bench-1m.ntfs) is built by make_ntfs_image.py
# with FILES files (default 1,000,000) when it does not exist yet, and kept
# for the next run. Needs ntfs-3g and FUSE; run as root for the mount.
set -euo pipefail
cd "$(dirname "$0")/../.."
image=${1:-/tmp/quillox-bench-1m.ntfs}
files=${2:-1000000}
cmake --build build -j2 --target raw_table mft_assembly >/dev/null
if [ ! -f "$image" ]; then
  python3 bench/scan/make_ntfs_image.py "$image" "$files"
fi
./build/bench/scan/raw_table "$image"
mount_point=$(mktemp -d)
trap 'umount "$mount_point" 2>/dev/null || true; rmdir "$mount_point"' EXIT
ntfs-3g -o ro "$image" "$mount_point"
./build/bench/scan/raw_table --walk "$mount_point" >/dev/null  # fills the driver's caches
./build/bench/scan/raw_table --walk "$mount_point"
./build/bench/scan/mft_assembly
