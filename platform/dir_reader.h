#pragma once
// Lists one directory with the type and size of every entry, as the
// directory walk needs them: one call per directory, safe to run on several
// threads at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How links count is the system's choice: on Windows a link to a file
// counts as that file; on other systems links are never followed for
// counting, so a file reached through a link is counted where it lies.
enum class EntryKind : std::uint8_t {
    Directory,    // a folder, or a link to one (never entered)
    RegularFile,  // `size` bytes
    Other,        // a device, a pipe, a socket, a link that is not counted
    Vanished,     // gone, or a link to nothing: ignored
    Unreadable,   // its type could not be read (no access)
};

// Kept to 40 bytes: the walk keeps up to a few hundred thousand waiting.
struct DirEntry {
    std::uint32_t nameOffset = 0;
    std::uint16_t nameLength = 0;  // a name is at most 255 characters
    EntryKind kind = EntryKind::Other;
    // A directory the walk may go into: not a link, and on the same volume
    // as the scan root (so other mounted file systems stay out).
    bool enterable : 1 = false;
    bool isLink : 1 = false;  // a symbolic link or junction, shown as what it leads to
    // A regular file with more names than this one (hard links): counted
    // once per scan, at the first name the walk meets.
    bool hasOtherNames : 1 = false;
    // A regular file whose space on the disk is clearly less than its
    // length needs: it has holes.
    bool sparse : 1 = false;
    // A regular file whose listing does not tell how many names it has
    // (Windows lists no link count): the walk tells by its number,
    // `fileId`, whether it counted another name of it already.
    bool namesUntold : 1 = false;
    std::uint64_t size = 0;
    // Of a regular file: the space it takes on the disk, where the system
    // tells it; else its length.
    std::uint64_t diskSize = 0;
    // Of a regular file: when its data last changed, seconds since 1970,
    // UTC; 0 where unknown.
    std::int64_t modified = 0;
    // Of an enterable directory, or of a file with other names or whose
    // names are untold: which file the listing saw. 0 where the system has
    // no such number.
    std::uint64_t fileId = 0;
};
static_assert(sizeof(DirEntry) == 40);

enum class ListingOutcome : std::uint8_t {
    Complete,
    PermissionDenied,  // the directory may not be opened
    OpenFailed,        // it could not be opened for another reason
    ReadFailed,        // reading stopped part way; the entries before stay
    Stopped,           // the stop request came while reading
    Replaced,          // the folder was swapped (for a link, another folder) after its parent was listed
};

struct DirListing {
    ListingOutcome outcome = ListingOutcome::Complete;
    // When the folder itself last changed, seconds since 1970, UTC; 0 where
    // unknown.
    std::int64_t modified = 0;
    std::string names;  // every entry's name, back to back, as the system gives them
    std::vector<DirEntry> entries;  // in the order the system lists them

    std::string_view Name(const DirEntry& entry) const
    {
        return std::string_view(names).substr(entry.nameOffset, entry.nameLength);
    }
};

struct MountPointsMet;

// Identifies the volume of the scan root: its device, and where the system
// tells it, its mount (a folder bound in from elsewhere on the same device
// is another mount).
struct VolumeIdentity {
    std::uint64_t device = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;
    // Where the file system's listings give each folder's true number and
    // a folder can be opened with a promise that no mount is crossed, a
    // folder is checked by the number it lists for itself instead of being
    // asked for its status.
    bool listedNumbersTrue = false;
    // ... and where, besides, no other mount lies below the root, the
    // listing alone tells the walk which entries are folders it may enter.
    bool foldersFromListing = false;
    // Its listings mark their own end, which saves a read per folder.
    bool listingEndMarked = false;
    // Its listings give every file a number no other file on it has, so a
    // file met under two names is known by it (Windows: NTFS volumes; a
    // network share or a FAT volume promises no such thing).
    bool listedFileNumbersUnique = false;
    // The mount points the walk meets, by the folder that holds them, so
    // that they are never asked for their status: a mount whose server has
    // stopped answering would hold the walk there for ever. Null where
    // there are none, or where the system gives no mount table.
    std::shared_ptr<const MountPointsMet> mountPoints;
};

// False when the root cannot be read as a directory; errno tells why.
bool IdentifyRootVolume(const std::string& rootPath, VolumeIdentity& volume);

// `stop` is read between entries, so a huge directory does not hold up a
// stop request.
DirListing ListDirectory(const std::string& path, const VolumeIdentity& volume, const std::atomic<bool>& stop);

// A folder of the walk, reached from the scan root one listed name at a
// time; what it holds is the platform's business (an open descriptor, or a
// path where the system has no better way). Shared by the listings still to
// be made below it; safe to use from several threads.
struct ScanFolder;
using ScanFolderRef = std::shared_ptr<ScanFolder>;

// Opens the scan root. Null when it cannot be listed, with errno telling
// why; `volume` then identifies the root's volume.
ScanFolderRef OpenScanRoot(const std::string& rootPath, VolumeIdentity& volume);

// The subfolder `entry` (enterable, named `name`) of the listed `parent`.
// Nothing is opened yet.
ScanFolderRef SubfolderOf(const ScanFolderRef& parent, std::string_view name, const DirEntry& entry);

// How many folders may keep a descriptor open at once while their
// subfolders wait to be opened (256 unless changed); past it, subfolders are
// reached again from further up. Tests lower it to make every walk take
// that road. Where folders are reached by path it changes nothing.
void SetHeldFolderBudget(int folders);

// Lists `folder`. Where the system allows, the folder is opened relative to
// its parent without following links and must be the one its parent's
// listing saw; otherwise the outcome is Replaced and nothing is listed.
DirListing ListDirectory(ScanFolder& folder, const VolumeIdentity& volume, const std::atomic<bool>& stop);

// A file is sparse when its blocks fall short of its length rounded down to
// whole blocks (of `blockSize` bytes, 512 where unknown): a short tail, a
// file kept inside its folder's own data or blocks still being written out
// never count as holes.
inline bool LooksSparse(std::uint64_t size, std::uint64_t diskSize, std::uint64_t blockSize)
{
    const std::uint64_t unit = blockSize != 0 ? blockSize : 512;
    return diskSize < size / unit * unit;
}

// The separator the system puts between a folder's path and a name.
inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif
