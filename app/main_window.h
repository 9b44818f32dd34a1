#pragma once
// The one borderless window that covers the whole client area: the header
// with its tab buttons, and the active tab below it.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/volume_list.h"
#include "views/cleanup_tab.h"
#include "views/ram_tab.h"
#include "views/app_state.h"

inline constexpr float kContentTop = 58.0f;
inline constexpr float kTabButtonWidth = 100.0f;
inline constexpr float kTabButtonHeight = 28.0f;
inline constexpr float kTabButtonGap = 6.0f;
inline constexpr int kTabCount = 5;

// The label of each tab button, by `activeTab` index.
const char* TabLabel(int tab);

// The Cleanup and Ram tabs' own state, owned with the frame loop. Destroying
// it stops the tabs' workers and waits for them; they never touch AppState,
// and it goes before AppState does.
struct ToolTabs {
    CleanupState cleanup;
    RamTabState ram;
};

// Draws one frame of the main window at the given size (screen coordinates).
// Call between ImGui::NewFrame and ImGui::Render, after the storage sample.
void DrawMainWindowFrame(AppState& app, ToolTabs& tools, float width, float height);

void DrawHeader(AppState& app, float width);

// Ctrl+1 to Ctrl+5 show a tab; F5 scans the chosen volume or folder when no
// scan runs; Escape stops a running scan unless a popup takes it.
void HandleShortcuts(AppState& app);

struct StorageFigures {
    float totalGb = 0.0f;
    float freeGb = 0.0f;
    float usedGb = 0.0f;
    float usedPercent = 0.0f;
};

// As `df` shows a volume: "Used" is the blocks in use, "Free" what the user
// may still write, and the used share is of those two together, so a reserve
// kept for the system counts as neither.
StorageFigures ComputeStorageFigures(const VolumeSpace& space);

// Asks for the space figures of `drivePath` unless the last successful
// sample of the same path is less than two seconds older than `now`. The
// question is answered off this thread and its figures are taken in by the
// first call after the answer; a call never waits for it. A failed query
// keeps the previous figures of that path and is asked again on the next
// call; the figures of another path are never shown for this one.
void RefreshStorageStatus(AppState& app, const std::string& drivePath,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

