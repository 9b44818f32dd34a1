/*
 * Draws the memory tab as three groups side by side and runs the trim behind its button. A frame
 * first takes in a finished trim, then turns the given status into figures, eases the gauge
 * towards the load and draws. A click hands the trim to the worker, which leaves its report under
 * the mutex; a later frame turns that report into the text under the button.
 */
#include "views/ram_tab.h"

#include <imgui.h>

#include "tools/ram_cleaner.h"
#include "views/desktop_words.h"

namespace {

const ImVec4 kTitleColor(0.2f, 0.6f, 1.0f, 1.0f);
const ImVec4 kUsageColor(1.0f, 0.8f, 0.2f, 1.0f);
const ImVec4 kFunFactColor(0.2f, 1.0f, 0.2f, 1.0f);
constexpr float kGroupSpacing = 50.0f;
constexpr float kGaugeRounding = 5.0f;

void StartTrim(RamTabState& state, ProcessList& processes, const MemoryStatusSource& memoryStatus)
{
    std::string error;
    const bool started = state.worker.Start(
        [&state, &processes, memoryStatus] {
            // The trim runs without the lock; the mutex is held just while the report is moved
            // into the state.
            RamTrimReport report = TrimAndCompare(processes, memoryStatus);
            std::lock_guard lock(state.mutex);
            state.report = std::move(report);
        },
        error);
    state.trimming = started;
    // A successful start clears the text, so an old report does not stand under the button while a
    // new trim runs. `error` is read only when the start failed.
    state.trimResult = started ? std::string() : "Could not start Clean Ram: " + error;
}

// The trim's report, once its worker has ended.
void SettleTrim(RamTabState& state)
{
    if (!state.trimming || state.worker.Busy()) {
        return;
    }
    // Joined before the lock is taken: the worker needs the same mutex to store its report, so
    // joining while holding it could deadlock.
    state.worker.Join();
    state.trimming = false;
    std::lock_guard lock(state.mutex);
    if (state.report) {
        state.trimResult = DescribeTrim(*state.report);
        state.report.reset();
    }
}

void DrawFiguresGroup(RamTabState& state, const RamFigures& figures, ProcessList& processes,
                      const MemoryStatusSource& memoryStatus)
{
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.5f);
    ImGui::TextColored(kTitleColor, "RAM INFORMATION");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Separator();
    ImGui::Spacing();

    ImGui::SetWindowFontScale(1.2f);
    ImGui::Text("Total RAM: %llu GB", static_cast<unsigned long long>(figures.totalGb));
    ImGui::Text("Used RAM:  %llu GB", static_cast<unsigned long long>(figures.usedGb));
    ImGui::Text("Free RAM:  %llu GB", static_cast<unsigned long long>(figures.freeGb));
    ImGui::Spacing();
    ImGui::TextColored(kUsageColor, "Memory Usage: %lu%%", static_cast<unsigned long>(figures.loadPercent));
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Spacing();
    ImGui::Spacing();

    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 5.0f));
    // Kept as a copy because a click can set `state.trimming` between the two tests. Reading the
    // state again would then call EndDisabled without its BeginDisabled.
    const bool trimming = state.trimming;
    if (trimming) {
        ImGui::BeginDisabled(true);
    }
    if (ImGui::Button("Clean Ram", ImVec2(150.0f, 40.0f))) {
        StartTrim(state, processes, memoryStatus);
    }
    if (trimming) {
        ImGui::EndDisabled();
    }
    ImGui::PopStyleVar(1);
    if (!state.trimResult.empty()) {
        ImGui::Text("%s", state.trimResult.c_str());
    }
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, kGroupSpacing);
}

void DrawGaugeGroup(float smoothedLoad)
{
    ImGui::BeginGroup();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float fill = GaugeFillHeight(smoothedLoad);
    const ImVec2 bottomRight(p.x + kGaugeWidth, p.y + kGaugeHeight);
    drawList->AddRectFilled(p, bottomRight, kGaugeBackgroundColor, kGaugeRounding, 0);
    // Screen y grows downwards, so the top edge is raised by the fill: a fill of 30 starts 30
    // pixels above the bottom, and 0 gives an empty rectangle.
    drawList->AddRectFilled(ImVec2(p.x, p.y + kGaugeHeight - fill), bottomRight, GaugeLevelColor(smoothedLoad),
                            kGaugeRounding, 0);
    drawList->AddRect(p, bottomRight, kGaugeFrameColor, kGaugeRounding, 0, 2.0f);
    // Draw list shapes do not move the layout cursor; this reserves their space so that the
    // percentage lands below the gauge.
    ImGui::Dummy(ImVec2(kGaugeWidth, kGaugeHeight));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 10.0f);
    ImGui::Text("%.1f%%", smoothedLoad);
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, kGroupSpacing);
}

void DrawExplanationGroup(const std::optional<MemoryStatus>& status)
{
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.4f);
    ImGui::TextColored(kTitleColor, "RAM Optimization and Its Effects");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Spacing();
    const std::optional<std::uint64_t> swap = status ? status->swapTotalBytes : std::nullopt;
    ImGui::TextWrapped("%s", RamExplanation(ThisDesktop(), swap).c_str());
    ImGui::Spacing();
    ImGui::SetWindowFontScale(1.3f);
    ImGui::TextColored(kFunFactColor, "Fun Fact:");
    ImGui::SetWindowFontScale(1.1f);
    ImGui::TextWrapped("%s", Words().ramFunFact);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::EndGroup();
}

} // namespace

void DrawRamTab(RamTabState& state, const std::optional<MemoryStatus>& status, ProcessList& processes,
                const MemoryStatusSource& memoryStatus)
{
    SettleTrim(state);
    const RamFigures figures = ComputeRamFigures(status);
    state.smoothedMemoryLoad = EaseMemoryLoad(state.smoothedMemoryLoad, figures.loadPercent);
    DrawFiguresGroup(state, figures, processes, memoryStatus);
    DrawGaugeGroup(state.smoothedMemoryLoad);
    DrawExplanationGroup(status);
}

bool WaitForRamTrim(RamTabState& state, std::chrono::steady_clock::time_point deadline)
{
    // The report is not taken in here; `trimming` stays set until the next drawn frame settles it.
    return state.worker.WaitUntilIdle(deadline);
}
