#include "scan/scan_control.h"

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "ntfs/mft_enum.h"
#include "ntfs/mft_scan.h"
#include "scan/history.h"
#include "scan/directory_walk.h"

namespace {

// The last scan's tree and list, taken off AppState but not yet freed.
struct RetiredResults {
    std::shared_ptr<FolderNode> tree;
    std::vector<LargeFileEntry> largeFiles;
};

RetiredResults ClearResults(AppState& app)
{
    RetiredResults retired{std::move(app.rootFolder), std::move(app.largeFiles)};
    app.largeFiles.clear();  // a moved-from vector is only promised to be valid
    for (auto& [key, stats] : app.categories) {
        stats.totalBytes = 0;
        stats.fileCount = 0;
    }
    // The selection pointed into the tree just taken away.
    app.selectedFolder = nullptr;
    app.filesScanned = 0;
    app.usedMftScan = false;
    app.skippedEntries = 0;
    app.repeatedNamesLeftOut = 0;
    app.scanRootError.clear();
    app.grewMostCache.reset();
    {
        // The comparison and the history line belong to the results just
        // taken away.
        std::lock_guard history(app.historyMutex);
        app.scanGeneration.fetch_add(1);
        app.previousScan.reset();
        app.historyStatus.clear();
    }
    std::lock_guard lock(app.statusMutex);
    app.statusText.clear();
    return retired;
}

} // namespace

void StartScan(AppState& app, const std::string& rootPath, ScanProbe probe)
{
    if (app.isScanning) {
        return;
    }
    StopScan(app);
    // Freeing a whole drive's tree takes tens of milliseconds: the new
    // worker does it before it starts, so no frame waits for it.
    RetiredResults retired = ClearResults(app);
    // Set before the thread exists, so the very next frame shows the scan.
    app.isScanning = true;
    try {
        app.scanThread =
            std::thread([&app, rootPath, probe = std::move(probe), retired = std::move(retired)]() mutable {
                retired = {};
                RunScanWorker(app, rootPath, probe);
            });
    } catch (const std::system_error&) {
        // No worker will ever clear the flag: stay idle rather than show a
        // scan that never ends.
        app.isScanning = false;
    }
}

void RunScanWorker(AppState& app, std::string rootPath, const ScanProbe& probe)
{
    if (IsNtfsVolume(rootPath)) {
        auto volume = OpenSystemVolumeAccess();
        RunMftScan(app, rootPath, *volume, QueryFileSizeByPath, &probe);
    } else {
        RunDirectoryScan(app, rootPath, &probe);
    }
}

void StopScan(AppState& app)
{
    app.stopRequested = true;
    if (app.scanThread.joinable()) {
        app.scanThread.join();
    }
    // Cleared only after the join, so no worker can miss the request and no
    // later scan starts with it raised.
    app.stopRequested = false;
}

void ResetScanResults(AppState& app)
{
    StopScan(app);
    ClearResults(app);
}
