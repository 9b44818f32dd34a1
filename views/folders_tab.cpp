/*
 * Draws the Folders tab: a sortable table of the scanned tree on the left and the details of the
 * selected folder or file on the right. The view state holds the selection, the open paths and the
 * built rows from frame to frame, while the tree belongs to the session and is held by a shared
 * pointer during drawing. In a frame the selection is checked against the tree first, then the
 * table reads its sort order, rebuilds its rows if needed, handles keys and draws the visible
 * part. Clicks and keys only change the state and mark the rows stale, so the list is not rebuilt
 * while it is being drawn. The details come after the table and so already show a row clicked in
 * the same frame.
 */
#include "views/folders_tab.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <memory>

#include "ui/imgui_compat.h"
#include "platform/shell.h"
#include "platform/trash.h"
#include "scan/shown_text.h"
#include "views/desktop_words.h"
#include "views/overview_tab.h"
#include "views/trash_action.h"
#include "history/history_comparison.h"
#include "views/size_order.h"
#include "views/trash_prompt.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kTreeSizeColor(0.6f, 0.8f, 0.6f, 1.0f);
const ImVec4 kSubfolderBarColor(0.25f, 0.55f, 0.95f, 0.8f);
const ImVec4 kPartialColor(1.0f, 0.8f, 0.0f, 1.0f);

constexpr const char* kNoScanText = "Start a scan from the Overview tab first.";
constexpr const char* kScanRunningText = "A scan is running. Its folders show here when it ends.";

constexpr float kPanelGap = 8.0f;
// The table needs room for six columns; the details are text lines.
constexpr float kTableShare = 0.62f;
constexpr float kDetailSizeColumn = 70.0f;
// ColumnsThatFit counts with these widths as well as SetUpColumns, so changing one also changes
// the table width at which columns drop out.
constexpr float kSizeColumnWidth = 72.0f;
constexpr float kChangeColumnWidth = 72.0f;
constexpr float kShareColumnWidth = 96.0f;
constexpr float kFilesColumnWidth = 56.0f;
constexpr float kModifiedColumnWidth = 112.0f;
// Narrower than this, a folder's name is hardly a name: figures give way.
constexpr float kMinNameColumnWidth = 150.0f;
// A column shown only when an earlier scan is compared with; not sortable.
constexpr ImGuiID kChangeColumnId = 100;

SizeBasis OtherBasis(SizeBasis basis)
{
    return basis == SizeBasis::OnDisk ? SizeBasis::Apparent : SizeBasis::OnDisk;
}

const char* SizeLabel(SizeBasis basis)
{
    return basis == SizeBasis::OnDisk ? "On disk" : "Size";
}

// ---- Selection ----

void SelectRow(ViewState& view, const FolderRow& row)
{
    FolderTableState& table = view.folderTable;
    // A file is remembered by its folder, name and last index rather than by its row, because rows
    // are rebuilt and indexes shift when files go.
    view.selectedFolder = row.folder;
    if (row.IsFile()) {
        table.fileFolder = row.folder;
        table.fileName = std::string(RowName(row));
        table.fileHint = row.file;
    } else {
        // Without this, choosing a folder after one of its own files would leave the file
        // selected, since the selected folder is the same for both.
        table.fileFolder = nullptr;
        table.fileName.clear();
        table.fileHint = kFolderItself;
    }
}

