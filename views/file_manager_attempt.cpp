/*
 * Starts showing a folder or file in the file manager and opens a popup if the launch later
 * reports why it failed. The two Show functions replace the caller's attempt;
 * DrawFileManagerFailure() then polls its launch each frame.
 */
#include "views/file_manager_attempt.h"

#include <optional>

#include <imgui.h>

#include "scan/shown_text.h"
#include "ui/imgui_compat.h"

namespace {

constexpr const char* kFailurePopup = "##file manager failure";
// Wide enough for a path and a reason on a few lines.
constexpr float kFailureWrapInFonts = 28.0f;

} // namespace

void ShowFolderInFileManager(FileManagerAttempt& attempt, const std::string& folder)
{
    // A fresh attempt has failureShown false, so its failure is reported even after an earlier one
    // was.
    attempt = FileManagerAttempt{OpenFolderInExplorer(folder), folder, false};
}

void ShowFileInFileManager(FileManagerAttempt& attempt, const std::string& file)
{
    attempt = FileManagerAttempt{RevealFileInExplorer(file), file, false};
}

std::string FileManagerFailureText(const std::string& path, const std::string& reason)
{
    return "Could not show " + EscapeForDisplay(path) + " in the file manager: " + EscapeForDisplay(reason);
}

void DrawFileManagerFailure(FileManagerAttempt& attempt)
{
    if (!attempt.failureShown) {
        const std::optional<std::string> outcome = attempt.launch.Outcome();
        // An absent outcome or an empty reason opens nothing.
        if (outcome && !outcome->empty()) {
            attempt.failureShown = true;
            ImGui::OpenPopup(kFailurePopup);
        }
    }
    if (!ImGui::BeginPopup(kFailurePopup)) {
        return;
    }
    // Read again because the popup stays open in later frames, when the block above is skipped.
    const std::optional<std::string> reason = attempt.launch.Outcome();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * kFailureWrapInFonts);
    ImGui::TextWrapped("%s", FileManagerFailureText(attempt.path, reason.value_or("")).c_str());
    ImGui::PopTextWrapPos();
    if (ImGui::Button("OK") || compat::IsKeyPressed(compat::Key::Escape)) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
