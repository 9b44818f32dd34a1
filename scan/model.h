#pragma once
// The data one scan produces: the folder tree, the categories and the
// large-file list.
//
// Who touches what, and from which thread: a scanner builds its results on
// the scan's thread, privately, and hands them to the session that runs it.
// The session publishes them (see session/scan_session.h); from then on they
// are its owner's, read and changed only while no scan runs. A tree is
// never shared between a running scan and anyone else.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "scan/extension_totals.h"

enum class FileCategory : int {
    Application = 0,
    Media = 1,
    Document = 2,
    Junk = 3,
    Other = 4,
};

inline constexpr int kCategoryCount = 5;

// The display label of each category; the labels name examples only, each
// desktop its own.
const char* CategoryLabel(FileCategory category, Desktop desktop);
// The same on this system's desktop.
const char* CategoryLabel(FileCategory category);

// Which of a file's two sizes a figure counts: its length, as Explorer and
// `du --apparent-size` count it, or the space it takes on the disk, as du
// counts it (nothing for a cloud placeholder or a sparse file's holes, less
// for a compressed file, whole clusters for a small one).
enum class SizeBasis : std::uint8_t {
    Apparent = 0,
    OnDisk = 1,
};

// What sets a file apart from a plain one, as FileRecord::flags.
namespace file_flags {
inline constexpr std::uint8_t kSparse = 1;
inline constexpr std::uint8_t kCompressed = 2;
inline constexpr std::uint8_t kOnlineOnly = 4;    // a cloud placeholder: its data is not here
inline constexpr std::uint8_t kSeveralNames = 8;  // hard-linked: counted under one of its names only
inline constexpr std::uint8_t kLink = 16;         // a symbolic link (or a reparse point that is one)
} // namespace file_flags

struct CategoryStats {
    std::string label;
    std::uint64_t totalBytes = 0;
    std::uint64_t fileCount = 0;
    std::uint64_t diskBytes = 0;

    std::uint64_t Bytes(SizeBasis basis) const { return basis == SizeBasis::OnDisk ? diskBytes : totalBytes; }
};

struct LargeFileEntry {
    std::string path;
    std::uint64_t size = 0;
    FileCategory category = FileCategory::Other;
    std::uint64_t diskSize = 0;
    std::int64_t modified = 0;  // seconds since 1970, UTC; 0 when unknown
    std::uint8_t flags = 0;     // file_flags

    std::uint64_t Bytes(SizeBasis basis) const { return basis == SizeBasis::OnDisk ? diskSize : size; }
};

// One file of a scanned folder, kept small: a tree of a million files holds
// a million of these. Its name lives in the folder's `fileNames`; its
// extension is the end of its name, lowered when it is classified. Packed
// to four-byte alignment, so that the 32-bit time costs no padding: its
// 64-bit fields may then sit off their own alignment, so they are read by
// value (copied, or converted), never bound to a reference or a pointer.
#pragma pack(push, 4)
struct FileRecord {
    std::uint64_t size = 0;
    std::uint64_t diskSize = 0;
    std::uint32_t modified = 0;    // seconds since 1970, UTC (to 2106); 0 when unknown
    std::uint32_t nameOffset = 0;  // into the folder's `fileNames`
    std::uint16_t nameLength = 0;  // bytes of UTF-8; a name is at most 255 UTF-16 units
    std::uint8_t category = static_cast<std::uint8_t>(FileCategory::Other);
    std::uint8_t flags = 0;        // file_flags

    std::uint64_t Bytes(SizeBasis basis) const { return basis == SizeBasis::OnDisk ? diskSize : size; }
    FileCategory Category() const { return static_cast<FileCategory>(category); }
};
#pragma pack(pop)
static_assert(sizeof(FileRecord) == 28, "a file record is kept to 28 bytes");

// A file time in seconds since 1970 as a record keeps it: times before 1970
// (and unknown ones) as 0, times past 2106 as the last second it can hold.
inline std::uint32_t FileRecordTime(std::int64_t seconds)
{
    if (seconds <= 0) {
        return 0;
    }
    return seconds > std::int64_t{0xFFFFFFFF} ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
}

// One folder of a scanned tree. Nodes are always shared-owned: by their
// parent's `children` and, while a scan runs, by the scanner's index.
// `parent` is a plain back pointer, so the tree has no ownership cycle.
struct FolderNode {
    FolderNode() = default;
    // Frees the folders below without recursion, so a tree thousands of
    // levels deep cannot exhaust the stack of whichever thread lets it go.
    ~FolderNode();
    FolderNode(const FolderNode&) = default;
    FolderNode& operator=(const FolderNode&) = default;
    FolderNode(FolderNode&&) = default;
    FolderNode& operator=(FolderNode&&) = default;

    std::string name;
    std::string path;
    std::uint64_t totalBytes = 0;  // the files' lengths
    std::uint64_t diskBytes = 0;   // the space the files take on the disk
    std::uint64_t fileCount = 0;
    std::array<std::uint64_t, kCategoryCount> categoryBytes{};
    std::array<std::uint64_t, kCategoryCount> categoryDiskBytes{};
    // Files per category below, so that taking a folder out of the figures
    // leaves every category's count as a fresh scan gives it.
    std::array<std::uint64_t, kCategoryCount> categoryFiles{};
    // Bytes per extension of every file below, and the dominant one.
    ExtensionTotals extensions;
    std::vector<std::shared_ptr<FolderNode>> children;
    // The files directly inside, each counted once (a file with several
    // names sits under the name it was counted by), their names back to
    // back in `fileNames`.
    std::vector<FileRecord> files;
    std::string fileNames;
    std::int64_t modified = 0;  // the folder's own time, seconds since 1970, UTC; 0 when unknown
    FolderNode* parent = nullptr;
    // A link to a folder (a symbolic link or junction): shown, never entered.
    bool isLink = false;

    std::uint64_t Bytes(SizeBasis basis) const { return basis == SizeBasis::OnDisk ? diskBytes : totalBytes; }
    std::uint64_t CategoryBytes(int category, SizeBasis basis) const
    {
        return basis == SizeBasis::OnDisk ? categoryDiskBytes[category] : categoryBytes[category];
    }
    std::string_view FileName(const FileRecord& file) const
    {
        return std::string_view(fileNames).substr(file.nameOffset, file.nameLength);
    }
    // Keeps `file` among the folder's own files under `name` (its offset and
    // length are set here). Changes no total: counting is the scanner's.
    void KeepFile(std::string_view name, FileRecord file);
};

// The space a file of `size` bytes takes on the disk, as far as its
// allocation says: `diskSize`, except that a file marked online only takes
// none whatever its allocation claims.
inline std::uint64_t DiskSizeOf(std::uint64_t diskSize, std::uint8_t flags)
{
    return (flags & file_flags::kOnlineOnly) != 0 ? 0 : diskSize;
}

// `folder` and `name` joined by one `separator`, whether or not `folder`
// ends with one already. Paths are for showing only.
std::string JoinPath(std::string_view folder, std::string_view name, char separator);

// A folder's path from its chain of names up to the root's own path, for
// the few paths a scanner needs before it gives every folder its path.
std::string FolderPathFromNames(const FolderNode& folder, char separator);

// A byte count as a short text with 1024-based units ("1.00 GB", "1.0 MB",
// "1 KB", "12 B").
std::string FormatSize(std::uint64_t bytes);
