#include "platform/memory.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/file_descriptor_posix.h"

// Older C library headers know neither the advice nor the two calls by name;
// the kernel numbers are fixed.
#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif
#ifndef IOV_MAX
#define IOV_MAX 1024
#endif

namespace {

constexpr std::size_t kMaxRangesPerCall = IOV_MAX;

// Files under /proc report a size of 0, so they are read until the end.
// Gives 0, or the error number of the failed step.
int ReadWholeFile(const std::string& path, std::string& text)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        return errno;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Errors that concern the whole process rather than one range: asking again
// for the next range would only be refused again.
bool RefusesWholeProcess(int error)
{
    return error == EPERM || error == ENOSYS || error == ESRCH || error == EBADF || error == EFAULT;
}

// Advises every range, in calls the kernel takes whole: at most IOV_MAX
// ranges and its per-call byte cap each, longer ranges cut into pieces. A
// call stops at the first range the kernel refuses (unmapped since the
// listing, or locked or device memory, which cannot be paged out) and reports
// the bytes of the ranges before it; that range is stepped over and the rest
// are sent again. Gives 0 when at least one range was accepted.
int PageOutRanges(int pidfd, const std::vector<AddressRange>& ranges)
{
    bool anyAccepted = false;
    int firstError = 0;
    for (const std::vector<AddressRange>& call : PlanAdviceCalls(ranges, kMaxRangesPerCall, kMaxAdviceBytesPerCall)) {
        std::vector<iovec> vectors;
        vectors.reserve(call.size());
        for (const AddressRange& range : call) {
            vectors.push_back(iovec{reinterpret_cast<void*>(static_cast<std::uintptr_t>(range.start)),
                                    static_cast<std::size_t>(range.end - range.start)});
        }
        std::size_t next = 0;
        while (next < vectors.size()) {
            const std::size_t batch = vectors.size() - next;
            const long advised =
                ::syscall(SYS_process_madvise, pidfd, vectors.data() + next, batch, MADV_PAGEOUT, 0u);
            if (advised < 0) {
                const int error = errno;
                if (RefusesWholeProcess(error)) {
                    return error;
                }
                if (firstError == 0) {
                    firstError = error;
                }
                ++next;  // the first range of the batch was refused
                continue;
            }
            auto remaining = static_cast<std::size_t>(advised);
            std::size_t done = 0;
            while (done < batch && remaining >= vectors[next + done].iov_len) {
                remaining -= vectors[next + done].iov_len;
                ++done;
            }
            anyAccepted = anyAccepted || done > 0;
            next += done;
            if (done < batch) {
                ++next;  // the range the call stopped at
            }
        }
    }
    return anyAccepted ? 0 : firstError;
}

class ProcProcessList final : public ProcessList {
public:
    std::optional<std::size_t> Enumerate(std::span<std::uint32_t> ids) override
    {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            return std::nullopt;
        }
        std::size_t count = 0;
        while (count < ids.size()) {
            const dirent* entry = ::readdir(proc);
            if (entry == nullptr) {
                break;
            }
            if (const std::optional<std::uint32_t> id = ParseProcessId(entry->d_name)) {
                ids[count++] = *id;
            }
        }
        ::closedir(proc);
        return count;
    }

    // The process is pinned by a pidfd before its map is read, so a process
    // that ends meanwhile and whose number is reused is never advised in its
    // place: the calls on the pidfd then fail with ESRCH.
    int Trim(std::uint32_t id) override
    {
        const FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0u)));
        if (pidfd.Get() < 0) {
            return errno;
        }
        std::string maps;
        if (const int error = ReadWholeFile("/proc/" + std::to_string(id) + "/maps", maps); error != 0) {
            return error;
        }
        const std::vector<AddressRange> ranges = ParseMappedRanges(maps);
        if (ranges.empty()) {
            return 0;  // a kernel thread, or a process that has just ended
        }
        return PageOutRanges(pidfd.Get(), ranges);
    }
};

} // namespace

std::optional<MemoryStatus> QueryMemoryStatus()
{
    std::string text;
    if (ReadWholeFile("/proc/meminfo", text) != 0) {
        return std::nullopt;
    }
    return ParseMeminfo(text);
}

ProcessList& SystemProcessList()
{
    static ProcProcessList list;
    return list;
}