// Looks the selection up in the current rows, so call it after RefreshRows. A chosen file that no
// longer exists falls back to its folder's row; a row hidden in a closed folder gives none.
std::optional<std::size_t> SelectedRow(const ViewState& view)
{
    if (view.selectedFolder == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> file = SelectedFile(view);
    return FindRow(view.folderTable.rows, view.selectedFolder, file.value_or(kFolderItself));
}

// ---- Rows ----

void SetOpen(FolderTableState& table, const FolderNode& folder, bool open)
{
    // Only records the wish: the rows stay as they are until the next RefreshRows, so this may be
    // called from within the loop that draws them.
    if (open) {
        table.openPaths.insert(folder.path);
    } else {
        table.openPaths.erase(folder.path);
    }
    table.rowsStale = true;
}

// Opens every folder above `folder`, the scan root included, so its row is
// listed.
void OpenWayTo(FolderTableState& table, const FolderNode& folder)
{
    // Starts at the parent, so `folder` itself stays open or closed as it was; a caller that wants
    // a file in it listed has to open it too.
    for (const FolderNode* node = folder.parent; node != nullptr; node = node->parent) {
        table.openPaths.insert(node->path);
    }
    table.rowsStale = true;
}

// Makes the row list match the tree, the open folders, the sort and the size choice, and does
// nothing when none of them changed. It has to run before the rows are read, as they may point to
// nodes that are gone.
void RefreshRows(FolderTableState& table, FolderNode& root, SizeBasis basis)
{
    // Done once, so that a root closed by the user is not opened again in the next frame.
    if (!table.rootOpened) {
        table.openPaths.insert(root.path);
        table.rootOpened = true;
        table.rowsStale = true;
    }
    // Every change of the results in place marks the rows stale; the root's
    // figures are checked as well, so a change made some other way cannot
    // leave rows pointing to freed folders.
    const std::uint64_t figures = root.totalBytes ^ (root.diskBytes * 3) ^ (root.fileCount * 7) ^ root.children.size();
    // The mixed figures can coincide for two different states, so they back up `rowsStale` and do
    // not replace it: code that changes the tree in place still has to raise the flag. The old
    // root is only compared, not read.
    if (table.rowsStale || table.rowsRoot != &root || table.rowsRootFigures != figures || table.rowsBasis != basis ||
        !(table.rowsSort == table.sort)) {
        table.rows = BuildFolderRows(root, table.openPaths, table.sort, basis);
        table.rowsStale = false;
        table.rowsRoot = &root;
        table.rowsRootFigures = figures;
        table.rowsBasis = basis;
        table.rowsSort = table.sort;
    }
}

// Takes the order chosen by a click on a header. It needs the columns set up first, and should run
// before RefreshRows so that the new order is used for the rows built next.
void ReadSortSpecs(FolderTableState& table)
{
    ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs();
    if (specs == nullptr || !specs->SpecsDirty) {
        return;
    }
    // The id is the FolderColumn value given in SetUpColumns, not the place in the table, which
    // shifts when the change column is shown. That column's id, 100, fails this test.
    if (specs->SpecsCount > 0 && specs->Specs[0].ColumnUserID < static_cast<ImGuiID>(kFolderColumnCount)) {
        table.sort.column = static_cast<FolderColumn>(specs->Specs[0].ColumnUserID);
        table.sort.descending = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending;
    }
    // Dear ImGui leaves it to the reader of the specs to lower this flag; while it is up they
    // count as new.
    specs->SpecsDirty = false;
}

// ---- Actions ----

void ShowInFileManager(ViewState& view, const FolderRow& row)
{
    if (row.IsFile()) {
        ShowFileInFileManager(view.fileManager, RowPath(row));
    } else {
        ShowFolderInFileManager(view.fileManager, row.folder->path);
    }
}

void AskToTrash(AppState& app, const FolderRow& row)
{
    RequestTrash(app, RowPath(row), TrashSizes{RowBytes(row, SizeBasis::Apparent), RowBytes(row, SizeBasis::OnDisk)},
                 !row.IsFile());
}

// The keys of a focused table: Up and Down move the selection, Right opens
// (or steps into an open folder), Left closes (or steps out), Enter shows a
// file in the file manager and opens or closes a folder.
void HandleTableKeys(ViewState& view)
{
    FolderTableState& table = view.folderTable;
    // The table scrolls, so it is a window of its own and the current one here: its focus is what
    // counts. Keys typed into a text field are left alone.
    if (table.rows.empty() || ImGui::GetIO().WantTextInput ||
        !ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows)) {
        return;
    }
    const std::size_t last = table.rows.size() - 1;
    // Found before the arrow keys move the selection, so the later keys act on the row that was
    // selected when the frame began.
    const std::optional<std::size_t> current = SelectedRow(view);
    auto select = [&](std::size_t index) {
        SelectRow(view, table.rows[index]);
        table.scrollToSelection = true;
    };
    if (compat::IsKeyPressed(compat::Key::DownArrow, true)) {
        // Without a selection both arrows pick the first row; otherwise they stop at the ends of
        // the list.
        select(current ? std::min(*current + 1, last) : 0);
    } else if (compat::IsKeyPressed(compat::Key::UpArrow, true)) {
        select(current && *current > 0 ? *current - 1 : 0);
    }
    // Right, Left and Enter need a row to act on.
    if (!current) {
        return;
    }
    const FolderRow row = table.rows[*current];
    // In an open folder the following row is its first item, as the list is depth-first, so
    // stepping in is one row down.
    if (compat::IsKeyPressed(compat::Key::RightArrow, true) && row.expandable) {
        if (!row.open) {
            SetOpen(table, *row.folder, true);
        } else if (*current < last) {
            select(*current + 1);
        }
    } else if (compat::IsKeyPressed(compat::Key::LeftArrow, true)) {
        // An open folder closes first; a second press then goes to the folder above. A file or
        // closed folder goes there at once, and the closed root stays where it is.
        if (row.open) {
            SetOpen(table, *row.folder, false);
        } else if (const auto parent = ParentRow(table.rows, *current)) {
            select(*parent);
        }
    } else if (compat::IsKeyPressed(compat::Key::Enter) || compat::IsKeyPressed(compat::Key::KeypadEnter)) {
        if (row.IsFile()) {
            ShowFileInFileManager(view.fileManager, RowPath(row));
        } else if (row.expandable) {
            SetOpen(table, *row.folder, !row.open);
        }
    }
}

