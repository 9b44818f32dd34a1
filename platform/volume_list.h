#pragma once
// The volumes a scan may be pointed at, and the space figures of the volume
// that holds a path. Each system lists its own (mounted file systems, drive
// letters); reading a mount table is shared, pure code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ListedVolume {
    std::string rootPath;  // "/", "/home", "D:\"
    std::string label;     // the volume's own name where it has one ("Data")
    std::uint64_t freeBytes = 0;  // what the user may still write
    bool freeKnown = false;
    // Asked, and gave no answer in time (a mount whose server is gone).
    bool notResponding = false;
};

// The figures of one volume in bytes. `available` is what the calling user
// may still write. On Linux they are read as `df` reads them: `used` is the
// blocks in use, and a reserve kept for the system is in neither, so `used`
// + `available` may be less than `capacity`. Windows keeps no such reserve:
// there `used` is everything the user cannot write.
struct VolumeSpace {
    std::uint64_t capacity = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;
};

// False when the path's volume cannot be asked (the path does not exist).
bool QueryVolumeSpace(const std::string& path, VolumeSpace& space);

// The roots of the fixed and removable drives, or of the real mounted file
// systems, in the system's order. Read without calling into any of them (a
// mount table, the drive letters), so it answers even while one hangs.
std::vector<std::string> ListVolumeRoots();

// Asks the volume at `rootPath` for what the list shows of it: its label
// and free space. False when it is no place to scan (a single file bound
// into place). This calls into the volume, so it blocks for as long as the
// volume does not answer: run it where nobody waits (see volume_gather.h).
bool ProbeVolume(const std::string& rootPath, ListedVolume& volume);

// One line of a mount table (the kernel's mountinfo form), its escapes
// (\040 for a blank) decoded.
struct MountEntry {
    std::string mountPoint;
    std::string root;        // the part of the file system mounted there
    std::string fileSystem;  // "ext4", "proc", "overlay"
    std::string source;
    std::uint64_t mountId = 0;        // as statx names a mount
    std::uint64_t parentMountId = 0;  // the mount it lies on
};

// Lines that do not have the form are skipped.
std::vector<MountEntry> ParseMountTable(std::string_view text);

// The text of this process's mount table as the system gives it now, for
// ParseMountTable (Linux: /proc/self/mountinfo); empty where there is none.
std::string ReadMountTableText();

// Whether any mount point of the table lies inside `folder` (an absolute
// path without a trailing separator), not counting `folder` itself.
bool AnyMountBelow(std::string_view mountTable, std::string_view folder);

// Whether a user could mean to scan this mount: kernel and process
// interfaces, control groups, memory file systems of the runtime folders,
// the layered roots of containers and read-only package images are not
// storage. The root is always kept.
bool IsScannableMount(const MountEntry& entry);

// Whether the kernel keeps the mount by itself, on a block device or in
// memory: a look-up there waits on no server and no user-space program. A
// network share or a FUSE mount may not answer at all once its server or
// daemon is gone, and then even a stat of its mount point waits for ever.
bool AnswersWithoutWaiting(const MountEntry& entry);

// The mount points of the scannable mounts of a mount table, each once (a
// mount point mounted over counts as what was mounted last).
std::vector<std::string> MountRootsFromTable(std::string_view text);

// Those of MountRootsFromTable that are folders, each with its free space,
// asked one after the other.
std::vector<ListedVolume> VolumesFromMountTable(std::string_view text);
