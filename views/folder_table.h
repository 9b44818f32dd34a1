#pragma once
// The rows of the Folders tab's table as plain values: the scan root, then,
// below every open folder, its subfolders and files in the chosen order.
// Built once per change (new results, an edit, a sort, a folder opened or
// closed) and drawn from a list clipped to the view, so a frame costs the
// visible rows only, however many the open folders hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scan/model.h"

// The table's columns, in their order. The first size column counts what
// the size choice counts, the second the other size.
enum class FolderColumn : int {
    Name = 0,
    ChosenSize = 1,
    OtherSize = 2,
    ShareOfParent = 3,
    Files = 4,
    Modified = 5,
};

inline constexpr int kFolderColumnCount = 6;

struct FolderSort {
    FolderColumn column = FolderColumn::ChosenSize;
    bool descending = true;
    bool operator==(const FolderSort&) const = default;
};

inline constexpr std::uint32_t kFolderItself = 0xFFFFFFFFu;

// One row: a folder, or one of its files.
struct FolderRow {
    FolderNode* folder = nullptr;        // the folder shown, or the one holding the file
    std::uint32_t file = kFolderItself;  // index into folder->files
    std::uint32_t depth = 0;             // 0 for the scan root
    bool expandable = false;             // a folder with subfolders or files
    bool open = false;

    bool IsFile() const { return file != kFolderItself; }
    const FileRecord& File() const { return folder->files[file]; }
};

// Whether sibling `a` comes before sibling `b`. Ties on the sorted column
// go by name, then folders before files, so the order never depends on the
// order the scanner found them in.
struct FolderEntryKey {
    std::uint64_t value = 0;  // the sorted column's figure (unused for Name)
    std::string_view name;
    bool isFolder = false;
};
bool FolderEntryBefore(const FolderEntryKey& a, const FolderEntryKey& b, const FolderSort& sort);

// Names as people sort them: letters without regard to case, then byte by
// byte so that different names never tie. Negative, 0 or positive.
int CompareNames(std::string_view a, std::string_view b);

// The rows under `root`. A folder's contents are listed when its path is in
// `openPaths`. No recursion: a tree may be thousands of levels deep.
std::vector<FolderRow> BuildFolderRows(FolderNode& root, const std::unordered_set<std::string>& openPaths,
                                       const FolderSort& sort, SizeBasis basis);

std::string_view RowName(const FolderRow& row);
std::string RowPath(const FolderRow& row);
std::uint64_t RowBytes(const FolderRow& row, SizeBasis basis);
std::int64_t RowModified(const FolderRow& row);
// The row's share of the folder above it; the scan root holds all of itself.
float RowShareOfParent(const FolderRow& row, SizeBasis basis);

// `path` joined to a name inside it, with the separator the path already
// uses.
std::string JoinedPath(std::string_view folderPath, std::string_view name);

// The row of a folder, or of the file of `folder` at `file`; none when it is
// not listed (a closed folder hides it).
std::optional<std::size_t> FindRow(const std::vector<FolderRow>& rows, const FolderNode* folder,
                                   std::uint32_t file = kFolderItself);

// The row of the folder holding row `index`'s item, or none for the root.
std::optional<std::size_t> ParentRow(const std::vector<FolderRow>& rows, std::size_t index);

// The index of `folder`'s file called `name`, looking first at `hint`.
std::optional<std::uint32_t> FileNamed(const FolderNode& folder, std::string_view name,
                                       std::uint32_t hint = kFolderItself);

// The folder or file at `path` in the tree under `root`, found by walking
// down from the root; the folder is null when nothing there matches.
struct FoundItem {
    FolderNode* folder = nullptr;
    std::uint32_t file = kFolderItself;
};
FoundItem FindItemByPath(FolderNode& root, std::string_view path);


// What the Folders tab's table keeps between frames. The sort and the open
// folders outlast the results they were made for (a folder at the same path
// stays open after a new scan); the rest is made for one set of results.
struct FolderTableState {
    FolderSort sort;
    std::unordered_set<std::string> openPaths;
    bool rootOpened = false;  // the root is opened once, when first shown

    // The rows, and what they were built from. `rowsStale` is raised by every
    // change of the results in place, which may free the nodes they point to.
    std::vector<FolderRow> rows;
    bool rowsStale = true;
    const FolderNode* rowsRoot = nullptr;
    std::uint64_t rowsRootFigures = 0;
    SizeBasis rowsBasis = SizeBasis::Apparent;
    FolderSort rowsSort;

    // A file chosen in the table: its name within the selected folder. It
    // counts only while `fileFolder` is still the selected folder, so a
    // folder chosen elsewhere (on the map) drops it.
    const FolderNode* fileFolder = nullptr;
    std::string fileName;
    std::uint32_t fileHint = kFolderItself;

    // Bring the selected row into view in the next frame.
    bool scrollToSelection = false;
};

// A modification time as local time, "2026-12-18 14:03"; empty when unknown.
std::string FormatModified(std::int64_t secondsSinceEpoch);
