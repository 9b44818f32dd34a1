#pragma once
// The Overview tab: storage status, the scan control, the category breakdown
// and the folder map. Its Scan and Stop buttons start and stop the session's
// scan; so do F5 and Escape in the main window, a folder named when the
// program starts, and closing the window (a stop only).

#include <cstdint>
#include <string>

#include <imgui.h>

#include "views/app_state.h"
#include "views/scan_target.h"

// The display colour of a category, also used by the Large Files tab. Any
// value outside the known ones is drawn as Other.
ImVec4 CategoryColor(FileCategory category);

// The usage bar's fill: blue up to 80 % used, red-orange above.
ImVec4 UsageBarColor(float usedPercent);

// The status line while scanning: whole up to 45 bytes, else "..." and its
// last 42 bytes.
std::string ShortenStatusText(const std::string& status);

// A category's bar: its bytes as a share of the drive's used space (GiB),
// or of all categories' bytes where those exceed it, so that the bars
// together never pass the used space; 0 when nothing is known to be used.
float CategoryBarFraction(std::uint64_t categoryBytes, std::uint64_t allCategoriesBytes, float diskUsedGb);

void DrawOverviewTab(AppState& app, float availableWidth, float availableHeight);
