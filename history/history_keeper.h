#pragma once
// Runs the saving of finished scans on a thread of its own, one scan after
// the other in the order they finished, so a scan never waits for the
// database and the interface never does either. What it finds (the earlier
// scan to compare with, how saving went) is told through a callback, never
// written into anybody's state.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <thread>

#include "history/history_report.h"
#include "history/history_snapshot.h"

class HistoryKeeper {
public:
    // `sink` hears every report, until the keeper is destroyed.
    explicit HistoryKeeper(HistoryReportSink sink) : sink_(std::move(sink)) {}
    // Saves what is still waiting, then joins the thread.
    ~HistoryKeeper();
    HistoryKeeper(const HistoryKeeper&) = delete;
    HistoryKeeper& operator=(const HistoryKeeper&) = delete;

    // Loads the last scan of the snapshot's root from `file`, reports it
    // for scan `generation`, then saves the snapshot and reports how that
    // went. `namedByUser`: the file is the user's choice, never set aside.
    void Submit(std::string file, ScanSnapshot snapshot, std::uint64_t generation, bool namedByUser = false);
    // Returns when everything submitted so far has been dealt with.
    void WaitUntilIdle();
    // Whether a submitted scan is still being compared or saved: its report
    // is still to come.
    bool Busy();

private:
    struct Job {
        std::string file;
        ScanSnapshot snapshot;
        std::uint64_t generation = 0;
        bool namedByUser = false;
    };
    void Run();
    void Record(const Job& job);
    void Report(HistoryReport report) const;

    const HistoryReportSink sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool closing_ = false;
    std::thread thread_;
};
