/*
 * Flattens a finished tree into a list that no longer depends on it, and makes the keys by which a
 * root and the folders below it are recognised later. `TakeScanSnapshot` replaces parent pointers
 * by list positions and stores the root under its `HistoryRootKey`. `FolderKey` gives the form
 * that `PreviousScan::Find` takes apart again.
 */
#include "history/history_snapshot.h"

#include <chrono>
#include <string_view>

#include "platform/dir_reader.h"

ScanSnapshot TakeScanSnapshot(const FolderNode& root, const std::map<int, CategoryStats>& categories,
                              std::int64_t finishedAt)
{
    ScanSnapshot snapshot;
    snapshot.root = HistoryRootKey(root.path);
    snapshot.finishedAt = finishedAt;
    for (const auto& [key, stats] : categories) {
        // The map may hold any number as key; one outside the arrays is skipped instead of written
        // past their end.
        if (key >= 0 && key < kCategoryCount) {
            snapshot.categoryBytes[key] = stats.totalBytes;
            snapshot.categoryFiles[key] = stats.fileCount;
        }
    }
    // Parents first, without recursion: a tree thousands of folders deep is
    // copied as any other.
    struct Pending {
        const FolderNode* folder;
        std::uint32_t parent;
    };
    std::vector<Pending> pending{{&root, 0}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        // The index is fixed before the children are queued with it, so a parent always comes
        // first. The last child queued is taken first: children A and B of the root give B index
        // 1, then all below B, then A.
        const auto index = static_cast<std::uint32_t>(snapshot.folders.size());
        const FolderNode& folder = *next.folder;
        snapshot.folders.push_back(SavedFolder{next.parent, index == 0 ? std::string() : folder.name,
                                               folder.totalBytes, folder.fileCount,
                                               std::string(folder.extensions.Dominant())});
        for (const auto& child : folder.children) {
            if (child) {
                pending.push_back({child.get(), index});
            }
        }
    }
    return snapshot;
}

std::int64_t SecondsSinceEpochNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

bool IsSeparator(char c)
{
    // A backslash separates only where it is `kPathSeparator`; elsewhere it is an ordinary
    // character in a name.
    return c == '/' || c == kPathSeparator;
}

} // namespace

std::string HistoryRootKey(const std::string& rootPath)
{
    if (rootPath.empty()) {
        return rootPath;
    }
    // What comes before the first name and stays as it is: "/", "C:\",
    // "\\server\" (the doubled start of a network path means something).
    std::string key;
    std::size_t start = 0;
    if (kPathSeparator == '\\' && rootPath.size() >= 2 && rootPath[1] == ':') {
        key += static_cast<char>(rootPath[0] >= 'a' && rootPath[0] <= 'z' ? rootPath[0] - 'a' + 'A' : rootPath[0]);
        key += ':';
        start = 2;
        if (start < rootPath.size() && IsSeparator(rootPath[start])) {
            key += kPathSeparator;
        }
    } else if (kPathSeparator == '\\' && rootPath.size() >= 2 && IsSeparator(rootPath[0]) &&
               IsSeparator(rootPath[1])) {
        key.append(2, kPathSeparator);
        start = 2;
    } else if (IsSeparator(rootPath[0])) {
        key += kPathSeparator;
    }
    // Marks where names begin, so none gets a separator before the first: "C:data" stays as it is.
    // With '/' as separator, "/data//x/." starts as "/", skips the empty parts and the ".", and
    // ends as "/data/x".
    const std::size_t prefix = key.size();
    while (start < rootPath.size()) {
        std::size_t end = start;
        while (end < rootPath.size() && !IsSeparator(rootPath[end])) {
            ++end;
        }
        const std::string_view part(rootPath.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (key.size() > prefix && !IsSeparator(key.back())) {
                key += kPathSeparator;
            }
            key.append(part);
        }
        start = end + 1;
    }
    // A path such as "./" leaves no names and becomes ".".
    return key.empty() ? "." : key;
}

std::string FolderKey(const FolderNode& folder)
{
    std::vector<const FolderNode*> chain;
    for (const FolderNode* node = &folder; node->parent != nullptr; node = node->parent) {
        chain.push_back(node);
    }
    std::string key;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        key += (*it)->name;
        // Ending each name keeps "ab", "c" apart from "a", "bc".
        key += '\0';
    }
    return key;
}