// ---- Drawing ----

// Text that ends at the right edge of its cell, so figures line up by
// their last digit.
void RightAlignedText(const char* text, const ImVec4* color = nullptr)
{
    const float width = ImGui::CalcTextSize(text).x;
    const float room = ImGui::GetContentRegionAvail().x;
    // Text wider than its cell starts at the left edge, so its beginning stays readable.
    if (room > width) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
    }
    // Both ways print the text literally, so a percent sign in it is not taken for a format.
    if (color != nullptr) {
        ImGui::TextColored(*color, "%s", text);
    } else {
        ImGui::TextUnformatted(text);
    }
}

// The menu belongs to the item drawn last, so this has to follow the row's Selectable directly.
// The ids pushed by DrawRow keep the menus of different rows apart.
void DrawRowMenu(AppState& app, const FolderRow& row)
{
    if (!ImGui::BeginPopupContextItem("##row menu")) {
        return;
    }
    if (ImGui::MenuItem("Show in file manager")) {
        ShowInFileManager(app.view, row);
    }
    if (ImGui::MenuItem("Copy path")) {
        ImGui::SetClipboardText(RowPath(row).c_str());
    }
    // The scan root itself is what was scanned, not an item in it.
    const bool isRoot = !row.IsFile() && row.folder->parent == nullptr;
    // Greyed out for the root rather than left out. A file directly in the root can still be
    // chosen, since the test above excludes files.
    if (ImGui::MenuItem(TrashActionLabel(), nullptr, false, !isRoot)) {
        AskToTrash(app, row);
    }
    ImGui::EndPopup();
}

// Brings the row just drawn fully into view, below the frozen header row.
void ScrollToRowIfHidden(float headerHeight)
{
    // Works on the item drawn last. The frozen header covers the top of the clip rectangle, so a
    // row beneath it counts as hidden although it lies within the rectangle.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float top = ImGui::GetItemRectMin().y;
    const float bottom = ImGui::GetItemRectMax().y;
    if (top < window->InnerClipRect.Min.y + headerHeight || bottom > window->InnerClipRect.Max.y) {
        // 0.5 puts the row in the middle. A row already in view causes no scrolling, so the arrow
        // keys do not make the table jump at every step.
        ImGui::SetScrollHereY(0.5f);
    }
}

// The name cell: the indentation, the open arrow of a folder that holds
// anything, the name, and a mark for a link.
void DrawNameCell(FolderTableState& table, ViewState& view, const FolderRow& row, ImVec2 start)
{
    const float fontSize = ImGui::GetFontSize();
    // Goes back to where the row's Selectable began and draws over it. With an indent of 21 pixels
    // a row at depth 3 starts 63 pixels further right.
    ImGui::SameLine();
    ImGui::SetCursorPos(ImVec2(start.x + static_cast<float>(row.depth) * ImGui::GetStyle().IndentSpacing, start.y));
    if (row.expandable) {
        // Lies on top of the row's Selectable, which gets the click only beside it; so the arrow
        // selects the row itself as well as opening or closing it.
        if (ImGui::InvisibleButton("##open", ImVec2(fontSize, fontSize))) {
            SetOpen(table, *row.folder, !row.open);
            SelectRow(view, row);
        }
        const ImVec2 at = ImGui::GetItemRectMin();
        ImGui::RenderArrow(ImGui::GetWindowDrawList(), ImVec2(at.x + fontSize * 0.15f, at.y + fontSize * 0.15f),
                           ImGui::GetColorU32(ImGuiCol_Text), row.open ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
    } else {
        // Takes the room of the arrow, so names of the same depth line up with or without one.
        ImGui::Dummy(ImVec2(fontSize, fontSize));
    }
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    const std::string_view name = RowName(row);
    if (IsShownAsIs(name)) {
        // The end is passed because a view need not end in a null character; this way the usual
        // name is drawn without a copy.
        ImGui::TextUnformatted(name.data(), name.data() + name.size());
    } else {
        ImGui::TextUnformatted(EscapeForDisplay(name).c_str());
    }
    // Its emptiness is the link's, not the folder's it leads to.
    const bool isLink = row.IsFile() ? (row.File().flags & file_flags::kLink) != 0 : row.folder->isLink;
    if (isLink) {
        ImGui::SameLine();
        ImGui::TextColored(kHintColor, "link");
    }
}

// How much a folder grew or shrank since the previous scan, when that is at
// least 1 %; nothing for a folder that is new, or a file.
void DrawChangeCell(const FolderRow& row, const PreviousScan& previous)
{
    if (row.IsFile()) {
        return;
    }
    const PreviousFolder* before = previous.Find(*row.folder);
    if (before == nullptr) {
        return;
    }
    // Compares `totalBytes` whichever size the table is set to show, so this column does not
    // follow the size choice.
    const ChangeKind kind = ClassifyChange(before->bytes, row.folder->totalBytes);
    if (kind == ChangeKind::None) {
        return;
    }
    const ImVec4& color = kind == ChangeKind::Grew ? kGrewColor : kShrankColor;
    RightAlignedText(FormatChange(before->bytes, row.folder->totalBytes).c_str(), &color);
}

// A bar as high as the text with the percentage over it. Drawn by hand: a
// framed widget would lower the text of the cells after it.
void DrawShareCell(float share)
{
    // Expects a share from 0 to 1, which RowShareOfParent keeps to; more would draw the bar beyond
    // its cell.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = ImGui::GetTextLineHeight();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // The rectangles go straight to the draw list and do not move the cursor, so the percentage
    // printed afterwards lands on top of them.
    drawList->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg));
    drawList->AddRectFilled(at, ImVec2(at.x + width * share, at.y + height), ImGui::GetColorU32(kSubfolderBarColor));
    char percent[16];
    // One decimal: a share of 0.256 becomes "25.6 %".
    std::snprintf(percent, sizeof percent, "%.1f %%", static_cast<double>(share) * 100.0);
    RightAlignedText(percent);
}

