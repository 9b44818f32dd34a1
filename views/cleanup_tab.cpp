#include "views/cleanup_tab.h"

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/imgui_compat.h"
#include "scan/results_refresh.h"
#include "scan/shown_text.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kLabelColor(0.9f, 0.9f, 0.9f, 1.0f);
const ImVec4 kSizeColor(0.9f, 0.5f, 0.3f, 1.0f);
const ImVec4 kCleanButtonColor(0.7f, 0.2f, 0.15f, 1.0f);
constexpr float kSizeColumnFromRight = 200.0f;
constexpr float kListHeightReserve = 110.0f;
constexpr const char* kWarning = "All files in the selected folders will be permanently deleted!";
// Rows of the confirmation's folder list shown before it scrolls.
constexpr std::size_t kConfirmListRows = 6;

void DrawHeading()
{
    ImGui::TextColored(kHeadingColor, "JUNK FILE CLEANER");
    ImGui::Spacing();
    ImGui::TextWrapped("The locations below can be safely cleaned. Review your selections before deleting.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

// Under the path, in the hint grey: why a location is not emptied, or what
// the last emptying left in place and why.
void DrawLocationNotes(const JunkLocation& location)
{
    switch (location.verdict) {
    case CleanVerdict::Protected:
        ImGui::TextColored(kHintColor, "   %s", "Not emptied: protected folder");
        return;
    case CleanVerdict::OutsideHome:
        ImGui::TextColored(kHintColor, "   %s", "Not emptied: outside your home folder");
        return;
    case CleanVerdict::Missing:
        ImGui::TextColored(kHintColor, "   %s", "Not found");
        return;
    case CleanVerdict::Allowed:
    case CleanVerdict::Unreadable:
        break;
    }
    switch (location.hold) {
    case CleanHold::NeedsAdministrator:
        ImGui::TextColored(kHintColor, "   %s", "Needs administrator rights");
        return;
    case CleanHold::LockHeld:
        ImGui::TextColored(kHintColor, "   %s", "Not emptied: the package manager is running");
        return;
    case CleanHold::None:
        break;
    }
    if (location.keptRefusedEntries > 0) {
        const std::string text = FormatSize(location.keptRefusedBytes);
        ImGui::TextColored(kHintColor, "   Kept %s: in use or not permitted", text.c_str());
    }
    if (location.keptElsewhereEntries > 0) {
        const std::string text = FormatSize(location.keptElsewhereBytes);
        ImGui::TextColored(kHintColor, "   Kept %s: on another file system", text.c_str());
    }
}

std::string SizeText(const CleanupState& state, const JunkLocation& location)
{
    if (location.measured) {
        return FormatSize(location.size);
    }
    return CurrentActivity(state) == CleanupActivity::Measuring ? "Measuring..." : "Not measured";
}

// The rows, with a tick box each; a tick made in this frame counts in the
// total this frame. Gives the bytes of the ticked locations.
std::uint64_t DrawLocationRows(CleanupState& state, float availableWidth, float availableHeight)
{
    std::uint64_t total = 0;
    compat::BeginChild("##junk", ImVec2(0.0f, availableHeight - kListHeightReserve), ImGuiChildFlags_None, 0);
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        const JunkLocation& location = state.junkLocations[i];
        ImGui::PushID(static_cast<int>(i));
        const bool tickable = IsTickable(location);
        if (!tickable) {
            ImGui::BeginDisabled(true);
        }
        bool ticked = state.junkSelected[i] != 0;
        if (ImGui::Checkbox("##sel", &ticked) && tickable) {
            state.junkSelected[i] = ticked ? 1 : 0;
        }
        if (!tickable) {
            ImGui::EndDisabled();
        }
        ImGui::PopID();
        ImGui::SameLine(0.0f, -1.0f);
        // A row counts once its figure has arrived.
        if (state.junkSelected[i] != 0 && location.measured) {
            total += location.size;
        }
        ImGui::TextColored(kLabelColor, "%s", EscapeForDisplay(location.label).c_str());
        ImGui::SameLine(availableWidth - kSizeColumnFromRight, -1.0f);
        ImGui::TextColored(kSizeColor, "%s", SizeText(state, location).c_str());
        ImGui::Text("   %s", EscapeForDisplay(location.path).c_str());
        DrawLocationNotes(location);
        ImGui::Spacing();
    }
    if (!state.notice.empty()) {
        ImGui::TextColored(kHintColor, "%s", state.notice.c_str());
    }
    ImGui::EndChild();
    return total;
}

// Neither button while a walk runs: one walk at a time.
void DrawButtons(AppState& app, CleanupState& state)
{
    const bool idle = CurrentActivity(state) == CleanupActivity::Idle;
    bool anyTicked = false;
    for (const std::int32_t selected : state.junkSelected) {
        anyTicked = anyTicked || selected != 0;
    }
    const bool cleanable = anyTicked && idle;
    if (!cleanable) {
        ImGui::BeginDisabled(true);
    }
    ImGui::PushStyleColor(ImGuiCol_Button, kCleanButtonColor);
    if (ImGui::Button("Clean Selected", ImVec2(160.0f, 28.0f))) {
        app.openCleanupConfirm = true;
    }
    ImGui::PopStyleColor(1);
    if (!cleanable) {
        ImGui::EndDisabled();
    }
    ImGui::SameLine(0.0f, -1.0f);
    if (!idle) {
        ImGui::BeginDisabled(true);
    }
    if (ImGui::Button("Measure again", ImVec2(140.0f, 28.0f))) {
        StartMeasuringAgain(state);
    }
    if (!idle) {
        ImGui::EndDisabled();
    }
}

// In place of the question while the ticked folders are emptied.
void DrawEmptyingProgress(CleanupState& state)
{
    const EmptyingProgress progress = ReadEmptyingProgress(state);
    if (progress.location.empty()) {
        ImGui::Text("Emptying the selected folders...");
    } else {
        ImGui::Text("Emptying %s...", EscapeForDisplay(progress.location).c_str());
    }
    ImGui::Text("Removed %llu files and folders, %s", static_cast<unsigned long long>(progress.entriesRemoved),
                FormatSize(progress.bytesFreed).c_str());
    ImGui::Spacing();
    if (progress.stopping) {
        ImGui::BeginDisabled(true);
    }
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f)) || compat::IsKeyPressed(compat::Key::Escape)) {
        CancelEmptying(state);
    }
    if (progress.stopping) {
        ImGui::EndDisabled();
        ImGui::SameLine(0.0f, -1.0f);
        ImGui::Text("Stopping...");
    }
}

// After an emptying: what each location it walked freed. What each one kept,
// and why, stays under its row.
void DrawEmptyingResults(CleanupState& state)
{
    bool any = false;
    for (const JunkLocation& location : state.junkLocations) {
        if (!location.emptied) {
            continue;
        }
        any = true;
        const std::string freed = FormatSize(location.freedBytes);
        ImGui::Text("%s: Freed %s%s", EscapeForDisplay(location.label).c_str(), freed.c_str(),
                    location.emptyingStopped ? ", then stopped" : "");
    }
    if (state.emptyingCancelled) {
        for (std::size_t i = 0; i < state.junkLocations.size(); ++i) {
            const JunkLocation& location = state.junkLocations[i];
            if (!location.emptied && i < state.junkSelected.size() && state.junkSelected[i] != 0) {
                ImGui::Text("%s: Not emptied, stopped before it", EscapeForDisplay(location.label).c_str());
            }
        }
    }
    if (!any) {
        ImGui::Text("Nothing was emptied");  // each row says why
    }
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f)) || compat::IsKeyPressed(compat::Key::Escape)) {
        state.confirmStep = ConfirmStep::Question;
        ImGui::CloseCurrentPopup();
    }
}

// Each folder the emptying will walk, with its size, in a list that
// scrolls once it is taller than a few rows.
void DrawFoldersToEmpty(const CleanupState& state)
{
    const std::vector<FolderToEmpty> folders = FoldersToEmpty(state);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float rowHeight = ImGui::GetTextLineHeightWithSpacing() * 2.0f;
    const std::size_t shownRows = std::min(folders.size(), kConfirmListRows);
    const float height = rowHeight * static_cast<float>(shownRows) + style.WindowPadding.y * 2.0f;
    // As wide as the warning: the modal sizes itself to what it holds, and a
    // long path scrolls rather than widening it past the screen.
    const float width = ImGui::CalcTextSize(kWarning).x;
    ImGui::Spacing();
    compat::BeginChild("##foldersToEmpty", ImVec2(width, height), ImGuiChildFlags_Borders,
                       ImGuiWindowFlags_HorizontalScrollbar);
    for (const FolderToEmpty& folder : folders) {
        ImGui::TextColored(kLabelColor, "%s", EscapeForDisplay(folder.label).c_str());
        ImGui::SameLine(0.0f, -1.0f);
        ImGui::TextColored(kSizeColor, "%s", folder.sizeText.c_str());
        ImGui::TextColored(kHintColor, "   %s", EscapeForDisplay(folder.path).c_str());
    }
    ImGui::EndChild();
    ImGui::Spacing();
}

