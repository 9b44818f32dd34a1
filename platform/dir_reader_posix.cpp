#include "platform/dir_reader.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_descriptor_posix.h"

namespace {

// The kernel's record layout for getdents64.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills kind, size and enterable from the entry's status, following links
// (as the walk counts a link to a file with its target's size) but never
// entering a linked directory.
void Describe(int dirFd, const char* name, unsigned char type, const VolumeIdentity& volume, DirEntry& entry)
{
    bool isLink = type == DT_LNK;
    if (type == DT_UNKNOWN) {
        struct stat own {};
        if (::fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.kind = errno == ENOENT ? EntryKind::Vanished : EntryKind::Unreadable;
            return;
        }
        isLink = S_ISLNK(own.st_mode);
    } else if (type != DT_DIR && type != DT_REG && type != DT_LNK) {
        entry.kind = EntryKind::Other;
        return;
    }
    struct stat target {};
    if (::fstatat(dirFd, name, &target, 0) != 0) {
        entry.kind = errno == ENOENT ? EntryKind::Vanished : EntryKind::Unreadable;
        return;
    }
    if (S_ISDIR(target.st_mode)) {
        entry.kind = EntryKind::Directory;
        entry.enterable = !isLink && static_cast<std::uint64_t>(target.st_dev) == volume.device;
    } else if (S_ISREG(target.st_mode)) {
        entry.kind = EntryKind::RegularFile;
        entry.size = static_cast<std::uint64_t>(target.st_size);
    } else {
        entry.kind = EntryKind::Other;
    }
}

} // namespace

bool IdentifyRootVolume(const std::string& rootPath, VolumeIdentity& volume)
{
    struct stat status {};
    if (::stat(rootPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    volume.device = static_cast<std::uint64_t>(status.st_dev);
    return true;
}

DirListing ListDirectory(const std::string& path, const VolumeIdentity& volume, const std::atomic<bool>& stop)
{
    DirListing listing;
    const FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        listing.outcome = errno == EACCES || errno == EPERM ? ListingOutcome::PermissionDenied
                                                            : ListingOutcome::OpenFailed;
        return listing;
    }
    alignas(LinuxDirent64) char buffer[64 * 1024];
    for (;;) {
        const long bytes = ::syscall(SYS_getdents64, dir.Get(), buffer, sizeof buffer);
        if (bytes == 0) {
            return listing;
        }
        if (bytes < 0) {
            listing.outcome = ListingOutcome::ReadFailed;
            return listing;
        }
        for (long offset = 0; offset < bytes;) {
            const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += record->d_reclen;
            if (IsDotOrDotDot(record->d_name)) {
                continue;
            }
            if (stop.load(std::memory_order_relaxed)) {
                listing.outcome = ListingOutcome::Stopped;
                return listing;
            }
            DirEntry entry;
            entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
            entry.nameLength = static_cast<std::uint32_t>(std::strlen(record->d_name));
            listing.names.append(record->d_name, entry.nameLength);
            Describe(dir.Get(), record->d_name, record->d_type, volume, entry);
            listing.entries.push_back(entry);
        }
    }
}
