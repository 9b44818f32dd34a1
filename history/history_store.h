#pragma once
// The history database: one SQLite file holding, per scan root, the folder
// and category totals of its last scans. Opened only by the thread that
// saves (HistoryKeeper) or by a caller that waits for it, never while a
// lock of the application is held.
//
// Only a file that is a history of ours is ever written: the database
// carries an application id of its own, and what a file is gets judged,
// reading only, before anything is written to it. A file in the usual place
// that is damaged is renamed beside the new one; every other file that is
// not a usable history (a file named by the user, another program's
// database, one written by a newer version of the program) is left exactly
// as it is.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "history/history_comparison.h"
#include "history/history_snapshot.h"

inline constexpr int kHistoryScansKept = 10;      // per scan root; older ones are deleted

struct HistoryOutcome {
    std::string problem;  // why the scan was not saved; empty when it was
    std::string notice;   // what the user should know although it was saved
};

// Where the history file came from: the program's usual place, or a name
// the user gave, which is never set aside or replaced.
enum class HistoryFileOrigin : std::uint8_t { UsualPlace, NamedByUser };

// Opens `file` (creating it and its folder when missing), loads the last
// saved scan of the snapshot's root and hands it to `onPrevious` (only when
// there is one; also when saving then fails), then saves the snapshot in
// one transaction, which also deletes that root's scans beyond the newest
// kHistoryScansKept.
HistoryOutcome RecordScan(const std::string& file, const ScanSnapshot& snapshot,
                          const std::function<void(std::unique_ptr<PreviousScan>)>& onPrevious,
                          HistoryFileOrigin origin = HistoryFileOrigin::UsualPlace);

// Why `file`, named by the user, cannot be used as the history, told
// without touching it: it is not a file, not a database, or another
// program's database. Empty when it may be used (missing, zero bytes, or a
// history of ours; damage inside one of ours shows only when it is read).
std::string NamedHistoryFileProblem(const std::string& file);

// The last saved scan of `root` (a HistoryRootKey), or null when there is
// none; `problem` (when given) says why the file could not be read. Changes
// nothing on disk.
std::unique_ptr<PreviousScan> LoadLatestScan(const std::string& file, const std::string& root,
                                             std::string* problem = nullptr);