// What the rows of one frame have in common, worked out once before the loop. The selected row is
// the one from before drawing, so a row clicked during the loop is highlighted from the next frame
// on.
struct TableFrame {
    AppState& app;
    const PreviousScan* previous = nullptr;
    std::optional<std::size_t> selectedRow;
    float headerHeight = 0.0f;
};

// Draws one row in a fixed order: the Selectable across all columns first, then what depends on it
// as the last item, then the cells on top.
void DrawRow(TableFrame& frame, std::size_t index)
{
    ViewState& view = frame.app.view;
    FolderTableState& table = view.folderTable;
    const FolderRow row = table.rows[index];
    const SizeBasis basis = frame.app.sizeBasis;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // The item's own identity, not its place in the list, which opening a
    // folder above changes.
    ImGui::PushID(row.folder);
    // The files of a folder share its pointer, so the index tells them apart; the folder's own row
    // gets -1 here, which no file index gives.
    ImGui::PushID(static_cast<int>(row.file));
    // Taken before the Selectable moves the cursor; DrawNameCell returns here to draw the name
    // over it.
    const ImVec2 start = ImGui::GetCursorPos();
    const bool selected = frame.selectedRow == index;
    // Overlap is allowed so that the arrow button drawn later within the same area can still
    // receive the mouse.
    if (ImGui::Selectable("##row", selected, ImGuiSelectableFlags_SpanAllColumns | compat::kSelectableAllowOverlap)) {
        SelectRow(view, row);
    }
    // A right-click selects as well, so the highlighted row and the details are those of the item
    // the menu acts on.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        SelectRow(view, row);
    }
    DrawRowMenu(frame.app, row);
    if (selected && table.scrollToSelection) {
        ScrollToRowIfHidden(frame.headerHeight);
        // Lowered once the row has been drawn, so that the user can scroll away from the selection
        // afterwards.
        table.scrollToSelection = false;
    }
    DrawNameCell(table, view, row, start);

    // Counted up instead of fixed, because the change column exists only with an earlier scan.
    // Columns switched off for lack of room keep their index, so their cells are still passed
    // through in order.
    int column = 1;
    ImGui::TableSetColumnIndex(column++);
    RightAlignedText(FormatSize(RowBytes(row, basis)).c_str(), &kTreeSizeColor);
    if (frame.previous != nullptr) {
        ImGui::TableSetColumnIndex(column++);
        DrawChangeCell(row, *frame.previous);
    }
    ImGui::TableSetColumnIndex(column++);
    RightAlignedText(FormatSize(RowBytes(row, OtherBasis(basis))).c_str());

    ImGui::TableSetColumnIndex(column++);
    DrawShareCell(RowShareOfParent(row, basis));

    ImGui::TableSetColumnIndex(column++);
    // A file leaves this cell blank, although it counts as 1 when sorting by it.
    if (!row.IsFile()) {
        RightAlignedText(std::to_string(row.folder->fileCount).c_str());
    }
    ImGui::TableSetColumnIndex(column++);
    const std::string modified = FormatModified(RowModified(row));
    ImGui::TextUnformatted(modified.c_str());
    ImGui::PopID();
    ImGui::PopID();
}

// Which of the columns after the sizes fit beside a name column of at
// least kMinNameColumnWidth in a table `tableWidth` wide; those that do not
// are left out, the last first, so a narrow window still shows names.
struct ExtraColumns {
    bool otherSize = true;
    bool share = true;
    bool files = true;
    bool modified = true;
};

