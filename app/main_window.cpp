#include "app/main_window.h"

#include <algorithm>

#include "app/interface_scale.h"

#include "ui/imgui_compat.h"
#include "views/app_state.h"

#include "platform/junk_locations.h"
#include "platform/memory.h"
#include "views/folders_tab.h"
#include "views/large_files_tab.h"
#include "views/overview_tab.h"
#include "views/scan_target.h"

namespace {

constexpr float kTitleX = 12.0f;
constexpr float kTitleY = 14.0f;
// Between the title and the first tab button when they share the row.
constexpr float kTitleGap = 16.0f;
// Right of the last tab button.
constexpr float kHeaderRightMargin = 12.0f;
// From the buttons' bottom to the tab below: room for the separator.
constexpr float kBelowTabs = kContentTop - kTitleY - kTabButtonHeight;
const ImVec4 kAccent(0.25f, 0.55f, 0.95f, 1.0f);
constexpr auto kStorageInterval = std::chrono::seconds(2);
// How long Escape waits for a stopped scan to end, as the Stop button does.
constexpr auto kStopWait = std::chrono::milliseconds(250);

using TabDrawFunction = void (*)(AppState&, ToolTabs&, float, float);

struct Tab {
    const char* label;
    TabDrawFunction draw;
};

// The machine's own cleanable folders, memory figures and processes.
void DrawSystemCleanupTab(AppState& app, ToolTabs& tools, float availableWidth, float availableHeight)
{
    DrawCleanupTab(app, tools.cleanup, SystemCleanupFolders, availableWidth, availableHeight);
}

void DrawSystemRamTab(AppState& /*app*/, ToolTabs& tools, float /*availableWidth*/, float /*availableHeight*/)
{
    DrawRamTab(tools.ram, QueryMemoryStatus(), SystemProcessList(), QueryMemoryStatus);
}

template <void (*Draw)(AppState&, float, float)>
void DrawViewTab(AppState& app, ToolTabs& /*tools*/, float availableWidth, float availableHeight)
{
    Draw(app, availableWidth, availableHeight);
}

constexpr Tab kTabs[kTabCount] = {
    {"Overview", DrawViewTab<DrawOverviewTab>},
    {"Folders", DrawViewTab<DrawFoldersTab>},
    {"Large Files", DrawViewTab<DrawLargeFilesTab>},
    {"Cleanup", DrawSystemCleanupTab},
    {"Ram", DrawSystemRamTab},
};

} // namespace

const char* TabLabel(int tab)
{
    return (tab >= 0 && tab < kTabCount) ? kTabs[tab].label : "";
}

void DrawMainWindowFrame(AppState& app, ToolTabs& tools, float width, float height)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), 0, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, height), 0);
    // Below the smallest size the tabs lay out for (a large zoom in a small
    // window) the whole window scrolls, either way, rather than squeeze them.
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_HorizontalScrollbar;
    ImGui::Begin("##main", nullptr, kFlags);
    app.session.SettleStopped();
    // Whatever the views kept for results no longer shown goes before any
    // of them reads it.
    DropStaleViewState(app);
    // Whichever tab is shown, so an emptying that ends elsewhere still
    // refreshes the scanned folders at once.
    SettleCleanupTab(app, tools.cleanup);
    // Before anything is drawn, so a scan started or stopped here shows in
    // this frame's forms.
    HandleShortcuts(app);
    const float contentTop = DrawHeader(app, width);
    ImGui::SetCursorPosY(contentTop);
    // The tabs get what lies inside the window's padding, so no panel of
    // theirs reaches past its edge.
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const float availableWidth = std::max(width - 2.0f * padding.x, kMinWindowWidth - 2.0f * padding.x);
    const float availableHeight = std::max(height - contentTop - padding.y, kMinWindowHeight - contentTop - padding.y);
    if (app.activeTab >= 0 && app.activeTab < kTabCount) {
        kTabs[app.activeTab].draw(app, tools, availableWidth, availableHeight);
    }
    ImGui::End();
}

HeaderLayout LayoutHeader(float width, float titleWidth, float widestLabelWidth)
{
    const auto rowWidth = [](float buttonWidth) { return kTabCount * buttonWidth + (kTabCount - 1) * kTabButtonGap; };
    const float right = width - kHeaderRightMargin;
    const float besideTitle = kTitleX + titleWidth + kTitleGap;
    const float narrowest = widestLabelWidth + 2.0f * ImGui::GetStyle().FramePadding.x;
    HeaderLayout layout;
    layout.tabsY = kTitleY;
    layout.tabsX = std::max(width * 0.5f - 200.0f, besideTitle);
    if (layout.tabsX + rowWidth(kTabButtonWidth) <= right) {
        return layout;
    }
    // Pulled back left as far as the title allows, then narrowed.
    layout.tabsX = std::max(right - rowWidth(kTabButtonWidth), besideTitle);
    layout.buttonWidth = std::min(kTabButtonWidth, (right - layout.tabsX - (kTabCount - 1) * kTabButtonGap) / kTabCount);
    if (layout.buttonWidth >= narrowest) {
        return layout;
    }
    // A row of their own under the title.
    layout.tabsX = kTitleX;
    layout.tabsY = kTitleY + ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    layout.buttonWidth =
        std::clamp((right - kTitleX - (kTabCount - 1) * kTabButtonGap) / kTabCount, narrowest, kTabButtonWidth);
    layout.contentTop = layout.tabsY + kTabButtonHeight + kBelowTabs;
    return layout;
}

float DrawHeader(AppState& app, float width)
{
    constexpr const char* kTitle = "Disk Cleaner";
    float widestLabel = 0.0f;
    for (int tab = 0; tab < kTabCount; ++tab) {
        widestLabel = std::max(widestLabel, ImGui::CalcTextSize(kTabs[tab].label).x);
    }
    const HeaderLayout layout = LayoutHeader(width, ImGui::CalcTextSize(kTitle).x, widestLabel);
    ImGui::SetCursorPos(ImVec2(kTitleX, kTitleY));
    ImGui::TextUnformatted(kTitle);
    ImGui::SetCursorPos(ImVec2(layout.tabsX, layout.tabsY));
    for (int tab = 0; tab < kTabCount; ++tab) {
        // Remembered before the button: a click moves the highlight only from
        // the next frame on, and the push must be matched by its pop.
        const bool wasActive = app.activeTab == tab;
        if (wasActive) {
            ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
        }
        if (ImGui::Button(kTabs[tab].label, ImVec2(layout.buttonWidth, kTabButtonHeight))) {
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
    return layout.contentTop;
}

bool WorkInFlight(AppState& app, ToolTabs& tools)
{
    // A finished scan's thread stays until the next is started: only one
    // still winding down after a stop counts.
    if (app.session.IsScanning() || (app.session.StopRequested() && app.session.HasWorker())) {
        return true;
    }
    // A query not yet taken in: its answer shows once a frame takes it.
    if (app.storageQuery.Started() || app.volumeListing.Started()) {
        return true;
    }
    if (tools.cleanup.work->activity != CleanupActivity::Idle || tools.ram.trimming) {
        return true;
    }
    return app.historyKeeper != nullptr && app.historyKeeper->Busy();
}

void HandleShortcuts(AppState& app)
{
    constexpr compat::Key kTabKeys[kTabCount] = {compat::Key::Digit1, compat::Key::Digit2, compat::Key::Digit3,
                                                 compat::Key::Digit4, compat::Key::Digit5};
    if (ImGui::GetIO().KeyCtrl) {
        for (int tab = 0; tab < kTabCount; ++tab) {
            if (compat::IsKeyPressed(kTabKeys[tab])) {
                app.activeTab = tab;
            }
        }
    }
    if (compat::IsKeyPressed(compat::Key::F5) && !app.session.IsScanning()) {
        StartChosenScan(app);
    }
    // An open list or confirmation closes on Escape first.
    const bool popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if (compat::IsKeyPressed(compat::Key::Escape) && app.session.IsScanning() && !app.session.StopRequested() && !popupOpen) {
        app.session.StopWithin(std::chrono::steady_clock::now() + kStopWait);
    }
}

StorageFigures ComputeStorageFigures(const VolumeSpace& space)
{
    constexpr double kBytesPerGiB = 1073741824.0;
    const auto gib = [](std::uint64_t bytes) { return static_cast<float>(static_cast<double>(bytes) / kBytesPerGiB); };
    StorageFigures figures;
    figures.totalGb = gib(space.capacity);
    figures.freeGb = gib(space.available);
    figures.usedGb = gib(space.used);
    // Summed in whole bytes: two volumes' worth of floats would round.
    const std::uint64_t usable = space.used + space.available;
    figures.usedPercent =
        usable > 0 ? static_cast<float>(static_cast<double>(space.used) / static_cast<double>(usable) * 100.0) : 0.0f;
    return figures;
}

void RefreshStorageStatus(AppState& app, const std::string& drivePath, std::chrono::steady_clock::time_point now)
{
    if (app.storagePath != drivePath) {
        // Another volume was chosen: its figures are sampled at once, and
        // until they are, the old volume's are not passed off as its own.
        if (!app.storagePath.empty() || app.storageSampled) {
            app.diskTotalGb = 0.0f;
            app.diskFreeGb = 0.0f;
            app.diskUsedGb = 0.0f;
            app.diskUsedPercent = 0.0f;
        }
        app.storagePath = drivePath;
        app.storageSampled = false;
        app.storageQuery.Abandon();  // it asked about the old one
    }
    if (app.storageQuery.Started()) {
        if (!app.storageQuery.Answered()) {
            return;  // a volume that does not answer holds up no frame
        }
        const std::optional<VolumeSpace> space = app.storageQuery.Take();
        if (space) {
            const StorageFigures figures = ComputeStorageFigures(*space);
            app.diskTotalGb = figures.totalGb;
            app.diskFreeGb = figures.freeGb;
            app.diskUsedGb = figures.usedGb;
            app.diskUsedPercent = figures.usedPercent;
            app.storageSampled = true;
            app.lastStorageSample = app.storageAskedAt;
        }
        // A failed query keeps the old figures and is asked again below.
    }
    if (app.storageSampled && now - app.lastStorageSample < kStorageInterval) {
        return;
    }
    if (drivePath.empty()) {
        return;
    }
    app.storageAskedAt = now;
    app.storageQuery = PendingCall<std::optional<VolumeSpace>>([drivePath]() -> std::optional<VolumeSpace> {
        VolumeSpace space;
        if (!QueryVolumeSpace(drivePath, space)) {
            return std::nullopt;
        }
        return space;
    });
}

bool ShowsLiveFigures(const AppState& app)
{
    constexpr int kRamTab = 4;
    return app.activeTab == kRamTab;
}
