#pragma once
// The one borderless window that covers the whole client area: the header
// with its tab buttons, and the active tab below it.

#include <chrono>
#include <cstdint>
#include <string>

#include "scan/model.h"

inline constexpr float kContentTop = 58.0f;
inline constexpr float kTabButtonWidth = 100.0f;
inline constexpr float kTabButtonHeight = 28.0f;
inline constexpr float kTabButtonGap = 6.0f;
inline constexpr int kTabCount = 5;

// The label of each tab button, by `activeTab` index.
const char* TabLabel(int tab);

// Draws one frame of the main window at the given size (screen coordinates).
// Call between ImGui::NewFrame and ImGui::Render, after the storage sample.
void DrawMainWindowFrame(AppState& app, float width, float height);

void DrawHeader(AppState& app, float width);

struct StorageFigures {
    float totalGb = 0.0f;
    float freeGb = 0.0f;
    float usedGb = 0.0f;
    float usedPercent = 0.0f;
};

// `available` is the space the user may still fill, not the raw free count.
StorageFigures ComputeStorageFigures(std::uint64_t capacity, std::uint64_t available);

// Samples the free space of `drivePath` unless the last successful sample is
// less than two seconds older than `now`. A failed query keeps the previous
// figures and is tried again on the next call.
void RefreshStorageStatus(AppState& app, const std::string& drivePath,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