// Takes the columns off the width one by one. With a cell padding of 4 a column costs 9 pixels
// beyond its own width, so a table 600 wide has 360 left after name and size; the other size
// leaves 279, the share 174, the files 109, and the date, needing 121, is dropped. All fit from
// 612 on, or 693 with the change column.
ExtraColumns ColumnsThatFit(float tableWidth, bool showChange)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float perColumn = 2.0f * style.CellPadding.x + 1.0f;  // padding and the line between columns
    float left = tableWidth - kMinNameColumnWidth - perColumn - (kSizeColumnWidth + perColumn);
    if (showChange) {
        left -= kChangeColumnWidth + perColumn;
    }
    const auto fits = [&](float width) {
        if (left < width + perColumn) {
            // At a width of 400, 79 pixels remain when the share column fails. The files column
            // would need only 65, but is refused too, so columns go strictly from the right.
            left = -1.0f;  // once one is left out, those after it are too
            return false;
        }
        left -= width + perColumn;
        return true;
    };
    ExtraColumns columns;
    // The order of these calls is the order of importance: what comes first gets the room first.
    columns.otherSize = fits(kSizeColumnWidth);
    columns.share = fits(kShareColumnWidth);
    columns.files = fits(kFilesColumnWidth);
    columns.modified = fits(kModifiedColumnWidth);
    return columns;
}

// Has to run right after BeginTable, before any row. The ids given here are what ReadSortSpecs
// turns back into a FolderColumn.
void SetUpColumns(SizeBasis basis, bool showChange, float tableWidth)
{
    const ExtraColumns shown = ColumnsThatFit(tableWidth, showChange);
    const auto unless = [](bool show) { return show ? ImGuiTableColumnFlags_None : ImGuiTableColumnFlags_Disabled; };
    // Keeps the header row in place while the rows scroll; ScrollToRowIfHidden allows for its
    // height.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_PreferSortAscending,
                            0.0f, static_cast<ImGuiID>(FolderColumn::Name));
    // The first click on a figure's header puts the largest on top, while the name column starts
    // with A.
    const ImGuiTableColumnFlags figure = ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_PreferSortDescending;
    // The same start as a new FolderSort, by chosen size and descending, so header and rows agree
    // before the first click.
    ImGui::TableSetupColumn(SizeLabel(basis), figure | ImGuiTableColumnFlags_DefaultSort, kSizeColumnWidth,
                            static_cast<ImGuiID>(FolderColumn::ChosenSize));
    if (showChange) {
        ImGui::TableSetupColumn("Change", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoSort,
                                kChangeColumnWidth, kChangeColumnId);
    }
    // The titles swap with the size choice but the ids stay, so sorting by the chosen size keeps
    // its meaning when the choice changes.
    ImGui::TableSetupColumn(SizeLabel(OtherBasis(basis)), figure | unless(shown.otherSize), kSizeColumnWidth,
                            static_cast<ImGuiID>(FolderColumn::OtherSize));
    ImGui::TableSetupColumn("% of parent", figure | unless(shown.share), kShareColumnWidth,
                            static_cast<ImGuiID>(FolderColumn::ShareOfParent));
    ImGui::TableSetupColumn("Files", figure | unless(shown.files), kFilesColumnWidth,
                            static_cast<ImGuiID>(FolderColumn::Files));
    ImGui::TableSetupColumn("Modified", figure | unless(shown.modified), kModifiedColumnWidth,
                            static_cast<ImGuiID>(FolderColumn::Modified));
    ImGui::TableHeadersRow();
}

void DrawFolderTable(AppState& app, FolderNode& root, const PreviousScan* previous, ImVec2 size)
{
    FolderTableState& table = app.view.folderTable;
    // Has to match the number of columns SetUpColumns declares: 6, or 7 with an earlier scan to
    // compare with.
    const int columns = kFolderColumnCount + (previous != nullptr ? 1 : 0);
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_SizingFixedFit;
    // A width of 0 means the rest of the line, but ColumnsThatFit needs the real number.
    const float tableWidth = size.x > 0.0f ? size.x : ImGui::GetContentRegionAvail().x;
    // A table of another shape keeps widths of its own.
    if (!ImGui::BeginTable(previous != nullptr ? "##folders with changes" : "##folders", columns, flags, size)) {
        // EndTable must not be called when BeginTable gave false.
        return;
    }
    SetUpColumns(app.sizeBasis, previous != nullptr, tableWidth);
    ReadSortSpecs(table);
    // The keys handled next work on the row list, so it has to be current before them as well as
    // after.
    RefreshRows(table, root, app.sizeBasis);
    HandleTableKeys(app.view);
    // Keys may have opened or closed a folder.
    RefreshRows(table, root, app.sizeBasis);

    // The selected row is looked up after the second refresh, as its index may have moved. Nothing
    // has been drawn since the headers, so the last item is a header cell and gives the header's
    // height.
    TableFrame frame{app, previous, SelectedRow(app.view), ImGui::GetItemRectSize().y};
    compat::BeginOwnArrowKeys();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(table.rows.size()));
    if (table.scrollToSelection && frame.selectedRow) {
        // The clipper skips rows out of view, but the selected one must be drawn to be scrolled
        // to, so it is asked for wherever it is.
        compat::IncludeClippedItem(clipper, static_cast<int>(*frame.selectedRow));
    }
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            DrawRow(frame, static_cast<std::size_t>(i));
        }
    }
    compat::EndOwnArrowKeys();
    // A selection whose row is hidden (a closed folder) is not scrolled to later.
    if (!frame.selectedRow) {
        table.scrollToSelection = false;
    }
    ImGui::EndTable();
}

