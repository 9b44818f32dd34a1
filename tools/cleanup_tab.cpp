/*
 * Draws the tab for emptying junk folders, anew each frame, from a CleanupState that outlives the
 * frame. The list is built and measured before the rows are drawn; the rows then give the total
 * that the summary line and the dialog show. A click on the clean button only raises a flag in
 * AppState, the dialog picks it up, and emptying starts solely from its confirming button.
 * Locations and ticks are two parallel vectors matched by index.
 */
#include "tools/cleanup_tab.h"

#include <string>
#include <vector>

#include <imgui.h>

#include "app/imgui_compat.h"
#include "scan/results_refresh.h"
#include "scan/shown_text.h"
#include "views/view_style.h"

namespace {

const ImVec4 kLabelColor(0.9f, 0.9f, 0.9f, 1.0f);
const ImVec4 kSizeColor(0.9f, 0.5f, 0.3f, 1.0f);
const ImVec4 kCleanButtonColor(0.7f, 0.2f, 0.15f, 1.0f);
// Distance of the size column from the right edge: at a width of 800 the sizes start at 600.
constexpr float kSizeColumnFromRight = 200.0f;
// Height the list gives up to what is drawn around it: 600 available leaves 490 for the rows.
constexpr float kListHeightReserve = 110.0f;

CleanupState& RunCleanupState()
{
    // Made on the first call and kept until the program ends, so ticks and measured sizes last
    // from frame to frame.
    static CleanupState state;
    return state;
}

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
    // At most one reason is shown, the verdict before the hold, and either one suppresses the
    // notes on kept bytes. Without a default label, compilers can warn when a new verdict is not
    // handled.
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
    // An unreadable location has no text of its own and goes on to the checks below, like an
    // allowed one.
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
    // Tests the number of entries, not the bytes, so something left behind with a size of zero is
    // still reported. This note and the next can both appear.
    if (location.keptRefusedEntries > 0) {
        const std::string text = FormatSize(location.keptRefusedBytes);
        ImGui::TextColored(kHintColor, "   Kept %s: in use or not permitted", text.c_str());
    }
    if (location.keptElsewhereEntries > 0) {
        const std::string text = FormatSize(location.keptElsewhereBytes);
        ImGui::TextColored(kHintColor, "   Kept %s: on another file system", text.c_str());
    }
}

// The rows, with a tick box each; a tick made in this frame counts in the
// total this frame. Gives the bytes of the ticked locations.
std::uint64_t DrawLocationRows(CleanupState& state, float availableWidth, float availableHeight)
{
    std::uint64_t total = 0;
    compat::BeginChild("##junk", ImVec2(0.0f, availableHeight - kListHeightReserve), ImGuiChildFlags_None, 0);
    // Stops at the shorter vector, so a location without a matching tick is never indexed.
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        const JunkLocation& location = state.junkLocations[i];
        // The tick boxes share the label "##sel"; the row index is what keeps their ImGui ids
        // apart.
        ImGui::PushID(static_cast<int>(i));
        // Asked once per row, so BeginDisabled and EndDisabled stay paired.
        const bool tickable = IsTickable(location);
        if (!tickable) {
            ImGui::BeginDisabled(true);
        }
        // Ticks are stored as integers while ImGui wants a bool to write to, hence the copy and
        // the write back on a change.
        bool ticked = state.junkSelected[i] != 0;
        if (ImGui::Checkbox("##sel", &ticked) && tickable) {
            state.junkSelected[i] = ticked ? 1 : 0;
        }
        if (!tickable) {
            ImGui::EndDisabled();
        }
        ImGui::PopID();
        ImGui::SameLine(0.0f, -1.0f);
        if (state.junkSelected[i] != 0) {
            total += location.size;
        }
        // Names and paths go in as arguments to "%s", so a percent sign in one is not taken as a
        // format.
        ImGui::TextColored(kLabelColor, "%s", EscapeForDisplay(location.label).c_str());
        ImGui::SameLine(availableWidth - kSizeColumnFromRight, -1.0f);
        ImGui::TextColored(kSizeColor, "%s", FormatSize(location.size).c_str());
        ImGui::Text("   %s", EscapeForDisplay(location.path).c_str());
        DrawLocationNotes(location);
        ImGui::Spacing();
    }
    ImGui::EndChild();
    return total;
}

void DrawCleanButton(AppState& app, const CleanupState& state)
{
    // Looks at the ticks rather than the total: a ticked location of zero bytes still enables the
    // button.
    bool anyTicked = false;
    for (const std::int32_t selected : state.junkSelected) {
        anyTicked = anyTicked || selected != 0;
    }
    if (!anyTicked) {
        ImGui::BeginDisabled(true);
    }
    ImGui::PushStyleColor(ImGuiCol_Button, kCleanButtonColor);
    if (ImGui::Button("Clean Selected", ImVec2(160.0f, 28.0f))) {
        // The popup is not opened here: ImGui derives its id from the current id stack, so
        // DrawConfirmation opens and begins it at the same level.
        app.openCleanupConfirm = true;
    }
    ImGui::PopStyleColor(1);
    if (!anyTicked) {
        ImGui::EndDisabled();
    }
}

std::vector<std::string> TickedLocationPaths(const CleanupState& state)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        if (state.junkSelected[i] != 0) {
            paths.push_back(state.junkLocations[i].path);
        }
    }
    return paths;
}

void DrawConfirmation(AppState& app, CleanupState& state, std::uint64_t total)
{
    if (app.openCleanupConfirm) {
        ImGui::OpenPopup("Confirm");
        // Cleared at once, or the dialog would open again in the frame after Cancel.
        app.openCleanupConfirm = false;
    }
    // EndPopup is due only when this returned true, unlike EndChild, which always follows
    // BeginChild.
    if (!ImGui::BeginPopupModal("Confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    ImGui::Text("All files in the selected folders will be permanently deleted!");
    ImGui::Text("Total: %s  -  Are you sure?", FormatSize(total).c_str());
    ImGui::Spacing();
    if (ImGui::Button("Yes, Delete", ImVec2(120.0f, 0.0f))) {
        // Taken before the emptying, which receives the whole state to work on; the refresh needs
        // the ticks as the user confirmed them.
        const std::vector<std::string> emptied = TickedLocationPaths(state);
        EmptySelectedLocations(state);
        // Emptied folders inside the scanned tree show what is left in them.
        RefreshFoldersInResults(app, emptied);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

void DrawCleanupTab(AppState& app, float availableWidth, float availableHeight)
{
    // Passes the function itself, so the system's folders are looked up only when the list has to
    // be built.
    DrawCleanupTab(app, RunCleanupState(), SystemCleanupFolders, availableWidth, availableHeight);
}

void DrawCleanupTab(AppState& app, CleanupState& state, const JunkFolderSource& source, float availableWidth,
                    float availableHeight)
{
    // An empty list counts as not built yet, so a source that yields nothing is asked again on the
    // next frame.
    if (state.junkLocations.empty()) {
        BuildJunkLocations(state, source());
    }
    // Comes before the rows because they show and add up the measured sizes.
    if (!state.junkMeasured) {
        MeasureJunkLocations(state);
    }
    DrawHeading();
    const std::uint64_t total = DrawLocationRows(state, availableWidth, availableHeight);
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::Text("Space to free: %s", FormatSize(total).c_str());
    ImGui::SameLine(0.0f, -1.0f);
    DrawCleanButton(app, state);
    DrawConfirmation(app, state, total);
}
