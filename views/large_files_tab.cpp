/*
 * Draws the large files as a sortable table under a heading, with a menu on each row. The gathered
 * list is kept in the view state and rebuilt only when the size basis or the count of result edits
 * changes; a change of sort reorders the kept rows in place. Stale state is dropped and the
 * prompts are drawn before the list is fetched. Row actions pass the entry's real path on to the
 * reveal, clipboard, file manager and trash helpers, while the cells show an escaped and shortened
 * one.
 */
#include "views/large_files_tab.h"

#include <cstddef>
#include <string>

#include "ui/imgui_compat.h"
#include "platform/shell.h"
#include "platform/trash.h"
#include "scan/shown_text.h"
#include "views/desktop_words.h"
#include "views/folder_table.h"
#include "views/folders_tab.h"
#include "views/trash_action.h"
#include "views/overview_tab.h"
#include "views/trash_prompt.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kPathColor(0.85f, 0.85f, 0.85f, 1.0f);
const ImVec4 kSizeColor(0.6f, 0.9f, 0.6f, 1.0f);
const ImVec4 kOtherSizeColor(0.6f, 0.75f, 0.6f, 1.0f);

// Taken off the available height when the table is sized, as the heading stands above it.
constexpr float kRegionMargin = 50.0f;
constexpr float kSizeColumnWidth = 90.0f;
constexpr float kCategoryColumnWidth = 95.0f;
constexpr float kModifiedColumnWidth = 125.0f;

// The same text for every row; the row's pushed id is what tells the popups apart.
constexpr const char* kRowMenu = "##rowMenu";

// Ids name what a column holds, not where it stands: the two size columns swap places with the
// size basis, and their ids move with them.
enum ColumnId : ImGuiID { kPathId, kSizeId, kDiskSizeId, kCategoryId, kModifiedId };

LargeFileColumn ColumnOf(ImGuiID id)
{
    switch (id) {
    case kSizeId: return LargeFileColumn::Size;
    case kDiskSizeId: return LargeFileColumn::DiskSize;
    case kCategoryId: return LargeFileColumn::Category;
    case kModifiedId: return LargeFileColumn::Modified;
    default: break;
    }
    return LargeFileColumn::Path;
}

// A right-click anywhere on the row opens its menu.
void OfferRowMenu()
{
    // Both this test and the popup id refer to the current place in the drawing order, so the call
    // must directly follow the cell's text, inside the row's PushID.
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        ImGui::OpenPopup(kRowMenu);
    }
}

