/*
 * Reads physical memory figures and trims working sets through Win32 calls. Callers get one shared
 * list from SystemProcessList, fill a span of ids with Enumerate and hand them to Trim one at a
 * time. The list object has no fields, and each process handle lives only within one Trim call.
 */
#include "platform/memory.h"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Version 2 names the process-status calls as kernel32 exports (K32...), so
// no extra library is linked.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <windows.h>
#include <psapi.h>

namespace {

constexpr DWORD kTrimAccess = PROCESS_QUERY_INFORMATION | PROCESS_SET_QUOTA;
static_assert(kTrimAccess == 0x0500);
static_assert(sizeof(MEMORYSTATUSEX) == 64);
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

constexpr std::size_t kMaxIds = 1024;

class WindowsProcessList final : public ProcessList {
public:
    std::optional<std::size_t> Enumerate(std::span<std::uint32_t> ids) override
    {
        DWORD found[kMaxIds];
        // Caps the result at 1024 ids however long the span is. A span of 10 passes 40 bytes, and
        // 40 bytes written give a count of 10.
        const std::size_t capacity = std::min(ids.size(), kMaxIds);
        DWORD bytesWritten = 0;
        if (!::K32EnumProcesses(found, static_cast<DWORD>(capacity * sizeof(DWORD)), &bytesWritten)) {
            return std::nullopt;
        }
        const std::size_t count = std::min<std::size_t>(bytesWritten / sizeof(DWORD), capacity);
        std::copy(found, found + count, ids.begin());
        return count;
    }

    int Trim(std::uint32_t id) override
    {
        HANDLE process = ::OpenProcess(kTrimAccess, FALSE, id);
        if (process == nullptr) {
            return static_cast<int>(::GetLastError());
        }
        ::K32EmptyWorkingSet(process);  // nothing is reported either way
        ::CloseHandle(process);
        return 0;
    }
};

} // namespace

std::optional<MemoryStatus> QueryMemoryStatus()
{
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the size is set before the call.
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    // swapTotalBytes is left empty, which callers must read as unknown rather than as zero swap.
    MemoryStatus figures;
    figures.totalBytes = status.ullTotalPhys;
    figures.availableBytes = status.ullAvailPhys;
    figures.loadPercent = status.dwMemoryLoad;
    return figures;
}

ProcessList& SystemProcessList()
{
    static WindowsProcessList list;
    return list;
}
