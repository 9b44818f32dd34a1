#!/usr/bin/env python3
"""Builds an NTFS image file with many file records, for the raw-table
benchmark: mkntfs on a sparse file, then files written through an ntfs-3g
mount (folders of 1000 files, sizes spread from empty to 600 bytes, so
that their data stays in their records).

usage: make_ntfs_image.py IMAGE FILES
Needs mkntfs and ntfs-3g (Debian's ntfs-3g package) and FUSE."""
import os
import subprocess
import sys
import tempfile
import time


def main():
    image, files = sys.argv[1], int(sys.argv[2])
    started = time.monotonic()
    # 1 KiB of table and a share of the folder indexes per file, with room
    # to spare; the image is sparse, so the spare room costs nothing.
    size = max(64 << 20, files * 4 * 1024)
    with open(image, "wb") as out:
        out.truncate(size)
    subprocess.run(["mkntfs", "-F", "-f", "-q", image], check=True, stderr=subprocess.DEVNULL)
    mount = tempfile.mkdtemp(prefix="quillox-ntfs-")
    subprocess.run(["ntfs-3g", image, mount], check=True)
    try:
        per_folder = 1000
        for first in range(0, files, per_folder):
            folder = os.path.join(mount, "d%05d" % (first // per_folder))
            os.mkdir(folder)
            for i in range(first, min(files, first + per_folder)):
                with open(os.path.join(folder, "f%07d.dat" % i), "wb") as f:
                    if i % 4:
                        f.write(b"x" * (i % 600))
    finally:
        subprocess.run(["umount", mount], check=True)
        os.rmdir(mount)
    print("built %s with %d files in %.0f s" % (image, files, time.monotonic() - started))


if __name__ == "__main__":
    main()
