#pragma once
// The Ram tab: physical memory figures, the load gauge and the working-set trim.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/memory.h"
#include "tools/ram_cleaner.h"
#include "tools/tool_worker.h"

// The gauge value lives as long as the window and moves only while the tab
// is drawn. The interface thread owns everything here but `report`, which
// the trim's worker writes once, under `mutex`, as its last step.
struct RamTabState {
    float smoothedMemoryLoad = 0.0f;
    bool trimming = false;   // a trim was started and its report not taken in yet
    std::string trimResult;  // what the last trim did, shown under the button
    std::mutex mutex;
    std::optional<RamTrimReport> report;
    ToolWorker worker;  // last: joined before the rest goes
};

// One frame of the tab from given figures. "Clean Ram" trims `processes` on
// the worker, reading `memoryStatus` before and after; both must outlive the
// state, or its trim.
void DrawRamTab(RamTabState& state, const std::optional<MemoryStatus>& status, ProcessList& processes,
                const MemoryStatusSource& memoryStatus);

// Waits until no trim runs, at most until `deadline`; true when idle.
bool WaitForRamTrim(RamTabState& state, std::chrono::steady_clock::time_point deadline);
