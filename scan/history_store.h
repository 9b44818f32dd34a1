#pragma once
// The history database: one SQLite file holding, per scan root, the folder
// and category totals of its last scans. Opened only by the thread that
// saves (HistoryKeeper) or by a caller that waits for it, never while a
// lock of the application is held.
//
// A file it cannot read is never overwritten: a damaged one is renamed
// beside the new one, and one written by a newer version of the program is
// left exactly as it is.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "scan/history.h"

struct HistoryOutcome {
    std::string problem;  // why the scan was not saved; empty when it was
    std::string notice;   // what the user should know although it was saved
};

// Opens `file` (creating it and its folder when missing), loads the last
// saved scan of the snapshot's root and hands it to `onPrevious` (only when
// there is one), then saves the snapshot in one transaction, which also
// deletes that root's scans beyond the newest kHistoryScansKept.
HistoryOutcome RecordScan(const std::string& file, const ScanSnapshot& snapshot,
                          const std::function<void(std::unique_ptr<PreviousScan>)>& onPrevious);

// The last saved scan of `root` (a HistoryRootKey), or null when there is
// none; `problem` (when given) says why the file could not be read. Changes
// nothing on disk.
std::unique_ptr<PreviousScan> LoadLatestScan(const std::string& file, const std::string& root,
                                             std::string* problem = nullptr);
