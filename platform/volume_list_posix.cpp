/*
 * Takes the volume roots from the kernel's mount table and measures a volume through statvfs, so
 * listing only parses text while probing calls into the file system itself.
 */
#include "platform/volume_list.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fs_path.h"

bool QueryVolumeSpace(const std::string& path, VolumeSpace& space)
{
    struct statvfs figures {};
    if (::statvfs(path.c_str(), &figures) != 0) {
        return false;
    }
    // statvfs counts its blocks in units of f_frsize; f_bsize stands in only when that is zero.
    const std::uint64_t block = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
    space.capacity = static_cast<std::uint64_t>(figures.f_blocks) * block;
    // With 100 blocks, 30 free and 25 of them open to the user, 70 count as used and 25 as
    // available. The comparison keeps the unsigned subtraction from wrapping.
    const auto inUse = figures.f_bfree < figures.f_blocks ? figures.f_blocks - figures.f_bfree : 0;
    space.used = static_cast<std::uint64_t>(inUse) * block;
    space.available = static_cast<std::uint64_t>(figures.f_bavail) * block;
    return true;
}

std::string ReadMountTableText()
{
    std::ifstream table("/proc/self/mountinfo");
    std::ostringstream text;
    if (table) {
        // Copied to the end of the stream, since files under /proc report a size of zero.
        text << table.rdbuf();
    }
    return text.str();
}

std::vector<std::string> ListVolumeRoots()
{
    return MountRootsFromTable(ReadMountTableText());
}

bool ProbeVolume(const std::string& rootPath, ListedVolume& volume)
{
    // Single files bound into place (a container's /etc/hosts) are no
    // place to scan.
    std::error_code error;
    if (!std::filesystem::is_directory(ToFsPath(rootPath), error)) {
        return false;
    }
    volume.rootPath = rootPath;
    VolumeSpace space;
    // A failed query still returns true, leaving freeBytes and freeKnown untouched.
    if (QueryVolumeSpace(rootPath, space)) {
        volume.freeBytes = space.available;
        volume.freeKnown = true;
    }
    return true;
}
