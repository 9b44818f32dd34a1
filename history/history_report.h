#pragma once
// What the history's keeper tells about a scan it was handed: the earlier
// scan to compare it with, and how saving it went. Kept apart from the
// keeper so that whoever receives reports needs nothing of the scan model.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct PreviousScan;

// What became of a scan handed to the history, as the command-line tool's
// exit code tells it.
enum class HistorySaving {
    NotAsked,  // nothing reported yet for that scan
    Saved,
    NotSaved,  // the status line says why
};

struct HistoryReport {
    std::uint64_t generation = 0;                    // the published scan it belongs to
    bool hasPrevious = false;                        // `previous` is meant (it may still be null: none saved)
    std::shared_ptr<const PreviousScan> previous;
    bool hasStatus = false;                          // `status` is meant
    std::string status;                              // "History not saved: ..." etc.; empty when all went well
    HistorySaving saving = HistorySaving::NotAsked;  // meant with `status`
};

// Called on the keeper's own thread (or on the submitting one when no
// thread could be started), never while the keeper holds a lock.
using HistoryReportSink = std::function<void(HistoryReport)>;
