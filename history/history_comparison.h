#pragma once
// The comparison of a scan with the last saved scan of the same root.
//
// Who touches what, and from which thread:
// - The keeper's thread alone opens the database. What it loads becomes a
//   PreviousScan that nobody changes afterwards; it is handed on through
//   the keeper's reports (history/history_keeper.h).
// - Everything that compares a PreviousScan with a tree (Find, GrewMost)
//   runs on the interface thread, on the published tree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan/model.h"

inline constexpr std::size_t kMaxGrewMost = 20;   // folders in the "Grew most" list
inline constexpr double kNoticeableChange = 0.01; // a change below 1 % of the old size counts as none

struct PreviousFolder {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::string dominantExtension;
};

// The last saved scan of one root, as loaded for comparison. Its folders
// are found by their names on the way down from the root, one short lookup
// per level, so no folder's whole path is ever built to find it.
struct PreviousScan {
    static constexpr std::uint32_t kNotFound = 0xFFFFFFFF;

    PreviousScan() = default;
    // The lookup's keys point into the names it holds: a copy would point
    // into the original.
    PreviousScan(const PreviousScan&) = delete;
    PreviousScan& operator=(const PreviousScan&) = delete;

    std::string root;
    std::int64_t finishedAt = 0;
    std::array<std::uint64_t, kCategoryCount> categoryBytes{};
    std::array<std::uint64_t, kCategoryCount> categoryFiles{};
    // Which published scan this is compared with (the generation it was
    // reported for).
    std::uint64_t generation = 0;

    // Room for `folders` folders, as a hint.
    void Reserve(std::size_t folders);
    // Folder 0 is the root. `parent` must be an earlier folder.
    void AddFolder(std::uint32_t parent, std::string name, PreviousFolder figures);
    std::size_t FolderCount() const { return figures_.size(); }

    // The subfolder `name` of folder `parent`, or kNotFound.
    std::uint32_t Child(std::uint32_t parent, std::string_view name) const;
    const PreviousFolder& At(std::uint32_t index) const { return figures_[index]; }

    // By FolderKey; null when the folder did not exist then.
    const PreviousFolder* Find(std::string_view key) const;
    const PreviousFolder* Find(const FolderNode& folder) const;
    std::uint64_t RootBytes() const;

private:
    struct ChildName {
        std::uint32_t parent;
        std::string_view name;  // points into `names_`
        bool operator==(const ChildName&) const = default;
    };
    struct ChildHash {
        std::size_t operator()(const ChildName& key) const
        {
            return std::hash<std::string_view>{}(key.name) ^ (static_cast<std::size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
        }
    };

    std::vector<PreviousFolder> figures_;
    // Every name once, in blocks that never move, so the keys above stay
    // valid as more are added.
    std::deque<std::string> names_;
    std::unordered_map<ChildName, std::uint32_t, ChildHash> children_;
};

enum class ChangeKind {
    None,    // no earlier figure, or less than 1 % either way
    Grew,
    Shrank,
};

ChangeKind ClassifyChange(std::uint64_t previousBytes, std::uint64_t currentBytes);

// The difference as a signed size: "+1.20 GB", "-300.0 MB"; "no change"
// when the figures are equal.
std::string FormatChange(std::uint64_t previousBytes, std::uint64_t currentBytes);

// A date and time as people read it, in local time: "5 Mar 2026 14:07".
std::string FormatScanDate(std::int64_t secondsSinceEpoch);

// The broken-down local time of a moment; safe from any thread.
std::tm LocalTimeOf(std::int64_t secondsSinceEpoch);

struct GrownFolder {
    std::weak_ptr<FolderNode> folder;
    std::string relativePath;  // from the folder the list was made for
    std::uint64_t growth = 0;
    bool isNew = false;        // not in the earlier scan at all
};

// The folders anywhere below `folder` (not itself) that grew since
// `previous`, largest growth first, at most `limit`. A folder that did not
// exist then counts as grown by all it holds.
std::vector<GrownFolder> GrewMost(const FolderNode& folder, const PreviousScan& previous,
                                  std::size_t limit = kMaxGrewMost);

// The "Grew most" list as last made and what it was made from, so that it
// is made again only when one of those changes. `folder` is compared, never
// followed: the list's own references are weak.
struct GrewMostCache {
    const FolderNode* folder = nullptr;
    std::uint64_t folderBytes = 0;
    std::shared_ptr<const PreviousScan> previous;
    std::vector<GrownFolder> list;
};
