#pragma once
// Lists one directory with the type and size of every entry, as the
// directory walk needs them: one call per directory, safe to run on several
// threads at once.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class EntryKind : std::uint8_t {
    Directory,    // following links
    RegularFile,  // following links; `size` is the target's size
    Other,        // a device, a pipe, a socket: not counted
    Vanished,     // gone, or a link to nothing: ignored
    Unreadable,   // its type could not be read (a link loop, no access)
};

struct DirEntry {
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    std::uint64_t size = 0;
    EntryKind kind = EntryKind::Other;
    // A directory the walk may go into: not a link, and on the same volume
    // as the scan root (so other mounted file systems stay out).
    bool enterable = false;
};

enum class ListingOutcome : std::uint8_t {
    Complete,
    PermissionDenied,  // the directory may not be opened
    OpenFailed,        // it could not be opened for another reason
    ReadFailed,        // reading stopped part way; the entries before stay
    Stopped,           // the stop request came while reading
};

struct DirListing {
    ListingOutcome outcome = ListingOutcome::Complete;
    std::string names;  // every entry's name, back to back, as the system gives them
    std::vector<DirEntry> entries;  // in the order the system lists them

    std::string_view Name(const DirEntry& entry) const
    {
        return std::string_view(names).substr(entry.nameOffset, entry.nameLength);
    }
};

// Identifies the volume of the scan root.
struct VolumeIdentity {
    std::uint64_t device = 0;
};

// False when the root cannot be read as a directory.
bool IdentifyRootVolume(const std::string& rootPath, VolumeIdentity& volume);

// `stop` is read between entries, so a huge directory does not hold up a
// stop request.
DirListing ListDirectory(const std::string& path, const VolumeIdentity& volume, const std::atomic<bool>& stop);

// The separator the system puts between a folder's path and a name.
inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif
