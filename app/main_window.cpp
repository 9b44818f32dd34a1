#include "app/main_window.h"

#include <filesystem>
#include <exception>

#include <imgui.h>

#include "platform/fs_path.h"

#include "tools/cleanup_tab.h"
#include "tools/ram_tab.h"
#include "views/folders_tab.h"
#include "views/large_files_tab.h"
#include "views/overview_tab.h"

namespace {

constexpr float kHeaderLineGap = 50.0f;
constexpr float kContentMargin = 8.0f;
const ImVec4 kAccent(0.25f, 0.55f, 0.95f, 1.0f);
constexpr auto kStorageInterval = std::chrono::seconds(2);

using TabDrawFunction = void (*)(AppState&, float, float);

struct Tab {
    const char* label;
    TabDrawFunction draw;
};

constexpr Tab kTabs[kTabCount] = {
    {"Overview", DrawOverviewTab},
    {"Folders", DrawFoldersTab},
    {"Large Files", DrawLargeFilesTab},
    {"Cleanup", DrawCleanupTab},
    {"Ram", DrawRamTab},
};

} // namespace

const char* TabLabel(int tab)
{
    return (tab >= 0 && tab < kTabCount) ? kTabs[tab].label : "";
}

void DrawMainWindowFrame(AppState& app, float width, float height)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), 0, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, height), 0);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##main", nullptr, kFlags);
    DrawHeader(app, width);
    // Tabs always start at the same height, whatever the header took.
    ImGui::SetCursorPosY(kContentTop);
    const float availableHeight = height - kHeaderLineGap - kContentMargin;
    if (app.activeTab >= 0 && app.activeTab < kTabCount) {
        kTabs[app.activeTab].draw(app, width, availableHeight);
    }
    ImGui::End();
}

void DrawHeader(AppState& app, float width)
{
    ImGui::SetCursorPos(ImVec2(12.0f, 14.0f));
    ImGui::Text("Disk Cleaner");
    ImGui::SameLine(width * 0.5f - 200.0f, -1.0f);
    for (int tab = 0; tab < kTabCount; ++tab) {
        // Remembered before the button: a click moves the highlight only from
        // the next frame on, and the push must be matched by its pop.
        const bool wasActive = app.activeTab == tab;
        if (wasActive) {
            ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
        }
        if (ImGui::Button(kTabs[tab].label, ImVec2(kTabButtonWidth, kTabButtonHeight))) {
            app.activeTab = tab;
        }
        if (wasActive) {
            ImGui::PopStyleColor(1);
        }
        if (tab + 1 < kTabCount) {
            ImGui::SameLine(0.0f, kTabButtonGap);
        }
    }
    ImGui::Separator();
}

StorageFigures ComputeStorageFigures(std::uint64_t capacity, std::uint64_t available)
{
    constexpr double kBytesPerGiB = 1073741824.0;
    StorageFigures figures;
    figures.totalGb = static_cast<float>(static_cast<double>(capacity) / kBytesPerGiB);
    figures.freeGb = static_cast<float>(static_cast<double>(available) / kBytesPerGiB);
    figures.usedGb = figures.totalGb - figures.freeGb;
    figures.usedPercent = figures.totalGb > 0.0f ? figures.usedGb / figures.totalGb * 100.0f : 0.0f;
    return figures;
}

void RefreshStorageStatus(AppState& app, const std::string& drivePath, std::chrono::steady_clock::time_point now)
{
    if (app.storageSampled && now - app.lastStorageSample < kStorageInterval) {
        return;
    }
    std::filesystem::space_info space{};
    try {
        space = std::filesystem::space(ToFsPath(drivePath));
    } catch (const std::exception&) {
        return;  // the old figures stay; the next frame tries again
    }
    const StorageFigures figures = ComputeStorageFigures(space.capacity, space.available);
    app.diskTotalGb = figures.totalGb;
    app.diskFreeGb = figures.freeGb;
    app.diskUsedGb = figures.usedGb;
    app.diskUsedPercent = figures.usedPercent;
    app.storageSampled = true;
    app.lastStorageSample = now;
}
