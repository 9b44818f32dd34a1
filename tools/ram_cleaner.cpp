#include "tools/ram_cleaner.h"

#include <algorithm>
#include <array>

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

float EaseMemoryLoad(float smoothedLoad, std::uint32_t loadPercent)
{
    return smoothedLoad + (static_cast<float>(loadPercent) - smoothedLoad) * kLoadEasing;
}

std::uint32_t GaugeLevelColor(float smoothedLoad)
{
    return smoothedLoad > kHighLoadPercent ? kGaugeHighLoadColor : kGaugeLoadColor;
}

float GaugeFillHeight(float smoothedLoad)
{
    return smoothedLoad / 100.0f * kGaugeHeight;
}

void TrimAllWorkingSets(ProcessList& processes)
{
    std::array<std::uint32_t, kMaxTrimmedProcesses> ids{};
    const std::optional<std::size_t> listed = processes.Enumerate(ids);
    if (!listed) {
        return;
    }
    const std::size_t count = std::min(*listed, ids.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (ids[i] == 0) {
            continue;  // the idle process: never opened
        }
        processes.Trim(ids[i]);  // a refusal is skipped silently
    }
}

void TrimAllWorkingSets()
{
    TrimAllWorkingSets(SystemProcessList());
}
