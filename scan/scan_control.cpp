#include "scan/scan_control.h"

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
    std::lock_guard lock(app.statusMutex);
    app.statusText.clear();
}