void DrawPathCell(FileManagerAttempt& fileManager, const LargeFileEntry& entry, bool prompting)
{
    const std::string escaped = EscapeForDisplay(entry.path);
    const std::string marks = FileFlagsText(entry.flags);
    float width = ImGui::GetContentRegionAvail().x;
    if (!marks.empty()) {
        // Room for the marks is set aside before the path is shortened, so they stay in view: of
        // 300 pixels, marks of 60 and a spacing of 8 leave 232 for the path.
        width -= ImGui::CalcTextSize(marks.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
    }
    const std::string shown = ElideMiddle(escaped, width, [](std::string_view text) {
        // The end is passed explicitly because a string_view need not be null-terminated.
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    });
    // Drawn through "%s" so that a percent sign in a file name is not taken as a format.
    ImGui::TextColored(kPathColor, "%s", shown.c_str());
    // Asks about the path text, so it must come before the marks are drawn. A pending confirmation
    // turns off the double-click as well as the tooltip.
    if (!prompting && ImGui::IsItemHovered()) {
        if (ImGui::IsMouseDoubleClicked(0)) {
            ShowFileInFileManager(fileManager, entry.path);
        }
        ImGui::SetTooltip("%s\n%s", Words().revealHint, escaped.c_str());
    }
    OfferRowMenu();
    if (!marks.empty()) {
        ImGui::SameLine();
        ImGui::TextColored(kHintColor, "%s", marks.c_str());
        OfferRowMenu();
    }
}

// Copies what it needs before asking: the entry may leave the list once the
// request is confirmed. While the confirmation is pending the rows show no
// tooltip: a tooltip that appears in the frame a modal window opens is a
// window the modal has not yet been placed above, which this Dear ImGui
// refuses.
void DrawLargeFileRow(AppState& app, const LargeFileEntry& entry, int row, bool prompting)
{
    // Makes the ids inside the row unique; without it all rows would share one menu.
    ImGui::PushID(row);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    DrawPathCell(app.view.fileManager, entry, prompting);
    const bool onDiskFirst = app.sizeBasis == SizeBasis::OnDisk;
    ImGui::TableNextColumn();
    // The first size column shows the basis in use and the next one the other size, matching the
    // headings DrawLargeFilesTab sets up.
    ImGui::TextColored(kSizeColor, "%s", FormatSize(entry.Bytes(app.sizeBasis)).c_str());
    OfferRowMenu();
    ImGui::TableNextColumn();
    ImGui::TextColored(kOtherSizeColor, "%s", FormatSize(onDiskFirst ? entry.size : entry.diskSize).c_str());
    OfferRowMenu();
    ImGui::TableNextColumn();
    ImGui::TextColored(CategoryColor(entry.category), "%s", LargeFileCategoryName(entry.category));
    OfferRowMenu();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(FormatModified(entry.modified).c_str());
    OfferRowMenu();
    // Must run under the same pushed id as OfferRowMenu, or the popup opened there would not be
    // found. EndPopup is due only when this returns true.
    if (ImGui::BeginPopup(kRowMenu)) {
        if (ImGui::MenuItem("Show in tree")) {
            RevealInFolders(app, entry.path);
        }
        if (ImGui::MenuItem("Copy path")) {
            // The raw path, not the escaped or shortened text of the cell, so it can be pasted and
            // used as it is.
            ImGui::SetClipboardText(entry.path.c_str());
        }
        if (ImGui::MenuItem(TrashActionLabel())) {
            RequestTrash(app, entry.path, TrashSizes{entry.size, entry.diskSize}, false);
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

std::string Heading(const LargeFileList& list)
{
    // Large enough for the longer text: 32 fixed characters and two numbers of at most 20 digits
    // make 72, plus the terminator.
    char text[96];
    if (list.found > list.files.size()) {
        std::snprintf(text, sizeof text, "LARGE FILES (%zu of %llu found, 50 MB+)", list.files.size(),
                      static_cast<unsigned long long>(list.found));
    } else {
        std::snprintf(text, sizeof text, "LARGE FILES (%zu found, 50 MB+)", list.files.size());
    }
    return text;
}

} // namespace

const char* LargeFileCategoryName(FileCategory category)
{
    // No default case, so a compiler that checks enum switches can point out a category added
    // later; until named here it would show as "Other".
    switch (category) {
    case FileCategory::Application: return "Application";
    case FileCategory::Media: return "Media";
    case FileCategory::Document: return "Document";
    case FileCategory::Junk: return "Junk";
    case FileCategory::Other: break;
    }
    return "Other";
}

const LargeFileList& ShownLargeFiles(AppState& app, const ScanResults& results)
{
    LargeFilesView& view = CurrentView(app).largeFiles;
    // Gathering walks the whole tree, so it is done only for the first list, a changed basis or
    // edited results, not on every frame.
    if (!view.gathered || view.basis != app.sizeBasis || view.resultsEdits != app.view.resultsEdits) {
        view.list = GatherLargeFiles(results, app.sizeBasis);
        view.basis = app.sizeBasis;
        view.resultsEdits = app.view.resultsEdits;
        view.gathered = true;
        // Gathering returns the largest first, so the column chosen earlier is applied again.
        // Sorting by date therefore orders the largest files kept, not the newest of the whole
        // scan.
        SortLargeFiles(view.list.files, view.column, view.ascending);
    }
    return view.list;
}

void DrawLargeFilesTab(AppState& app, float /*availableWidth*/, float availableHeight)
{
    DropStaleViewState(app);
    // Drawn ahead of the early returns below, so the prompt and the failure notice do not depend
    // on there being rows to show.
    DrawTrashPrompt(app);
    DrawFileManagerFailure(app.view.fileManager);
    // While a scan runs the results belong to the worker: not read.
    const ScanResults* results = app.session.Results();
    // Null and empty lead to different results: without readable results the heading counts 0 and
    // the table has headers only, while an empty list gives the hint and no table.
    const LargeFileList* list = results == nullptr ? nullptr : &ShownLargeFiles(app, *results);
    if (list != nullptr && list->files.empty()) {
        ImGui::TextColored(kHintColor, "Run a scan first (files 50 MB+ will be listed here).");
        return;
    }
    ImGui::TextColored(kHeadingColor, "%s", Heading(list == nullptr ? LargeFileList{} : *list).c_str());
    ImGui::Spacing();

    // One table per size basis, so each keeps its own widths and sort.
    const bool onDiskFirst = app.sizeBasis == SizeBasis::OnDisk;
    const ImGuiTableFlags flags = ImGuiTableFlags_Sortable | ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter | ImGuiTableFlags_BordersInnerV;
    // EndTable may be called only after BeginTable has returned true, hence the plain return.
    if (!ImGui::BeginTable(onDiskFirst ? "##largeOnDisk" : "##largeSize", 5, flags,
                           ImVec2(0.0f, availableHeight - kRegionMargin))) {
        return;
    }
    // Keeps the header row in view while the rows scroll; it has to be set before the first row is
    // drawn.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("FILE PATH", ImGuiTableColumnFlags_WidthStretch, 0.0f, kPathId);
    // The default sort starts descending, so a table without a sort of its own shows the largest
    // files first.
    ImGui::TableSetupColumn(onDiskFirst ? "ON DISK" : "SIZE",
                            ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort |
                                ImGuiTableColumnFlags_PreferSortDescending,
                            kSizeColumnWidth, onDiskFirst ? kDiskSizeId : kSizeId);
    ImGui::TableSetupColumn(onDiskFirst ? "SIZE" : "ON DISK",
                            ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_PreferSortDescending,
                            kSizeColumnWidth, onDiskFirst ? kSizeId : kDiskSizeId);
    ImGui::TableSetupColumn("CATEGORY", ImGuiTableColumnFlags_WidthFixed, kCategoryColumnWidth, kCategoryId);
    ImGui::TableSetupColumn("MODIFIED", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_PreferSortDescending,
                            kModifiedColumnWidth, kModifiedId);
    ImGui::TableHeadersRow();
    if (list != nullptr) {
        LargeFilesView& view = app.view.largeFiles;
        // The table keeps its own sort (each basis has its table); the rows
        // follow it whenever it differs from theirs.
        if (ImGuiTableSortSpecs* sort = ImGui::TableGetSortSpecs(); sort != nullptr) {
            // Specs[0] may be read only when at least one sort column is set.
            if (sort->SpecsCount > 0) {
                const LargeFileColumn column = ColumnOf(sort->Specs[0].ColumnUserID);
                const bool ascending = sort->Specs[0].SortDirection == ImGuiSortDirection_Ascending;
                // Compared with the sort the rows have, not with SpecsDirty: a change of basis
                // brings up the other table, whose sort may differ although nobody has just
                // clicked it. When both agree, the frame does no sorting.
                if (column != view.column || ascending != view.ascending) {
                    view.column = column;
                    view.ascending = ascending;
                    SortLargeFiles(view.list.files, view.column, view.ascending);
                }
            }
            // Dear ImGui leaves clearing this flag to the caller.
            sort->SpecsDirty = false;
        }
        // Counts both a request just made and a path still held by the prompt; worked out once, so
        // all rows of the frame get the same answer.
        const bool prompting = app.view.trashPrompt.requested || !app.view.trashPrompt.path.empty();
        for (std::size_t i = 0; i < view.list.files.size(); ++i) {
            DrawLargeFileRow(app, view.list.files[i], static_cast<int>(i), prompting);
        }
    }
    ImGui::EndTable();
}
