#pragma once
// The interface's state: the scan session it shows, what the views remember
// between frames, and the storage figures of the chosen scan target.
// Interface thread only; the session says which of its parts other threads
// touch.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pending_call.h"
#include "platform/trash.h"
#include "platform/volume_list.h"
#include "history/history_comparison.h"
#include "history/history_keeper.h"
#include "scan/model.h"
#include "scan/results_refresh.h"
#include "scan/results_removal.h"
#include "session/scan_session.h"
#include "views/file_manager_attempt.h"
#include "views/large_file_list.h"
#include "views/folder_table.h"

// A Move to Trash (or Recycle Bin) waiting for the user's answer: the item
// named in the confirmation, what was found out about it when the
// confirmation opened, and why the last attempt failed.
struct MapLayoutCache;

struct TrashPrompt {
    bool requested = false;  // open the confirmation in the next frame
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t diskBytes = 0;  // the space it takes on the disk; shown where it differs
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

// The Large Files tab's rows as last gathered, for the size basis and the
// results edit they were gathered for, and how they are sorted.
struct LargeFilesView {
    bool gathered = false;
    SizeBasis basis = SizeBasis::Apparent;
    std::uint64_t resultsEdits = 0;
    LargeFileList list;
    LargeFileColumn column = LargeFileColumn::Size;
    bool ascending = false;
};

// What the views remember about one set of published results, and which
// set (the session's generation) that was. Whatever was made for other
// results is dropped before it is used: at the start of every frame and as
// each tab starts drawing.
struct ViewState {
    std::uint64_t generation = 0;
    // The folder chosen in the Folders tab or on the map; it points into the
    // published tree.
    FolderNode* selectedFolder = nullptr;
    // The folder shown as the map's root, as the names leading to it from
    // the scan root (empty: the scan root). Names rather than a pointer, so
    // nothing of a released tree can be reached through it; re-resolved in
    // every frame.
    std::vector<std::string> mapZoomPath;
    // The map chose `selectedFolder`: the Folders tab opens the way to it
    // the next time it is drawn.
    bool revealSelectionInTree = false;
    TrashPrompt trashPrompt;
    // The "Grew most" list of the selected folder, kept between frames by
    // the Folders tab.
    std::unique_ptr<GrewMostCache> grewMostCache;
    // Counts the edits made to these results after they were published (a
    // move to the Trash, a folder walked again): whatever a view built from
    // them is rebuilt when this moves on.
    std::uint64_t resultsEdits = 0;
    LargeFilesView largeFiles;
    // The Folders tab's table: its rows, sort, open folders and chosen file.
    FolderTableState folderTable;
    // The folder map's tiles and picture (views/folder_map.h).
    std::shared_ptr<MapLayoutCache> mapCache;
    // The last request to show an item in the file manager, whose failure
    // the Folders and Large Files tabs show.
    FileManagerAttempt fileManager;
};

struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // First, so it is destroyed last: the history keeper below reports into
    // it.
    ScanSession session;

    float diskTotalGb = 0.0f;
    float diskFreeGb = 0.0f;
    float diskUsedGb = 0.0f;
    float diskUsedPercent = 0.0f;
    int activeTab = 0;
    std::chrono::steady_clock::time_point lastStorageSample{};
    bool storageSampled = false;
    bool openCleanupConfirm = false;

    // What the Overview scans and whose storage figures it shows: one of
    // `scanVolumes` (listed afresh whenever the list is opened), or, when
    // `chosenVolume` equals their count, the folder the user typed.
    // `folderError` says why that folder cannot be scanned, empty when it
    // was not refused. `storagePath` is the volume or folder the storage
    // figures were sampled for.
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

    ViewState view;

    // Which size every figure shows ("Size | On disk"); the user's choice,
    // kept between runs.
    SizeBasis sizeBasis = SizeBasis::Apparent;

    // Saves finished scans on a thread of its own, for the session. Last,
    // so it is destroyed first: it finishes its saving while everything it
    // reports into still exists.
    std::unique_ptr<HistoryKeeper> historyKeeper;
};

// Drops the view state made for other results than the session's current
// ones. Before any use of `app.view`.
void DropStaleViewState(AppState& app);

// The view state, made for the results shown now.
ViewState& CurrentView(AppState& app);

// The published results and the selection in them, for the changes carried
// into them after Move to Trash or a Cleanup; nothing happens while a scan
// runs. Forgets the "Grew most" list where folders were replaced.
bool RefreshFolderInResults(AppState& app, const std::string& path);
void RefreshFoldersInResults(AppState& app, const std::vector<std::string>& paths);
void UpdateResultsAfterTrash(AppState& app, const TrashedItem& item);
bool RemoveFileFromResults(AppState& app, const std::string& path, std::uint64_t size);
bool RemoveFolderFromResults(AppState& app, FolderNode& folder);
