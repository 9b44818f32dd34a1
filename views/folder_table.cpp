/*
 * Flattens a tree of scanned folders into the list of rows a table draws, and answers questions
 * about those rows and about paths in the tree. BuildFolderRows walks the open folders with a
 * stack of its own, and SortedContents orders the contents of one folder through keys that
 * FolderEntryBefore compares. Rows and keys hold pointers and views into the tree rather than
 * copies, so they are good only while its nodes live and stay unchanged. ParentRow relies on the
 * depth-first order of the list, and FindItemByPath on a folder's path beginning with its
 * parent's.
 */
#include "views/folder_table.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "history/history_comparison.h"

namespace {

struct SiblingEntry {
    FolderEntryKey key;
    FolderNode* folder = nullptr;  // the subfolder, or null for a file
    std::uint32_t file = kFolderItself;
};

// Turns the sorted column's figure into one unsigned number, so that a single comparison serves
// every column but Name, which gives 0 and is compared by the names.
std::uint64_t SortValue(FolderColumn column, std::uint64_t chosen, std::uint64_t other, std::uint64_t files,
                        std::int64_t modified)
{
    switch (column) {
    case FolderColumn::ChosenSize:
    case FolderColumn::ShareOfParent:  // siblings share one parent: the same order as their sizes
        return chosen;
    case FolderColumn::OtherSize:
        return other;
    case FolderColumn::Files:
        return files;
    case FolderColumn::Modified:
        // A negative time would wrap to a huge number and sort as the newest, so it counts as 0,
        // like an unknown one.
        return modified > 0 ? static_cast<std::uint64_t>(modified) : 0;
    case FolderColumn::Name:
        break;
    }
    return 0;
}

SizeBasis OtherBasis(SizeBasis basis)
{
    return basis == SizeBasis::OnDisk ? SizeBasis::Apparent : SizeBasis::OnDisk;
}

// `folder`'s subfolders and files in the order the table shows them.
std::vector<SiblingEntry> SortedContents(FolderNode& folder, const FolderSort& sort, SizeBasis basis)
{
    std::vector<SiblingEntry> entries;
    entries.reserve(folder.children.size() + folder.files.size());
    const SizeBasis other = OtherBasis(basis);
    for (const auto& child : folder.children) {
        const std::uint64_t value =
            SortValue(sort.column, child->Bytes(basis), child->Bytes(other), child->fileCount, child->modified);
        entries.push_back(SiblingEntry{FolderEntryKey{value, child->name, true}, child.get(), kFolderItself});
    }
    for (std::uint32_t i = 0; i < folder.files.size(); ++i) {
        const FileRecord& file = folder.files[i];
        const FolderRow row{&folder, i, 0, false, false};
        // A file counts as 1 in the Files column, so it ties there with a folder that holds one
        // file, and the name decides.
        const std::uint64_t value = SortValue(sort.column, RowBytes(row, basis), RowBytes(row, other), 1, file.modified);
        entries.push_back(SiblingEntry{FolderEntryKey{value, folder.FileName(file), false}, nullptr, i});
    }
    std::sort(entries.begin(), entries.end(), [&sort](const SiblingEntry& a, const SiblingEntry& b) {
        return FolderEntryBefore(a.key, b.key, sort);
    });
    return entries;
}

bool Expandable(const FolderNode& folder)
{
    return !folder.children.empty() || !folder.files.empty();
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

// Compares twice: first with A to Z folded to lower case, then by the bytes as they are. "README"
// and "readme" tie in the first pass and the second puts "README" first, as 'R' is the smaller
// byte.
int CompareNames(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        auto fold = [](char c) {
            // Unsigned, so that bytes above 127, as in UTF-8 names, sort after ASCII whether or
            // not char is signed.
            return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        };
        if (fold(a[i]) != fold(b[i])) {
            return fold(a[i]) < fold(b[i]) ? -1 : 1;
        }
    }
    // The shorter name is the beginning of the longer one here: "log" comes before "Logs".
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The direction turns round only the sorted column. Sizes 500 "b", 500 "a" and 900 "c" give c, a,
// b when descending: the tie still goes by ascending name.
bool FolderEntryBefore(const FolderEntryKey& a, const FolderEntryKey& b, const FolderSort& sort)
{
    if (sort.column == FolderColumn::Name) {
        const int order = CompareNames(a.name, b.name);
        if (order != 0) {
            return sort.descending ? order > 0 : order < 0;
        }
    } else {
        if (a.value != b.value) {
            return sort.descending ? a.value > b.value : a.value < b.value;
        }
        const int order = CompareNames(a.name, b.name);
        if (order != 0) {
            return order < 0;
        }
    }
    // False both ways for two entries of the same kind, as std::sort needs of equal elements.
    return a.isFolder && !b.isFolder;
}

std::vector<FolderRow> BuildFolderRows(FolderNode& root, const std::unordered_set<std::string>& openPaths,
                                       const FolderSort& sort, SizeBasis basis)
{
    // An open folder whose contents are being listed; `next` is where to go on once a subfolder
    // above it on the stack is done.
    struct Level {
        std::vector<SiblingEntry> entries;
        std::size_t next = 0;
        std::uint32_t depth = 0;
        FolderNode* folder = nullptr;
    };
    std::vector<FolderRow> rows;
    std::vector<Level> levels;
    auto addFolder = [&](FolderNode& folder, std::uint32_t depth) {
        const bool expandable = Expandable(folder);
        // The root obeys the open paths too: while closed it is the only row. An empty folder does
        // not count as open even if its path is in the set.
        const bool open = expandable && openPaths.count(folder.path) != 0;
        rows.push_back(FolderRow{&folder, kFolderItself, depth, expandable, open});
        if (open) {
            levels.push_back(Level{SortedContents(folder, sort, basis), 0, depth + 1, &folder});
        }
    };
    addFolder(root, 0);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        // Advanced before a subfolder's level goes on top, so this level resumes at the following
        // sibling. An open root with an open folder A (holding x) and a file y gives root 0, A 1,
        // x 2, y 1 as depths.
        const SiblingEntry entry = level.entries[level.next++];
        if (entry.folder != nullptr) {
            addFolder(*entry.folder, level.depth);  // may grow `levels`: `level` is not used after this
        } else {
            rows.push_back(FolderRow{level.folder, entry.file, level.depth, false, false});
        }
    }
    return rows;
}

std::string_view RowName(const FolderRow& row)
{
    return row.IsFile() ? row.folder->FileName(row.File()) : std::string_view(row.folder->name);
}

// "/" and "a" give "/a", "/home" and "a" give "/home/a". A path without separators, an empty one
// included, gets a slash.
std::string JoinedPath(std::string_view folderPath, std::string_view name)
{
    std::string path(folderPath);
    if (path.empty() || !IsSeparator(path.back())) {
        // A path that uses only backslashes is a Windows one.
        const bool backslashes = path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
        path += backslashes ? '\\' : '/';
    }
    path += name;
    return path;
}

std::string RowPath(const FolderRow& row)
{
    return row.IsFile() ? JoinedPath(row.folder->path, RowName(row)) : row.folder->path;
}

std::uint64_t RowBytes(const FolderRow& row, SizeBasis basis)
{
    if (!row.IsFile()) {
        return row.folder->Bytes(basis);
    }
    const FileRecord& file = row.File();
    return basis == SizeBasis::OnDisk ? DiskSizeOf(file.diskSize, file.flags) : file.size;
}

std::int64_t RowModified(const FolderRow& row)
{
    return row.IsFile() ? static_cast<std::int64_t>(row.File().modified) : row.folder->modified;
}

float RowShareOfParent(const FolderRow& row, SizeBasis basis)
{
    // A file's row already points to the folder holding it; a folder's row has to go one up.
    const FolderNode* parent = row.IsFile() ? row.folder : row.folder->parent;
    if (parent == nullptr) {
        return 1.0f;
    }
    const std::uint64_t whole = parent->Bytes(basis);
    if (whole == 0) {
        return 0.0f;
    }
    const double share = static_cast<double>(RowBytes(row, basis)) / static_cast<double>(whole);
    return static_cast<float>(std::min(share, 1.0));
}

// Compares addresses only, so `folder` itself is not read.
std::optional<std::size_t> FindRow(const std::vector<FolderRow>& rows, const FolderNode* folder, std::uint32_t file)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].folder == folder && rows[i].file == file) {
            return i;
        }
    }
    return std::nullopt;
}

