#pragma once
// What a finished scan leaves to the history: the folder and category
// totals of its tree, copied by the scan worker just before it publishes
// (nobody else can see the tree yet). From then on the snapshot belongs to
// whoever saves it; the published tree is never read for it.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scan/model.h"

// One folder of a snapshot. Folders are listed parents first, so `parent`
// (an index into the list) is always smaller than the folder's own index;
// the root is the first entry and its own parent.
struct SavedFolder {
    std::uint32_t parent = 0;
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::string dominantExtension;
};

struct ScanSnapshot {
    std::string root;               // the scan root as HistoryRootKey gives it
    std::int64_t finishedAt = 0;    // seconds since 1970-01-01 UTC
    std::vector<SavedFolder> folders;
    std::array<std::uint64_t, kCategoryCount> categoryBytes{};
    std::array<std::uint64_t, kCategoryCount> categoryFiles{};
};

// The totals of `root`'s tree and the category totals, copied so that they
// can be saved while the tree itself is shown, changed or freed.
ScanSnapshot TakeScanSnapshot(const FolderNode& root, const std::map<int, CategoryStats>& categories,
                              std::int64_t finishedAt);

// Seconds since 1970-01-01 UTC, now.
std::int64_t SecondsSinceEpochNow();

// The scan root as history knows it: the same folder given in different
// spellings ("/data/", "/data//x/.") gives the same key. ".." is kept, since
// what it leads back to depends on links on the way.
std::string HistoryRootKey(const std::string& rootPath);

// A folder's place below its root: the names on the way down, each ended
// by a zero byte, which no name can hold. The root's key is empty.
std::string FolderKey(const FolderNode& folder);
