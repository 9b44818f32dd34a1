#pragma once
// The fast scanner for ext2, ext3 and ext4: the inode tables and the folders'
// own blocks read straight from the volume through e2fsprogs' library, in
// large sequential reads, instead of asking the kernel about every file. It
// builds the tree the directory walk builds, by the walk's rules: links are
// never followed, a file with several names counts once, other file
// systems' mount points are shown and not entered.
//
// A raw read sees the disk as the kernel last wrote it: on a mounted file
// system the last few seconds' changes may not be there yet.

#include <cstdint>
#include <string>
#include <vector>

#include "scan/scanner.h"

// The name the scanner is shown by.
inline constexpr const char* kExtScannerName = "raw ext4";

// How every reason this scanner gives for not reading a volume begins, so
// that it reads on its own among the reasons the faster scanners were
// passed over.
inline constexpr const char* kExtNotReadText = "ext4 not read directly: ";

// What to read and how to name what was read.
struct ExtVolumeTarget {
    std::string devicePath;  // a block device or an image file
    std::string rootPath;    // the name of the tree's root: the mount point, or the image's path
    // The file system is mounted at `rootPath` and in use: it may change
    // while it is read, so an entry that leads nowhere is left out and
    // counted instead of ending the read, and links that lead out of it
    // are asked of the system.
    bool mounted = false;
    // Other mounts below `rootPath` (absolute paths, as the mount table
    // names them): shown as folders with nothing in them, as the walk shows
    // them.
    std::vector<std::string> mountPointsBelow;
};

// Runs on the scan worker. When the volume cannot be read as ext2/3/4, or
// what it holds does not hang together (a folder reached twice, an entry
// for an unused inode on a volume nobody is changing, a damaged block), nothing is counted
// and the reason is handed back, so that the walk can run instead. A stop
// while the tables are read counts nothing; a stop while the tree is built
// hands back what was counted.
ScanOutcome ScanExtVolume(const ExtVolumeTarget& target, const ScanContext& context);

// Whether `devicePath` starts with an ext2/3/4 superblock, sound or not:
// what to try reading it as.
bool HoldsExtFileSystem(const std::string& devicePath);

// The ext2/3/4 volume to read for a scan of `rootPath`: true when `rootPath`
// is the top of a mounted ext2/3/4 file system, with `target` filled in.
// `reason` is set when it is such a file system but its device cannot be
// read by this process (root, or the disk group, may read it).
bool ExtVolumeForRoot(const std::string& rootPath, ExtVolumeTarget& target, std::string& reason);