void DrawConfirmation(AppState& app, CleanupState& state, std::uint64_t total)
{
    if (app.openCleanupConfirm) {
        ImGui::OpenPopup("Confirm");
        app.openCleanupConfirm = false;
        state.confirmStep = ConfirmStep::Question;
    }
    if (!ImGui::BeginPopupModal("Confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    if (state.confirmStep == ConfirmStep::Progress && CurrentActivity(state) != CleanupActivity::Emptying) {
        state.confirmStep = ConfirmStep::Results;
    }
    if (state.confirmStep != ConfirmStep::Question) {
        // As wide as the question was, so the figures growing in it are not
        // cut off while the window catches up with them.
        ImGui::Dummy(ImVec2(ImGui::CalcTextSize(kWarning).x, 0.0f));
        if (state.confirmStep == ConfirmStep::Progress) {
            DrawEmptyingProgress(state);
        } else {
            DrawEmptyingResults(state);
        }
        ImGui::EndPopup();
        return;
    }
    ImGui::Text("%s", kWarning);
    DrawFoldersToEmpty(state);
    ImGui::Text("Total: %s  -  Are you sure?", FormatSize(total).c_str());
    ImGui::Spacing();
    if (ImGui::Button("Yes, Delete", ImVec2(120.0f, 0.0f))) {
        if (StartEmptying(state)) {
            state.confirmStep = ConfirmStep::Progress;
        } else {
            ImGui::CloseCurrentPopup();  // the notice under the rows says why
        }
    }
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f)) || compat::IsKeyPressed(compat::Key::Escape)) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

std::vector<FolderToEmpty> FoldersToEmpty(const CleanupState& state)
{
    std::vector<FolderToEmpty> folders;
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        if (state.junkSelected[i] != 0) {
            const JunkLocation& location = state.junkLocations[i];
            folders.push_back({location.label, location.path, SizeText(state, location)});
        }
    }
    return folders;
}

void SettleCleanupTab(AppState& app, CleanupState& state)
{
    SettledWork settled = SettleCleanupWork(state);
    if (settled.emptyingEnded) {
        state.refreshPending.insert(state.refreshPending.end(), settled.emptiedPaths.begin(),
                                    settled.emptiedPaths.end());
    }
    // Emptied folders inside the scanned tree show what is left in them, as
    // soon as there are settled results to show it in: a scan started while
    // they were emptied may have counted what is gone now.
    if (!state.refreshPending.empty() && app.session.Results() != nullptr && !app.session.StopRequested()) {
        RefreshFoldersInResults(app, state.refreshPending);
        state.refreshPending.clear();
    }
}

void DrawCleanupTab(AppState& app, CleanupState& state, const JunkFolderSource& source, float availableWidth,
                    float availableHeight)
{
    SettleCleanupTab(app, state);
    if (state.junkLocations.empty()) {
        BuildJunkLocations(state, source());
    }
    if (!state.junkMeasured) {
        StartMeasuring(state);
    }
    DrawHeading();
    const std::uint64_t total = DrawLocationRows(state, availableWidth, availableHeight);
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::Text("Space to free: %s", FormatSize(total).c_str());
    ImGui::SameLine(0.0f, -1.0f);
    DrawButtons(app, state);
    DrawConfirmation(app, state, total);
}
