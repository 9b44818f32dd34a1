#include "views/trash_prompt.h"

#include <string>

#include <imgui.h>

#include "ui/imgui_compat.h"
#include "platform/trash.h"
#include "scan/shown_text.h"
#include "views/trash_action.h"

namespace {

const ImVec4 kFailureColor(0.95f, 0.45f, 0.35f, 1.0f);

void Close(AppState& app)
{
    app.view.trashPrompt = TrashPrompt{};
    ImGui::CloseCurrentPopup();
}

} // namespace

std::string TrashPromptSize(const TrashPrompt& prompt)
{
    // A sparse image or an online-only file frees far less than its length
    // says: the user sees what moving it would really give back.
    if (prompt.diskBytes == prompt.bytes) {
        return FormatSize(prompt.bytes);
    }
    return FormatSize(prompt.bytes) + " (" + FormatSize(prompt.diskBytes) + " on disk)";
}

void DrawTrashPrompt(AppState& app)
{
    DropStaleViewState(app);
    TrashPrompt& prompt = app.view.trashPrompt;
    const std::string title = std::string(TrashActionLabel()) + "##trashPrompt";
    if (prompt.requested) {
        ImGui::OpenPopup(title.c_str());
        prompt.requested = false;
    }
    if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    if (prompt.path.empty()) {
        // The results it named were reset under it (a new scan).
        Close(app);
        ImGui::EndPopup();
        return;
    }
    ImGui::Text("Move this %s to %s?", prompt.isFolder ? "folder" : "file", TrashPlaceName());
    ImGui::Spacing();
    // A name may hold line breaks: escaped, it cannot add lines of its own.
    ImGui::Text("%s", EscapeForDisplay(prompt.path).c_str());
    ImGui::Text("Size:     %s", TrashPromptSize(prompt).c_str());
    ImGui::Text("Goes to:  %s", EscapeForDisplay(prompt.destination).c_str());
    if (!prompt.refusal.empty()) {
        ImGui::Spacing();
        ImGui::TextColored(kFailureColor, "Cannot be moved: %s", EscapeForDisplay(prompt.refusal).c_str());
    } else if (!prompt.failure.empty()) {
        ImGui::Spacing();
        ImGui::TextColored(kFailureColor, "Not moved: %s", EscapeForDisplay(prompt.failure).c_str());
    }
    ImGui::Spacing();
    // Known before the user is asked, so nothing is promised that cannot be kept.
    ImGui::BeginDisabled(!prompt.refusal.empty());
    if (ImGui::Button(TrashActionLabel(), ImVec2(180.0f, 28.0f)) && TrashPromptedItem(app, TrashGuardPlaces())) {
        Close(app);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 28.0f)) || compat::IsKeyPressed(compat::Key::Escape)) {
        Close(app);
    }
    ImGui::EndPopup();
}
