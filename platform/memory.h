#pragma once
// Physical memory figures and the trimming of processes' resident pages, for
// the Ram tab. One implementation per system; the /proc text parsers are
// plain functions shared by all, so they can be checked on fixture text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct MemoryStatus {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
    std::uint32_t loadPercent = 0;  // 0 to 100
    // The swap space set up, used or not; empty where the system does not
    // say. Without any, only pages read from files can leave memory.
    std::optional<std::uint64_t> swapTotalBytes;
};

// The machine's figures now, or nothing when the system does not give them.
std::optional<MemoryStatus> QueryMemoryStatus();

// The running processes as the trim sees them. The system's list is the real
// one; tests put a double in its place so no real process is touched.
class ProcessList {
public:
    virtual ~ProcessList() = default;

    // Fills `ids` with the identifiers of running processes in the system's
    // order, at most ids.size() of them, and gives how many it wrote, or
    // nothing when the list cannot be had.
    virtual std::optional<std::size_t> Enumerate(std::span<std::uint32_t> ids) = 0;

    // Asks one process to give up its resident pages. Gives 0 when the request
    // was made, else the system's error number for the step that failed.
    virtual int Trim(std::uint32_t id) = 0;
};

ProcessList& SystemProcessList();

// Total and available memory from the text of /proc/meminfo ("MemTotal" and
// "MemAvailable", in kB); the load is the whole percentage of the total that
// is not available. Nothing when either line is missing or the total is 0.
// The swap total ("SwapTotal") where the text has it.
std::optional<MemoryStatus> ParseMeminfo(std::string_view text);

// A process identifier from a /proc entry name: decimal digits only, no sign,
// within 32 bits.
std::optional<std::uint32_t> ParseProcessId(std::string_view name);

struct AddressRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // one past the last byte
};

// The mapped ranges listed in the text of /proc/PID/maps, in order. Lines that
// do not parse are left out, and so is the vsyscall page, which lies outside
// the process's own address space.
std::vector<AddressRange> ParseMappedRanges(std::string_view mapsText);

// The most one paging request may cover in all: the kernel cuts a longer
// request short (MAX_RW_COUNT, INT_MAX rounded down to a page).
inline constexpr std::uint64_t kMaxAdviceBytesPerCall = 2147479552;

// The ranges grouped into calls of at most `maxRanges` ranges and `maxBytes`
// bytes each, in order; a range longer than `maxBytes` is cut into pieces.
// `maxBytes` is a whole number of pages, so every piece starts on a page.
std::vector<std::vector<AddressRange>> PlanAdviceCalls(const std::vector<AddressRange>& ranges, std::size_t maxRanges,
                                                       std::uint64_t maxBytes);
