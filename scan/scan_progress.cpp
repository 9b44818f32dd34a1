/*
 * Guards the status text with a mutex, while the counters and the clock's start are separate
 * atomics, so a reader during Clear may see some figures reset and others not yet.
 */
#include "scan/scan_progress.h"

#include <utility>

void ScanProgress::SetStatus(std::string text)
{
    std::lock_guard lock(statusMutex_);
    statusText_ = std::move(text);
}

std::string ScanProgress::Status() const
{
    std::lock_guard lock(statusMutex_);
    return statusText_;
}

void ScanProgress::Clear(std::chrono::steady_clock::time_point now)
{
    startedAt_ = now.time_since_epoch().count();
    filesScanned = 0;
    bytesScanned = 0;
    skippedEntries = 0;
    repeatedNamesLeftOut = 0;
    usedMftScan = false;
    SetStatus({});
}

std::chrono::steady_clock::duration ScanProgress::Elapsed(std::chrono::steady_clock::time_point now) const
{
    const std::chrono::steady_clock::duration elapsed =
        now.time_since_epoch() - std::chrono::steady_clock::duration(startedAt_.load());
    // A `now` taken before another thread's Clear gives a negative difference, which becomes zero.
    return elapsed.count() > 0 ? elapsed : std::chrono::steady_clock::duration::zero();
}
