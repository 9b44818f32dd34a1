#pragma once
// The data one scan produces and the one application object that holds it.
//
// Who touches what, and from which thread:
// - The scan worker builds its results privately and writes `categories`,
//   `largeFiles` and `rootFolder` only inside PublishScanResults, holding
//   `resultsMutex`. It clears `isScanning` after that, as its last write.
// - The interface thread reads those three fields only in a frame in which
//   `isScanning` read false (no worker can write them then), or under
//   `resultsMutex`. ResetScanResults clears them before any worker exists.
// - `statusText` is written and copied only under `statusMutex`.
// - `isScanning`, `stopRequested`, `filesScanned`, `usedMftScan` and
//   `skippedEntries` are atomics, read by the interface without a lock.
// - Everything after `scanThread` belongs to the interface thread alone.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/history_inbox.h"
#include "scan/extension_totals.h"
#include "platform/pending_call.h"
#include "platform/trash.h"
#include "platform/volume_list.h"

class HistoryKeeper;
struct PreviousScan;
struct ScanSnapshot;
struct GrewMostCache;

enum class FileCategory : int {
    Application = 0,
    Media = 1,
    Document = 2,
    Junk = 3,
    Other = 4,
};

inline constexpr int kCategoryCount = 5;

// The display label of each category; the labels name examples only.
const char* CategoryLabel(FileCategory category);

struct CategoryStats {
    std::string label;
    std::uint64_t totalBytes = 0;
    std::uint64_t fileCount = 0;
};

struct LargeFileEntry {
    std::string path;
    std::uint64_t size = 0;
    FileCategory category = FileCategory::Other;
};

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
    std::uint64_t totalBytes = 0;
    std::uint64_t fileCount = 0;
    std::array<std::uint64_t, kCategoryCount> categoryBytes{};
    // Files per category below, so that taking a folder out of the figures
    // leaves every category's count as a fresh scan gives it.
    std::array<std::uint64_t, kCategoryCount> categoryFiles{};
    // Bytes per extension of every file below, and the dominant one.
    ExtensionTotals extensions;
    std::vector<std::shared_ptr<FolderNode>> children;
    FolderNode* parent = nullptr;
    float mapX = 0.0f;
    float mapY = 0.0f;
    float mapWidth = 0.0f;
    float mapHeight = 0.0f;
    // A link to a folder (a symbolic link or junction): shown, never entered.
    bool isLink = false;
};

// A Move to Trash (or Recycle Bin) waiting for the user's answer: the item
// named in the confirmation, what was found out about it when the
// confirmation opened, and why the last attempt failed.
struct TrashPrompt {
    bool requested = false;  // open the confirmation in the next frame
    std::string path;
    std::uint64_t bytes = 0;
    bool isFolder = false;
    std::string destination;  // where the item goes, as the user is told
    // Why it cannot be moved at all, found before the user is asked (the
    // button is then disabled); empty when it can.
    std::string refusal;
    std::string failure;  // empty until an attempt fails
    // Which file was shown (its identity, whether it has other names, whether
    // its destination lies inside the scanned root), and the folders it was
    // reached through: the move insists on the very same.
    TrashPlan plan;
};

struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Scan engine state: constructed first, destroyed last.
    std::map<int, CategoryStats> categories;
    std::vector<LargeFileEntry> largeFiles;
    std::shared_ptr<FolderNode> rootFolder;
    std::mutex statusMutex;
    std::mutex resultsMutex;
    std::atomic<bool> isScanning{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<std::size_t> filesScanned{0};
    std::atomic<bool> usedMftScan{false};
    std::string statusText;
    std::thread scanThread;

    // Interface state.
    float diskTotalGb = 0.0f;
    float diskFreeGb = 0.0f;
    float diskUsedGb = 0.0f;
    float diskUsedPercent = 0.0f;
    int activeTab = 0;
    std::chrono::steady_clock::time_point lastStorageSample{};
    bool storageSampled = false;
    FolderNode* selectedFolder = nullptr;
    bool openCleanupConfirm = false;

    // Entries the last scan could not read and left out (a link loop, a
    // folder that would not open), so that a partial figure can be told
    // from a complete one. Written by the worker, zeroed by the reset.
    std::atomic<std::size_t> skippedEntries{0};
    // Names of files the last scan had already counted under another name
    // (hard links), left out so that every file counts once. Written by the
    // worker, zeroed by the reset.
    std::atomic<std::size_t> repeatedNamesLeftOut{0};
    // Why the last scan could not list its root at all (the system's reason),
    // empty when it could. Published and read like the results.
    std::string scanRootError;
    // Why the faster ways of reading an NTFS volume were passed over for
    // the next one (the raw table, then the change journal), in order.
    // Written by the worker before it publishes, read like the results.
    std::vector<std::string> scanFallbackReasons;

    // What the Overview scans and whose storage figures it shows: one of
    // `scanVolumes` (listed afresh whenever the list is opened), or, when
    // `chosenVolume` equals their count, the folder the user typed.
    // `folderError` says why that folder cannot be scanned, empty when it
    // was not refused. `storagePath` is the volume or folder the storage
    // figures were sampled for. Interface thread only.
    std::vector<ListedVolume> scanVolumes;
    std::size_t chosenVolume = 0;
    std::string chosenFolder;
    std::string folderError;
    std::string storagePath;
    // Volumes are asked off the interface thread, where a mount that does
    // not answer cannot stop a frame: the list being gathered, and the
    // storage sample asked for `storagePath` at `storageAskedAt`.
    PendingCall<std::vector<ListedVolume>> volumeListing;
    PendingCall<std::optional<VolumeSpace>> storageQuery;
    std::chrono::steady_clock::time_point storageAskedAt{};

    // The folder shown as the map's root, as the names leading to it from
    // the scan root (empty: the scan root). Names rather than a pointer, so
    // nothing of a released tree can be reached through it; re-resolved in
    // every frame and cleared with the results.
    std::vector<std::string> mapZoomPath;
    // The map chose `selectedFolder`: the Folders tab opens the way to it
    // the next time it is drawn.
    bool revealSelectionInTree = false;
    TrashPrompt trashPrompt;

    // The scan history. `historyFile` names the database, set before any
    // scan; empty (the default, as in tests that do not ask for one) keeps
    // no history. `scanGeneration` grows each time results are cleared, so
    // that a comparison made for an earlier tree is never shown with a
    // later one.
    std::string historyFile;
    // Named by the user rather than the usual place: never set aside when
    // it cannot be read, only refused.
    bool historyFileNamed = false;
    std::atomic<std::uint64_t> scanGeneration{0};
    // What the keeper reported: the last saved scan of the shown tree's
    // root and one line about saving it, each answered only for the
    // generation asked (ShownPreviousScan, HistoryStatusLine).
    HistoryInbox historyInbox;
    // The "Grew most" list of the selected folder, kept between frames by
    // the Folders tab; interface thread only.
    std::unique_ptr<GrewMostCache> grewMostCache;
    // Last, so it is destroyed first: it finishes its saving while
    // everything it writes into still exists.
    std::unique_ptr<HistoryKeeper> historyKeeper;
};

// The comparison for the published tree, or null when there is none; for
// the interface thread, in a frame in which the results may be read.
std::shared_ptr<const PreviousScan> ShownPreviousScan(AppState& app);

// The line about the last scan's history ("History not saved: ..."), empty
// when there is nothing to say.
std::string HistoryStatusLine(AppState& app);

// Hands a finished scan's snapshot to the state's keeper, when the state
// keeps a history (`historyFile` set); the comparison is offered for the
// scan published as `generation`.
void SubmitScanToHistory(AppState& app, ScanSnapshot snapshot, std::uint64_t generation);

// A byte count as a short text with 1024-based units ("1.00 GB", "1.0 MB",
// "1 KB", "12 B").
std::string FormatSize(std::uint64_t bytes);
