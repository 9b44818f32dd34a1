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

// Where the tabs start when the header takes one row.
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

// Draws one frame of the main window at the given size (logical units).
// Call between ImGui::NewFrame and ImGui::Render, after the storage sample.
void DrawMainWindowFrame(AppState& app, ToolTabs& tools, float width, float height);

// Where the header puts its title and tab buttons at a window `width`
// (logical units), given the title's and the widest label's drawn widths:
// the buttons start 200 left of the middle when they fit there, move right
// of the title and narrow down to their labels when they do not, and take a
// row of their own below the title when even that is too wide.
struct HeaderLayout {
    float tabsX = 0.0f;
    float tabsY = 0.0f;
    float buttonWidth = kTabButtonWidth;
    float contentTop = kContentTop;  // where the tab below starts
};
HeaderLayout LayoutHeader(float width, float titleWidth, float widestLabelWidth);

// Draws the title and the tab buttons; gives the height where the tab's
// content starts.
float DrawHeader(AppState& app, float width);

// Whether anything runs that may change what is shown without any input: a
// scan, a stop still winding down, an emptying or measuring, a trim, a
// query of a volume, a scan being compared with the history.
bool WorkInFlight(AppState& app, ToolTabs& tools);

// Whether the shown tab draws figures it samples from the system (the Ram
// tab's memory), which change without input.
bool ShowsLiveFigures(const AppState& app);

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

