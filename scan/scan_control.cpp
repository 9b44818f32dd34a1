#include "scan/scan_control.h"

#include <system_error>
#include <utility>

#include "ntfs/mft_enum.h"
#include "ntfs/mft_scan.h"
#include "scan/directory_walk.h"

void StartScan(AppState& app, const std::string& rootPath, ScanProbe probe)
{
    if (app.isScanning) {
        return;
    }
    ResetScanResults(app);
    // Set before the thread exists, so the very next frame shows the scan.
    app.isScanning = true;
    try {
        app.scanThread = std::thread([&app, rootPath, probe = std::move(probe)] { RunScanWorker(app, rootPath, probe); });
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
    for (auto& [key, stats] : app.categories) {
        stats.totalBytes = 0;
        stats.fileCount = 0;
    }
    app.largeFiles.clear();
    app.rootFolder.reset();
    // The selection pointed into the tree just released.
    app.selectedFolder = nullptr;
    app.filesScanned = 0;
    app.usedMftScan = false;
    app.skippedEntries = 0;
    app.scanRootError.clear();
    std::lock_guard lock(app.statusMutex);
    app.statusText.clear();
}
