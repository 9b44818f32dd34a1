#pragma once
// The scan history: the folder and category totals a finished scan leaves
// behind, and the comparison of the next scan of the same root with them.
//
// Who touches what, and from which thread:
// - The scan worker takes a ScanSnapshot of its own tree just before it
//   publishes (nobody else can see the tree yet) and hands it to the
//   HistoryKeeper. From then on the snapshot is the keeper thread's alone;
//   the published tree is never read by it.
// - The keeper thread alone opens the database. What it loads becomes a
//   PreviousScan that nobody changes afterwards; it is handed to the
//   interface through HistoryMailbox::previousScan under `historyMutex`, together
//   with `historyStatus`.
// - Everything that compares a PreviousScan with a tree (ChangeOf,
//   GrewMost) runs on the interface thread, on the published tree.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "scan/model.h"

inline constexpr int kHistoryScansKept = 10;      // per scan root; older ones are deleted
inline constexpr std::size_t kMaxGrewMost = 20;   // folders in the "Grew most" list
inline constexpr double kNoticeableChange = 0.01; // a change below 1 % of the old size counts as none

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
    // Which published scan this is compared with (HistoryMailbox::scanGeneration).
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

// What became of the last scan in the history.
enum class HistorySaving {
    NotAsked,  // nothing handed over yet, or not done with it
    Saved,
    NotSaved,  // the status line says why
};

// Where the history reports on the published results, for whoever shows
// them. `scanGeneration` grows each time results are cleared, so that a
// comparison made for an earlier tree is never shown with a later one.
// The rest is guarded by `historyMutex`.
struct HistoryMailbox {
    std::atomic<std::uint64_t> scanGeneration{0};
    std::mutex historyMutex;
    // The last saved scan of the shown tree's root, for the changes the
    // views show; null when there is none (yet).
    std::shared_ptr<const PreviousScan> previousScan;
    // One line about the history of the last scan ("History not saved:
    // ..."), empty when all went well.
    std::string historyStatus;
    HistorySaving historySaving = HistorySaving::NotAsked;
};

// The comparison for the published tree, or null when there is none; for
// the interface thread, in a frame in which the results may be read.
std::shared_ptr<const PreviousScan> ShownPreviousScan(HistoryMailbox& app);

// The line about the last scan's history ("History not saved: ..."), empty
// when there is nothing to say.
std::string HistoryStatusLine(HistoryMailbox& app);

HistorySaving HistorySavingOf(HistoryMailbox& app);

// Runs the saving of finished scans on a thread of its own, one scan after
// the other in the order they finished, so a scan never waits for the
// database and the interface never does either.
class HistoryKeeper {
public:
    explicit HistoryKeeper(HistoryMailbox& app) : app_(app) {}
    // Saves what is still waiting, then joins the thread.
    ~HistoryKeeper();
    HistoryKeeper(const HistoryKeeper&) = delete;
    HistoryKeeper& operator=(const HistoryKeeper&) = delete;

    // Loads the last scan of the snapshot's root from `file`, hands it to
    // the interface for scan `generation`, then saves the snapshot.
    // `namedByUser`: the file is the user's choice, never set aside.
    void Submit(std::string file, ScanSnapshot snapshot, std::uint64_t generation, bool namedByUser = false);
    // Returns when everything submitted so far has been dealt with.
    void WaitUntilIdle();

private:
    struct Job {
        std::string file;
        ScanSnapshot snapshot;
        std::uint64_t generation = 0;
        bool namedByUser = false;
    };
    void Run();
    void Record(const Job& job);

    HistoryMailbox& app_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool closing_ = false;
    std::thread thread_;
};
