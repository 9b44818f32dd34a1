#pragma once
// The arithmetic behind the Ram tab (figures, gauge easing, colour and
// height), kept out of the drawing so it can be checked alone, and the walk
// over the processes that the "Clean Ram" button runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/memory.h"

inline constexpr float kLoadEasing = 0.03f;
inline constexpr float kHighLoadPercent = 85.0f;
inline constexpr float kGaugeWidth = 60.0f;
inline constexpr float kGaugeHeight = 160.0f;
inline constexpr std::uint32_t kGaugeBackgroundColor = 0xFF282828;  // packed ABGR
inline constexpr std::uint32_t kGaugeHighLoadColor = 0xFF3232DC;
inline constexpr std::uint32_t kGaugeLoadColor = 0xFFFF901E;
inline constexpr std::uint32_t kGaugeFrameColor = 0xFFC8C8C8;
inline constexpr std::size_t kMaxTrimmedProcesses = 1024;

// Whole gibibytes, each rounded down before the subtraction, so 15.9 GiB
// total and 7.6 GiB free read 15, 8 used and 7. All zero without a status.
struct RamFigures {
    std::uint64_t totalGb = 0;
    std::uint64_t usedGb = 0;
    std::uint64_t freeGb = 0;
    std::uint32_t loadPercent = 0;
};

RamFigures ComputeRamFigures(const std::optional<MemoryStatus>& status);

// One frame's step of the gauge towards the current load.
float EaseMemoryLoad(float smoothedLoad, std::uint32_t loadPercent);

// Red above 85 percent, blue up to and including 85.
std::uint32_t GaugeLevelColor(float smoothedLoad);

// The filled part of the 160-pixel gauge.
float GaugeFillHeight(float smoothedLoad);

// Asks each of the first 1,024 processes the list reports to give up its
// resident pages, skipping identifier 0 and whatever cannot be opened or is
// refused. Gives how many were trimmed, or nothing when the list could not
// be had. Runs on the Ram tab's worker; the list is used by one thread at a
// time.
std::optional<std::size_t> TrimAllWorkingSets(ProcessList& processes);
std::optional<std::size_t> TrimAllWorkingSets();

using MemoryStatusSource = std::function<std::optional<MemoryStatus>()>;

// What one press of "Clean Ram" did: the count, and the memory status just
// before and just after the trim.
struct RamTrimReport {
    std::optional<std::size_t> trimmed;
    std::optional<MemoryStatus> before;
    std::optional<MemoryStatus> after;
};

RamTrimReport TrimAndCompare(ProcessList& processes, const MemoryStatusSource& memoryStatus);

// "Trimmed 143 processes; used memory 5.1 GB -> 3.9 GB": used is total less
// available, in GiB with one decimal. Without both figures only the count.
std::string DescribeTrim(const RamTrimReport& report);
