#pragma once
// The Ram tab: physical memory figures, the load gauge and the working-set trim.

#include <optional>

#include "platform/memory.h"
#include "views/app_state.h"

// The tab with the run-long gauge value, this machine's figures and processes.
void DrawRamTab(AppState& app, float availableWidth, float availableHeight);

// The gauge value lives for the whole run and moves only while the tab is
// drawn. Interface thread only, like the trim the button runs.
struct RamTabState {
    float smoothedMemoryLoad = 0.0f;
};

// One frame of the tab from given figures; "Clean Ram" trims `processes`.
void DrawRamTab(RamTabState& state, const std::optional<MemoryStatus>& status, ProcessList& processes);
