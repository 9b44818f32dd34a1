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

void ScanProgress::Clear()
{
    filesScanned = 0;
    skippedEntries = 0;
    repeatedNamesLeftOut = 0;
    usedMftScan = false;
    SetStatus({});
}
