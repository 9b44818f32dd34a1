#pragma once
// The raw table's scanner run on the calling thread: published into the
// session when it counted, or, when the table cannot be read, false with the
// reason and the session left as it was, for another scanner to go on.

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "ntfs/mft_scan.h"
#include "tests/support/published_results.h"
#include "views/app_state.h"

inline bool RunRawMftScan(AppState& app, const std::string& rootPath, VolumeReader& volume, const ScanProbe* probe,
                          std::string& reason)
{
    const std::atomic<bool> neverStopped{false};
    ScanOutcome outcome = ScanRawTable(rootPath, volume, ScanContext{neverStopped, app.session.Progress(), probe});
    if (outcome.end == ScanEnd::CouldNotRun) {
        reason = outcome.reason;
        return false;
    }
    std::vector<ScanAttempt> counted;
    counted.push_back({ScannerKind::RawTable, [&](const ScanContext&) { return std::move(outcome); }});
    app.session.RunHere(std::move(counted), probe);
    return true;
}