// ---- Details ----

void DrawFolderDetails(AppState& app, const FolderNode& folder)
{
    ImGui::TextColored(kHeadingColor, "FOLDER DETAILS");
    ImGui::Spacing();
    ImGui::Text("Path:        %s", EscapeForDisplay(folder.path).c_str());
    ImGui::Text("Size:        %s", FormatSize(folder.totalBytes).c_str());
    ImGui::Text("On disk:     %s", FormatSize(folder.diskBytes).c_str());
    ImGui::Text("Files:       %zu", static_cast<std::size_t>(folder.fileCount));
    ImGui::Text("Subfolders:  %zu", folder.children.size());
    ImGui::Separator();
    ImGui::Spacing();

    ImGui::TextColored(kHeadingColor, "LARGEST SUBFOLDERS");
    ImGui::Spacing();
    const SizeBasis basis = app.sizeBasis;
    for (const FolderNode* sub : SubfoldersBySize(folder, kMaxLargestSubfolders, basis)) {
        ImGui::Text("%s", EscapeForDisplay(sub->name).c_str());
        // The name has ended its line, so the available width is again that of the whole panel:
        // 300 wide, the size starts at 230. The same is done in the list of grown folders.
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - kDetailSizeColumn, -1.0f);
        ImGui::Text("%s", FormatSize(sub->Bytes(basis)).c_str());
        ScopedBarColor bar(kSubfolderBarColor);
        ImGui::ProgressBar(SubfolderShare(sub->Bytes(basis), folder.Bytes(basis)), ImVec2(-1.0f, 6.0f), "");
    }
    ImGui::Spacing();
    if (ImGui::Button(Words().openInFileManager, ImVec2(160.0f, 28.0f))) {
        ShowFolderInFileManager(app.view.fileManager, folder.path);
    }
    // The scan root itself is what was scanned, not an item in it.
    if (folder.parent != nullptr) {
        SameLineIfItFits(180.0f);
        if (ImGui::Button(TrashActionLabel(), ImVec2(180.0f, 28.0f))) {
            // The request names the path and both sizes instead of the node; the last argument
            // says that it is a folder.
            RequestTrash(app, folder.path, TrashSizes{folder.totalBytes, folder.diskBytes}, true);
        }
    }
}

void DrawFileDetails(AppState& app, FolderNode& folder, std::uint32_t index)
{
    // `index` must be valid in this frame; the caller gets it from SelectedFile, which checks it
    // against the name.
    const FileRecord& file = folder.files[index];
    // A row made only for RowPath, which joins folder and file name; its depth and flags are not
    // used.
    const FolderRow row{&folder, index, 0, false, false};
    const std::string path = RowPath(row);
    ImGui::TextColored(kHeadingColor, "FILE DETAILS");
    ImGui::Spacing();
    ImGui::Text("Path:        %s", EscapeForDisplay(path).c_str());
    ImGui::Text("Size:        %s", FormatSize(file.size).c_str());
    ImGui::Text("On disk:     %s", FormatSize(DiskSizeOf(file.diskSize, file.flags)).c_str());
    const std::string modified = FormatModified(file.modified);
    // An unknown time gives an empty text, and the line is left out.
    if (!modified.empty()) {
        ImGui::Text("Modified:    %s", modified.c_str());
    }
    const std::string flags = FileFlagsText(file.flags);
    if (!flags.empty()) {
        ImGui::Text("Flags:       %s", flags.c_str());
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button(Words().openInFileManager, ImVec2(160.0f, 28.0f))) {
        ShowFileInFileManager(app.view.fileManager, path);
    }
    SameLineIfItFits(180.0f);
    if (ImGui::Button(TrashActionLabel(), ImVec2(180.0f, 28.0f))) {
        RequestTrash(app, path, TrashSizes{file.size, DiskSizeOf(file.diskSize, file.flags)}, false);
    }
}

