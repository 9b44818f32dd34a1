#pragma once
// Folders reached by descriptor, one name at a time: the one way the scan
// walk and the cleaner go into a folder on POSIX systems. A folder is opened
// relative to its parent's open descriptor, never through a link, and is
// then checked to be the very folder the parent's listing showed. A path
// string is never used to reach anything below the starting folder, so no
// length limit applies and a folder swapped for a link between the listing
// and the opening is caught instead of followed.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_descriptor_posix.h"

// Which file an entry is: equal identities are the same file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity IdentityOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

enum class FolderOpenResult : std::uint8_t {
    Opened,
    Missing,           // nothing by that name (any more)
    PermissionDenied,  // it may not be opened
    NotAFolder,        // a link (never followed), a file, or anything but a folder
    Replaced,          // a folder, but not the one that was expected
    Failed,            // any other reason (no descriptors left, an I/O error)
};

// Opens the folder `name` inside the open folder `parentFd`. A link is never
// followed, whatever it points to. When `expected` is given, the folder
// opened must be that file, or it is closed again and Replaced is returned.
// `identity`, when given, receives what was opened.
FileDescriptor OpenFolderAt(int parentFd, const char* name, const FileIdentity* expected, FolderOpenResult& result,
                            FileIdentity* identity = nullptr);

// Opens a starting folder by its path. The path is the user's choice, so
// links on the way to it are followed; everything below is then reached
// with OpenFolderAt. A path too long for one call is opened one name at a
// time, so no starting folder is too deep to open.
FileDescriptor OpenFolderPath(const std::string& path, FolderOpenResult& result, FileIdentity* identity = nullptr);

// The errno that `result` stands for, for messages.
int FolderOpenErrno(FolderOpenResult result);

// The type the listing gives for an entry; DT_UNKNOWN where the file system
// does not say (then ask fstatat with AT_SYMLINK_NOFOLLOW).
using EntryType = unsigned char;

// The offset after the last entry of a listing, where the file system marks
// it so.
inline constexpr off64_t kListingEndOffset = 0x7fffffffffffffff;

// Opens the folder `name` inside the open folder `parentFd` where the
// system can promise in the same call that no link is followed and no mount
// point is crossed (Unsupported where it cannot; then use OpenFolderAt).
// Which folder was opened is NOT checked: the caller checks it, by the
// number its own "." entry gives or with IdentityOf.
enum class BeneathOpen : std::uint8_t { Opened, Failed, Unsupported };
FileDescriptor OpenFolderBeneath(int parentFd, const char* name, FolderOpenResult& result, BeneathOpen& how);

// Calls `visit(const char* name, EntryType type, std::uint64_t inode)` for
// every entry of the open folder `fd` except "." and "..", in the order the
// system lists them. `visit` returns false to stop early. Returns false when
// reading the folder fails part way (the entries before were visited).
// Entries may be removed while the listing runs. `selfInode`, when given,
// receives the number the folder's own "." entry lists, or stays as it was
// where the system lists no such entry.
//
// The end of a listing is the read that returns nothing. Where the file
// system is known to mark the end in the last record's offset (`endMarked`:
// ext4 gives the largest offset there, and only there, once its last entry
// is out, and never when a read stopped at an error), that read is left out.
template <typename Visit>
bool ForEachFolderEntry(int fd, Visit&& visit, std::uint64_t* selfInode = nullptr, bool endMarked = false)
{
    // The kernel's record layout for getdents64.
    struct LinuxDirent64 {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
    };
    alignas(LinuxDirent64) char buffer[64 * 1024];
    for (;;) {
        const long bytes = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (bytes == 0) {
            return true;
        }
        if (bytes < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bool atEnd = false;
        for (long offset = 0; offset < bytes;) {
            const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += record->d_reclen;
            atEnd = endMarked && offset >= bytes && record->d_off == kListingEndOffset;
            const char* name = record->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                if (name[1] == '\0' && selfInode != nullptr) {
                    *selfInode = static_cast<std::uint64_t>(record->d_ino);
                }
                continue;
            }
            if (!visit(name, static_cast<EntryType>(record->d_type), static_cast<std::uint64_t>(record->d_ino))) {
                return true;
            }
        }
        if (atEnd) {
            return true;
        }
    }
}
