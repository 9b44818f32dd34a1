#include "history/history_inbox.h"

#include <utility>

void HistoryInbox::Receive(HistoryReport report)
{
    // What is replaced is let go of after the lock: a large earlier scan
    // takes a while to free, and the interface may be asking meanwhile.
    std::shared_ptr<const PreviousScan> replaced;
    std::lock_guard lock(mutex_);
    if (report.hasPrevious && report.generation >= previousGeneration_) {
        replaced = std::exchange(previous_, std::move(report.previous));
        previousGeneration_ = report.generation;
    }
    if (report.hasStatus && report.generation >= statusGeneration_) {
        status_ = std::move(report.status);
        saving_ = report.saving;
        statusGeneration_ = report.generation;
    }
}

std::shared_ptr<const PreviousScan> HistoryInbox::Previous(std::uint64_t generation) const
{
    std::lock_guard lock(mutex_);
    return previousGeneration_ == generation ? previous_ : nullptr;
}

std::string HistoryInbox::Status(std::uint64_t generation) const
{
    std::lock_guard lock(mutex_);
    return statusGeneration_ == generation ? status_ : std::string();
}

HistorySaving HistoryInbox::Saving(std::uint64_t generation) const
{
    std::lock_guard lock(mutex_);
    return statusGeneration_ == generation ? saving_ : HistorySaving::NotAsked;
}