// Rows are in depth-first order, so the nearest earlier row of smaller depth is the parent: with
// depths 0, 1, 2, 2, 1, row 3 leads to row 1. `index` must be a valid row.
std::optional<std::size_t> ParentRow(const std::vector<FolderRow>& rows, std::size_t index)
{
    const std::uint32_t depth = rows[index].depth;
    for (std::size_t i = index; i-- > 0;) {
        if (rows[i].depth < depth) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FileNamed(const FolderNode& folder, std::string_view name, std::uint32_t hint)
{
    // The hint is checked against the name, so an outdated one only costs the search below. The
    // default lies past the end and goes straight there.
    if (hint < folder.files.size() && folder.FileName(folder.files[hint]) == name) {
        return hint;
    }
    for (std::uint32_t i = 0; i < folder.files.size(); ++i) {
        if (folder.FileName(folder.files[i]) == name) {
            return i;
        }
    }
    return std::nullopt;
}

FoundItem FindItemByPath(FolderNode& root, std::string_view path)
{
    // Trailing separators name the same folder ("/data/" is "/data").
    while (path.size() > 1 && IsSeparator(path.back()) && path != root.path) {
        path.remove_suffix(1);
    }
    if (path == root.path) {
        return FoundItem{&root, kFolderItself};
    }
    if (!path.starts_with(root.path)) {
        return FoundItem{};
    }
    FolderNode* folder = &root;
    for (;;) {
        // What is left after this folder's path and its separator.
        std::string_view rest = path.substr(folder->path.size());
        // The root "/" ends in its separator already: "/home/ann" leaves "home/ann" there, and
        // "/ann" below "/home".
        if (!rest.empty() && IsSeparator(rest.front())) {
            rest.remove_prefix(1);
        }
        // Without a further separator the search gives npos, and the minimum takes all that is
        // left as the last part.
        const std::string_view first = rest.substr(0, std::min(rest.size(), rest.find_first_of("/\\")));
        FolderNode* next = nullptr;
        for (const auto& child : folder->children) {
            if (child->name == first) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr) {
            // Only the last part of a path can be a file, and a subfolder of that name has been
            // preferred above.
            if (first.size() == rest.size()) {
                if (const auto file = FileNamed(*folder, first)) {
                    return FoundItem{folder, *file};
                }
            }
            return FoundItem{};
        }
        if (first.size() == rest.size()) {
            return FoundItem{next, kFolderItself};
        }
        folder = next;
    }
}

std::string FormatModified(std::int64_t secondsSinceEpoch)
{
    if (secondsSinceEpoch <= 0) {
        return {};
    }
    const std::tm local = LocalTimeOf(secondsSinceEpoch);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return text;
}
