/*
 * Turns a memory status into gauge figures and trims the working sets of running processes. The
 * gauge functions depend only on their arguments, so the caller keeps the smoothed load from frame
 * to frame. TrimAndCompare brackets the trim with two status readings, and DescribeTrim turns that
 * report into one line of text.
 */
#include "tools/ram_cleaner.h"

#include <algorithm>
#include <array>
#include <cstdio>

RamFigures ComputeRamFigures(const std::optional<MemoryStatus>& status)
{
    RamFigures figures;
    if (!status) {
        return figures;
    }
    figures.totalGb = status->totalBytes >> 30;
    figures.freeGb = status->availableBytes >> 30;
    figures.usedGb = figures.totalGb - figures.freeGb;
    figures.loadPercent = status->loadPercent;
    return figures;
}

// Moves 3 percent of the remaining distance: towards a load of 50, a gauge at 0 goes to 1.5 and
// then to 2.955.
float EaseMemoryLoad(float smoothedLoad, std::uint32_t loadPercent)
{
    return smoothedLoad + (static_cast<float>(loadPercent) - smoothedLoad) * kLoadEasing;
}

std::uint32_t GaugeLevelColor(float smoothedLoad)
{
    return smoothedLoad > kHighLoadPercent ? kGaugeHighLoadColor : kGaugeLoadColor;
}

// A load of 50 fills 80 pixels. The value is not clamped, so the load must lie within 0 to 100.
float GaugeFillHeight(float smoothedLoad)
{
    return smoothedLoad / 100.0f * kGaugeHeight;
}

std::optional<std::size_t> TrimAllWorkingSets(ProcessList& processes)
{
    std::array<std::uint32_t, kMaxTrimmedProcesses> ids{};
    const std::optional<std::size_t> listed = processes.Enumerate(ids);
    if (!listed) {
        return std::nullopt;
    }
    // The count is capped at the array's size, so a larger reported number cannot lead the loop
    // past its end.
    const std::size_t count = std::min(*listed, ids.size());
    std::size_t trimmed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (ids[i] == 0) {
            continue;  // the idle process: never opened
        }
        if (processes.Trim(ids[i]) == 0) {
            ++trimmed;  // a refusal is skipped silently
        }
    }
    return trimmed;
}

std::optional<std::size_t> TrimAllWorkingSets()
{
    return TrimAllWorkingSets(SystemProcessList());
}

RamTrimReport TrimAndCompare(ProcessList& processes, const MemoryStatusSource& memoryStatus)
{
    RamTrimReport report;
    report.before = memoryStatus();
    report.trimmed = TrimAllWorkingSets(processes);
    report.after = memoryStatus();
    return report;
}

namespace {

// Reads 0 when more is available than the total, where the unsigned subtraction would wrap to a
// huge number.
double UsedGib(const MemoryStatus& status)
{
    const std::uint64_t used =
        status.totalBytes > status.availableBytes ? status.totalBytes - status.availableBytes : 0;
    return static_cast<double>(used) / static_cast<double>(1ull << 30);
}

} // namespace

std::string DescribeTrim(const RamTrimReport& report)
{
    if (!report.trimmed) {
        return "Could not list the running processes";
    }
    char text[160];
    std::snprintf(text, sizeof text, "Trimmed %zu %s", *report.trimmed, *report.trimmed == 1 ? "process" : "processes");
    // Copied out first, because the same buffer is used again for the memory figures.
    std::string line = text;
    if (report.before && report.after) {
        std::snprintf(text, sizeof text, "; used memory %.1f GB -> %.1f GB", UsedGib(*report.before),
                      UsedGib(*report.after));
        line += text;
    }
    return line;
}
