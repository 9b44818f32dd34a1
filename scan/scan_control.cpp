#include "scan/scan_control.h"

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "ntfs/mft_enum.h"
#include "ntfs/mft_scan.h"
#include "platform/volume_reader.h"
#include "history/history_comparison.h"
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
    app.mapZoomPath.clear();
    app.revealSelectionInTree = false;
    app.trashPrompt = {};
    app.filesScanned = 0;
    app.usedMftScan = false;
    app.skippedEntries = 0;
    app.repeatedNamesLeftOut = 0;
    app.scanRootError.clear();
    app.scanFallbackReasons.clear();
    app.grewMostCache.reset();
    // The comparison and the history line belong to the results just
    // taken away: nothing reported for them is shown from here on.
    app.scanGeneration.fetch_add(1);
    std::lock_guard lock(app.statusMutex);
    app.statusText.clear();
    return retired;
}

} // namespace

template <typename Body>
void StartWorker(AppState& app, Body body)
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
            std::thread([body = std::move(body), retired = std::move(retired)]() mutable {
                retired = {};
                body();
            });
    } catch (const std::system_error&) {
        // No worker will ever clear the flag: stay idle rather than show a
        // scan that never ends.
        app.isScanning = false;
    }
}

void StartScan(AppState& app, const std::string& rootPath, ScanProbe probe)
{
    StartWorker(app, [&app, rootPath, probe = std::move(probe)] { RunScanWorker(app, rootPath, probe); });
}

void StartVolumeScan(AppState& app, const std::string& devicePath, ScanProbe probe)
{
    StartWorker(app, [&app, devicePath, probe = std::move(probe)] {
        std::string reason;
        auto volume = OpenVolumeReader(devicePath, reason);
        if (volume != nullptr && RunRawMftScan(app, devicePath, *volume, &probe, reason)) {
            return;
        }
        ScanResults nothing = BeginScanResults(app, devicePath);
        nothing.rootError = reason;
        PublishScanResults(app, std::move(nothing), reason, &probe);
    });
}

void RunScanWorker(AppState& app, std::string rootPath, const ScanProbe& probe)
{
    // The raw table first, where the root is a whole NTFS volume we may
    // read; a failure there falls through, with its reason kept.
    std::string devicePath;
    std::string reason;
    if (RawVolumeForRoot(rootPath, devicePath, reason)) {
        auto volume = OpenVolumeReader(devicePath, reason);
        if (volume != nullptr && RunRawMftScan(app, rootPath, *volume, &probe, reason)) {
            return;
        }
    }
    if (!reason.empty()) {
        app.scanFallbackReasons.push_back(reason);
    }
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

bool StopScanWithin(AppState& app, std::chrono::steady_clock::time_point deadline)
{
    app.stopRequested = true;
    if (app.scanThread.joinable()) {
        // Clearing isScanning is the worker's last write: once it reads
        // false, the join returns at once.
        while (app.isScanning && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (app.isScanning) {
            return false;
        }
        app.scanThread.join();
    }
    app.stopRequested = false;
    return true;
}

void SettleStoppedScan(AppState& app)
{
    if (app.stopRequested && !app.isScanning && app.scanThread.joinable()) {
        app.scanThread.join();
        app.stopRequested = false;
    }
}

void ResetScanResults(AppState& app)
{
    StopScan(app);
    ClearResults(app);
}
