#include "views/large_files_tab.h"

#include <cstddef>

#include "ui/imgui_compat.h"
#include "platform/shell.h"
#include "platform/trash.h"
#include "scan/shown_text.h"
#include "views/trash_action.h"
#include "views/overview_tab.h"
#include "views/trash_prompt.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kPathColor(0.85f, 0.85f, 0.85f, 1.0f);
const ImVec4 kSizeColor(0.6f, 0.9f, 0.6f, 1.0f);

constexpr std::size_t kPathMaxBytes = 70;
constexpr std::size_t kPathKeptBytes = 67;
constexpr float kNarrowColumnWidth = 110.0f;
constexpr float kPathColumnMargin = 260.0f;
constexpr float kRegionMargin = 50.0f;

constexpr const char* kRowMenu = "##rowMenu";

// A right-click on any cell of a row opens the row's menu.
void OfferRowMenu()
{
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        ImGui::OpenPopup(kRowMenu);
    }
}

// Copies what it needs before asking: the entry may leave the list once the
// request is confirmed. While the confirmation is pending the rows show no
// tooltip: a tooltip that appears in the frame a modal window opens is a
// window the modal has not yet been placed above, which this Dear ImGui
// refuses.
void DrawLargeFileRow(AppState& app, const LargeFileEntry& entry, int row, bool prompting)
{
    const std::string escaped = EscapeForDisplay(entry.path);
    const std::string shown = ShortenLargeFilePath(escaped);
    ImGui::PushID(row);
    ImGui::TextColored(kPathColor, "%s", shown.c_str());
    if (!prompting && ImGui::IsItemHovered()) {
        if (ImGui::IsMouseDoubleClicked(0)) {
            RevealFileInExplorer(entry.path);
        }
        ImGui::SetTooltip("Double-click to show in Explorer\n%s", escaped.c_str());
    }
    OfferRowMenu();
    ImGui::NextColumn();
    ImGui::TextColored(kSizeColor, "%s", FormatSize(entry.size).c_str());
    OfferRowMenu();
    ImGui::NextColumn();
    ImGui::TextColored(CategoryColor(entry.category), "%s", LargeFileCategoryName(entry.category));
    OfferRowMenu();
    if (ImGui::BeginPopup(kRowMenu)) {
        if (ImGui::MenuItem(TrashActionLabel())) {
            RequestTrash(app, entry.path, entry.size, false);
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
    ImGui::NextColumn();
}

} // namespace

std::string ShortenLargeFilePath(const std::string& path)
{
    if (path.size() <= kPathMaxBytes) {
        return path;
    }
    return "..." + path.substr(path.size() - kPathKeptBytes);
}

const char* LargeFileCategoryName(FileCategory category)
{
    switch (category) {
    case FileCategory::Application: return "Application";
    case FileCategory::Media: return "Media";
    case FileCategory::Document: return "Document";
    case FileCategory::Junk: return "Junk";
    case FileCategory::Other: break;
    }
    return "Other";
}

void DrawLargeFilesTab(AppState& app, float availableWidth, float availableHeight)
{
    DropStaleViewState(app);
    DrawTrashPrompt(app);
    // While a scan runs the list belongs to the worker's hand-off: not read.
    const ScanResults* results = app.session.Results();
    if (results != nullptr && results->largeFiles.empty()) {
        ImGui::TextColored(kHintColor, "Run a scan first (files 50 MB+ will be listed here).");
        return;
    }
    const std::size_t rows = results == nullptr ? 0 : results->largeFiles.size();
    ImGui::TextColored(kHeadingColor, "LARGE FILES (%zu found, 50 MB+)", rows);
    ImGui::Spacing();

    compat::BeginChild("##large", ImVec2(0.0f, availableHeight - kRegionMargin), ImGuiChildFlags_Borders, 0);
    ImGui::Columns(3, "largecols", true);
    // Set every frame, so a dragged border springs back.
    ImGui::SetColumnWidth(0, availableWidth - kPathColumnMargin);
    ImGui::SetColumnWidth(1, kNarrowColumnWidth);
    ImGui::SetColumnWidth(2, kNarrowColumnWidth);
    ImGui::TextColored(kHeadingColor, "FILE PATH");
    ImGui::NextColumn();
    ImGui::TextColored(kHeadingColor, "SIZE");
    ImGui::NextColumn();
    ImGui::TextColored(kHeadingColor, "CATEGORY");
    ImGui::NextColumn();
    ImGui::Separator();
    const bool prompting = app.view.trashPrompt.requested || !app.view.trashPrompt.path.empty();
    for (std::size_t i = 0; i < rows; ++i) {
        DrawLargeFileRow(app, results->largeFiles[i], static_cast<int>(i), prompting);
    }
    ImGui::Columns(1, nullptr, true);
    ImGui::EndChild();
}