// The selected folder's change since the previous scan, and the folders
// below it that grew most.
void DrawFolderHistory(AppState& app, FolderNode& folder, const std::shared_ptr<const PreviousScan>& previous)
{
    // `previous` must not be null; the caller draws this part only when there is an earlier scan.
    // The cache is made on first use.
    if (!app.view.grewMostCache) {
        app.view.grewMostCache = std::make_unique<GrewMostCache>();
    }
    GrewMostCache& cache = *app.view.grewMostCache;
    // The list is made again only when the folder, its size or the earlier scan is another one, so
    // an unchanged selection costs no new search in each frame.
    if (cache.folder != &folder || cache.folderBytes != folder.totalBytes || cache.previous != previous) {
        cache.folder = &folder;
        cache.folderBytes = folder.totalBytes;
        cache.previous = previous;
        cache.list = GrewMost(folder, *previous);
    }
    ImGui::Separator();
    ImGui::Spacing();
    const std::string date = FormatScanDate(previous->finishedAt);
    if (const PreviousFolder* before = previous->Find(folder); before != nullptr) {
        // Unlike the table's cell, this line also shows a change too small to count, in the normal
        // text colour.
        const ChangeKind kind = ClassifyChange(before->bytes, folder.totalBytes);
        const ImVec4 color = kind == ChangeKind::Grew    ? kGrewColor
                             : kind == ChangeKind::Shrank ? kShrankColor
                                                          : ImGui::GetStyle().Colors[ImGuiCol_Text];
        ImGui::TextColored(color, "Since %s: %s", date.c_str(), FormatChange(before->bytes, folder.totalBytes).c_str());
    } else {
        ImGui::Text("Since %s: new folder", date.c_str());
    }
    ImGui::Spacing();
    ImGui::TextColored(kHeadingColor, "Grew most");
    ImGui::Spacing();
    // Tells whether a line was printed. The list's size would not do, since all its entries may
    // have expired.
    bool any = false;
    for (const GrownFolder& grown : cache.list) {
        // Needed although the list is remade when the folder's size changes: taking out an empty
        // folder leaves the size the same.
        if (grown.folder.expired()) {
            continue;  // taken out of the tree since the list was made
        }
        any = true;
        if (grown.isNew) {
            ImGui::Text("%s (new)", EscapeForDisplay(grown.relativePath).c_str());
        } else {
            ImGui::Text("%s", EscapeForDisplay(grown.relativePath).c_str());
        }
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - kDetailSizeColumn, -1.0f);
        ImGui::TextColored(kGrewColor, "+%s", FormatSize(grown.growth).c_str());
    }
    if (!any) {
        ImGui::TextColored(kHintColor, "Nothing below this folder grew.");
    }
}

// A folder chosen on the map: the table opens the way to it and scrolls
// there.
void TakeMapSelection(ViewState& view)
{
    // Runs before the table is drawn, so the rows built in this frame already contain the folder
    // to scroll to.
    if (view.revealSelectionInTree && view.selectedFolder != nullptr) {
        OpenWayTo(view.folderTable, *view.selectedFolder);
        // A file chosen earlier in this same folder would otherwise still count as the selection
        // and be shown instead of the folder.
        view.folderTable.fileFolder = nullptr;
        view.folderTable.fileName.clear();
        view.folderTable.scrollToSelection = true;
    }
    // Lowered even when nothing was selected, so the request does not act on a later selection.
    view.revealSelectionInTree = false;
}

} // namespace

// Gives at most `limit` subfolders, largest first by `basis`; the pointers are into the tree. A
// limit of 0 or a folder without subfolders gives an empty list.
std::vector<FolderNode*> SubfoldersBySize(const FolderNode& folder, std::size_t limit, SizeBasis basis)
{
    std::vector<SizedFolder> sized;
    sized.reserve(folder.children.size());
    for (const auto& child : folder.children) {
        sized.push_back(SizedFolder{child->Bytes(basis), child.get()});
    }
    const std::size_t kept = std::min(limit, sized.size());
    // With 5 wanted out of 2000, only the first 5 places are put in order and the rest is left
    // unsorted. Folders of equal size have no fixed order among themselves this way.
    if (kept < sized.size()) {
        std::partial_sort(sized.begin(), sized.begin() + static_cast<std::ptrdiff_t>(kept), sized.end(),
                          [](const SizedFolder& a, const SizedFolder& b) { return a.bytes > b.bytes; });
    } else {
        SortLargestFirst(sized);
    }
    std::vector<FolderNode*> sorted(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        sorted[i] = sized[i].folder;
    }
    return sorted;
}

float SubfolderShare(std::uint64_t subfolderBytes, std::uint64_t folderBytes)
{
    // An empty folder has no shares to divide by; its bars stay empty.
    if (folderBytes == 0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(subfolderBytes) / static_cast<double>(folderBytes));
}

