#include "history/history_keeper.h"

#include <memory>
#include <system_error>
#include <utility>

#include "history/history_comparison.h"
#include "history/history_store.h"

HistoryKeeper::~HistoryKeeper()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HistoryKeeper::Submit(std::string file, ScanSnapshot snapshot, std::uint64_t generation, bool namedByUser)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(file), std::move(snapshot), generation, namedByUser});
        if (thread_.joinable()) {
            changed_.notify_all();
            return;
        }
        try {
            thread_ = std::thread([this] { Run(); });
            changed_.notify_all();
            return;
        } catch (const std::system_error&) {
            // Without a thread of its own the scan is not saved; the
            // results are shown all the same.
            jobs_.clear();
        }
    }
    HistoryReport report;
    report.generation = generation;
    report.hasStatus = true;
    report.status = "History not saved: no thread could be started to save it";
    report.saving = HistorySaving::NotSaved;
    Report(std::move(report));
}

void HistoryKeeper::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

bool HistoryKeeper::Busy()
{
    std::lock_guard lock(mutex_);
    return !jobs_.empty() || busy_;
}

void HistoryKeeper::Run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        // Closing still saves what has finished: nothing is lost by quitting
        // right after a scan.
        if (jobs_.empty()) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        Record(job);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void HistoryKeeper::Record(const Job& job)
{
    // The earlier scan is told as soon as it is loaded, before saving,
    // which may take a while or fail.
    bool offered = false;
    const auto offer = [&](std::unique_ptr<PreviousScan> previous) {
        if (!previous) {
            return;
        }
        previous->generation = job.generation;
        offered = true;
        HistoryReport report;
        report.generation = job.generation;
        report.hasPrevious = true;
        report.previous = std::move(previous);
        Report(std::move(report));
    };
    const HistoryOutcome outcome =
        RecordScan(job.file, job.snapshot, offer,
                   job.namedByUser ? HistoryFileOrigin::NamedByUser : HistoryFileOrigin::UsualPlace);
    HistoryReport report;
    report.generation = job.generation;
    // No earlier scan was loaded: there is none to compare with.
    report.hasPrevious = !offered;
    report.hasStatus = true;
    report.saving = outcome.problem.empty() ? HistorySaving::Saved : HistorySaving::NotSaved;
    if (!outcome.problem.empty()) {
        report.status = "History not saved: " + outcome.problem;
    } else {
        report.status = outcome.notice;
    }
    Report(std::move(report));
}

void HistoryKeeper::Report(HistoryReport report) const
{
    if (sink_) {
        sink_(std::move(report));
    }
}
