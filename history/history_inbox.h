#pragma once
// The receiving end of the keeper's reports: holds the last earlier scan
// and the last status line it was told of, each with the scan they were
// reported for, and answers only for the scan it is asked about, so that
// what was found for an earlier tree is never shown with a later one.
// Reports arrive on the keeper's thread; any thread may ask.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "history/history_report.h"

class HistoryInbox {
public:
    // A report for a scan older than what is already held is dropped: it
    // can no longer be shown.
    void Receive(HistoryReport report);
    // The earlier scan to compare scan `generation` with; null when none
    // was reported for it.
    std::shared_ptr<const PreviousScan> Previous(std::uint64_t generation) const;
    // The line about saving scan `generation` ("History not saved: ..."),
    // empty when all went well or nothing was reported for it.
    std::string Status(std::uint64_t generation) const;
    // Whether scan `generation` was saved; NotAsked until its status came.
    HistorySaving Saving(std::uint64_t generation) const;

private:
    mutable std::mutex mutex_;
    std::uint64_t previousGeneration_ = 0;
    std::shared_ptr<const PreviousScan> previous_;
    std::uint64_t statusGeneration_ = 0;
    std::string status_;
    HistorySaving saving_ = HistorySaving::NotAsked;
};