// Climbs from the selection to the top, at a cost of its depth rather than the size of the tree.
// The root belongs to itself and a null selection to nothing. The parents are read on the way, so
// `selection` must point to a living node or be null.
bool SelectionBelongsTo(const FolderNode* selection, const FolderNode* root)
{
    if (root == nullptr) {
        return false;
    }
    for (const FolderNode* node = selection; node != nullptr; node = node->parent) {
        if (node == root) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint32_t> SelectedFile(const ViewState& view)
{
    const FolderTableState& table = view.folderTable;
    // The file counts only in the folder it was chosen in. When a folder is selected elsewhere the
    // two pointers differ, and the remembered name is ignored without having been cleared.
    if (view.selectedFolder == nullptr || table.fileFolder != view.selectedFolder || table.fileName.empty()) {
        return std::nullopt;
    }
    // Looked up by name each time: if a file before it goes and it moves from index 4 to 3, the
    // hint fails and the search finds it at 3.
    return FileNamed(*view.selectedFolder, table.fileName, table.fileHint);
}

// Selects the item at `path`, opens the way to it and changes to its tab. False when there are no
// results or nothing in the tree matches; selection and tab then stay as they are.
bool RevealInFolders(AppState& app, const std::string& path)
{
    ScanResults* results = app.session.Results();
    if (results == nullptr || !results->root) {
        return false;
    }
    ViewState& view = CurrentView(app);
    const FoundItem found = FindItemByPath(*results->root, path);
    if (found.folder == nullptr) {
        return false;
    }
    const FolderRow row{found.folder, found.file, 0, false, false};
    SelectRow(view, row);
    OpenWayTo(view.folderTable, *found.folder);
    // OpenWayTo leaves the folder itself alone, but a file is listed only while its own folder is
    // open.
    if (row.IsFile()) {
        view.folderTable.openPaths.insert(found.folder->path);
    }
    view.folderTable.scrollToSelection = true;
    app.activeTab = 1;
    return true;
}

void DrawFoldersTab(AppState& app, float availableWidth, float availableHeight)
{
    // Comes first, so that nothing below works with view state left from results that are gone.
    DropStaleViewState(app);
    DrawTrashPrompt(app);
    DrawFileManagerFailure(app.view.fileManager);
    // Held for the whole tab, so the tree outlives this frame's drawing.
    std::shared_ptr<FolderNode> root;
    bool partial = false;
    if (const ScanResults* results = app.session.Results()) {
        root = results->root;
        partial = results->stopped;
    }
    // A published tree is a scan, even one whose files are all empty.
    if (!root) {
        ImGui::TextColored(kHintColor, "%s", app.session.IsScanning() ? kScanRunningText : kNoScanText);
        return;
    }
    ViewState& view = app.view;
    // A selection left over from another tree is dropped before anything
    // reads it.
    if (!SelectionBelongsTo(view.selectedFolder, root.get())) {
        view.selectedFolder = nullptr;
    }
    TakeMapSelection(view);

    // The left panel takes its share less the gap: of 1000 pixels it gets 612, and after a gap of
    // 8 the details have the remaining 380.
    compat::BeginChild("##tree", ImVec2(availableWidth * kTableShare - kPanelGap, availableHeight - kPanelGap),
                       ImGuiChildFlags_Borders, 0);
    ImGui::TextColored(kHeadingColor, "FOLDER TREE");
    if (partial) {
        ImGui::PushStyleColor(ImGuiCol_Text, kPartialColor);
        ImGui::TextWrapped("%s", kPartialResultsText);
        ImGui::PopStyleColor(1);
    }
    ImGui::Spacing();
    // Held here for both panels; the table receives a plain pointer that is good while this one
    // lives.
    const std::shared_ptr<const PreviousScan> previous = ShownPreviousScan(app.session);
    DrawFolderTable(app, *root, previous.get(), ImVec2(0.0f, 0.0f));
    ImGui::EndChild();

    ImGui::SameLine(0.0f, kPanelGap);
    compat::BeginChild("##detail", ImVec2(0.0f, availableHeight - kPanelGap), ImGuiChildFlags_Borders, 0);
    if (view.selectedFolder == nullptr) {
        // Wrapped: the panel may be narrower than the hint.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(kHintColor, "Select a folder from the tree to see details.");
        // Null means that nothing is selected; after that a chosen file goes before its folder,
        // because the selected folder is set in both cases.
        ImGui::PopTextWrapPos();
    } else if (const std::optional<std::uint32_t> file = SelectedFile(view)) {
        DrawFileDetails(app, *view.selectedFolder, *file);
    } else {
        DrawFolderDetails(app, *view.selectedFolder);
        if (previous) {
            DrawFolderHistory(app, *view.selectedFolder, previous);
        }
    }
    ImGui::EndChild();
}
