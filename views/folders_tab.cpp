#include "views/folders_tab.h"

#include <algorithm>
#include <memory>

#include "ui/imgui_compat.h"
#include "platform/shell.h"
#include "platform/trash.h"
#include "scan/shown_text.h"
#include "views/trash_action.h"
#include "history/history_comparison.h"
#include "views/size_order.h"
#include "views/trash_prompt.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kTreeSizeColor(0.6f, 0.8f, 0.6f, 1.0f);
const ImVec4 kSubfolderBarColor(0.25f, 0.55f, 0.95f, 0.8f);

constexpr float kPanelGap = 8.0f;
constexpr float kTreeSizeColumn = 80.0f;
constexpr float kDetailSizeColumn = 70.0f;
// Room for "-1023.0 MB" to the right of the size when changes are shown.
constexpr float kTreeChangeColumn = 80.0f;

// Whether a row spanning these screen heights shows in the current window.
// Only the height matters: everything of a row, its size text included, lies
// on its own lines, wherever the indentation puts it across.
bool RowInSight(float top, float bottom)
{
    constexpr float kFarAway = 1.0e9f;
    return ImGui::IsRectVisible(ImVec2(-kFarAway, top), ImVec2(kFarAway, bottom));
}

// What one frame's drawing of the tree carries down its levels: the
// selection a click changes, the earlier scan to show changes against, and
// the folder to bring into view in this frame (a selection made on the
// map), whose row is always submitted so it can scroll to itself.
struct TreeDrawing {
    FolderNode*& selection;
    const PreviousScan* previous = nullptr;
    const FolderNode* revealTarget = nullptr;
};

// Marks every folder above `folder` (below the unshown root) open, as a
// click on each arrow would, so the tree shows the way down to it. Call
// inside the tree's window, where the nodes keep their open state.
void OpenWayTo(const FolderNode& root, const FolderNode& folder)
{
    std::vector<const FolderNode*> way;
    for (const FolderNode* node = folder.parent; node != nullptr && node != &root; node = node->parent) {
        way.push_back(node);
    }
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // A node's identifier comes from its name within its open ancestors'.
    for (auto node = way.rbegin(); node != way.rend(); ++node) {
        const char* name = (*node)->name.c_str();
        const char* nameEnd = name + (*node)->name.size();
        storage->SetInt(ImGui::GetID(name, nameEnd), 1);
        ImGui::PushID(name, nameEnd);
    }
    for (std::size_t i = 0; i < way.size(); ++i) {
        ImGui::PopID();
    }
}

// Rows of closed folders that lie wholly outside the view draw nothing, but
// an open folder may hold tens of thousands of them. A run of such rows is
// not submitted row by row: it takes the same room in one step, as high as
// the rows together and as wide as the widest, so the scroll range and the
// rows that are drawn stay exactly where they would be.
class HiddenRowRun {
public:
    // Whether a node for `folder` at the current place would be outside the
    // view and closed, so that nothing of it or below it would show.
    bool Absorbs(const FolderNode& folder, const FolderNode* revealTarget)
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        const char* name = folder.name.c_str();
        const char* nameEnd = name + folder.name.size();
        // Measured as the row shows it; nearly every name needs no escaping,
        // and then no copy is made.
        const std::string escaped = IsShownAsIs(folder.name) ? std::string() : EscapeForDisplay(folder.name);
        const ImVec2 label = escaped.empty() ? ImGui::CalcTextSize(name, nameEnd)
                                             : ImGui::CalcTextSize(escaped.c_str(), escaped.c_str() + escaped.size());
        const float top = ImGui::GetCursorScreenPos().y + height_;
        if (RowInSight(top, top + label.y) || &folder == revealTarget) {
            return false;
        }
        // The open state as the node itself would read it; the subfolder list
        // is looked at only for the rare node marked open.
        const bool open =
            ImGui::GetStateStorage()->GetInt(ImGui::GetID(name, nameEnd), 0) != 0 && !folder.children.empty();
        if (open) {
            return false;
        }
        // A tree node's row: its label after the arrow's room, as high as the
        // label's lines.
        width_ = std::max(width_, ImGui::GetFontSize() + label.x + style.FramePadding.x * 2.0f);
        height_ += label.y + style.ItemSpacing.y;
        ++rows_;
        return true;
    }

    // Moves the layout past the absorbed rows.
    void Flush()
    {
        if (rows_ > 0) {
            ImGui::Dummy(ImVec2(width_, height_ - ImGui::GetStyle().ItemSpacing.y));
        }
        rows_ = 0;
        width_ = 0.0f;
        height_ = 0.0f;
    }

private:
    std::size_t rows_ = 0;
    float width_ = 0.0f;
    float height_ = 0.0f;
};

void DrawTreeNode(FolderNode& folder, TreeDrawing& drawing);

// The nodes of `folder`'s subfolders, largest first, each with its change
// since the earlier scan when there is one.
void DrawFolderTreeLevel(const FolderNode& folder, TreeDrawing& drawing)
{
    // Sorted order jumps across memory; fetching a few nodes ahead keeps a
    // long list from waiting on each node in turn.
    constexpr std::size_t kFetchAhead = 8;
    const std::vector<FolderNode*> sorted = SubfoldersBySize(folder);
    HiddenRowRun hidden;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i + kFetchAhead < sorted.size()) {
            __builtin_prefetch(sorted[i + kFetchAhead]);
        }
        if (hidden.Absorbs(*sorted[i], drawing.revealTarget)) {
            continue;
        }
        hidden.Flush();
        DrawTreeNode(*sorted[i], drawing);
    }
    hidden.Flush();
}

void DrawFolderDetails(AppState& app, const FolderNode& folder)
{
    ImGui::TextColored(kHeadingColor, "FOLDER DETAILS");
    ImGui::Spacing();
    ImGui::Text("Path:        %s", EscapeForDisplay(folder.path).c_str());
    ImGui::Text("Size:        %s", FormatSize(folder.totalBytes).c_str());
    ImGui::Text("Files:       %zu", static_cast<std::size_t>(folder.fileCount));
    ImGui::Text("Subfolders:  %zu", folder.children.size());
    ImGui::Separator();
    ImGui::Spacing();

    ImGui::TextColored(kHeadingColor, "LARGEST SUBFOLDERS");
    ImGui::Spacing();
    for (const FolderNode* sub : SubfoldersBySize(folder, kMaxLargestSubfolders)) {
        ImGui::Text("%s", EscapeForDisplay(sub->name).c_str());
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - kDetailSizeColumn, -1.0f);
        ImGui::Text("%s", FormatSize(sub->totalBytes).c_str());
        ScopedBarColor bar(kSubfolderBarColor);
        ImGui::ProgressBar(SubfolderShare(sub->totalBytes, folder.totalBytes), ImVec2(-1.0f, 6.0f), "");
    }
    ImGui::Spacing();
    if (ImGui::Button("Open in Explorer", ImVec2(160.0f, 28.0f))) {
        OpenFolderInExplorer(folder.path);
    }
    // The scan root itself is what was scanned, not an item in it.
    if (folder.parent != nullptr) {
        ImGui::SameLine();
        if (ImGui::Button(TrashActionLabel(), ImVec2(180.0f, 28.0f))) {
            RequestTrash(app, folder.path, folder.totalBytes, true);
        }
    }
}

// After a row's size: how much it grew or shrank since the previous scan,
// when that is at least 1 %; nothing for a folder that is new.
void DrawTreeChange(const FolderNode& folder, const PreviousScan& previous)
{
    const PreviousFolder* before = previous.Find(folder);
    if (before == nullptr) {
        return;
    }
    const ChangeKind kind = ClassifyChange(before->bytes, folder.totalBytes);
    if (kind == ChangeKind::None) {
        return;
    }
    ImGui::SameLine();
    ImGui::TextColored(kind == ChangeKind::Grew ? kGrewColor : kShrankColor, "%s",
                       FormatChange(before->bytes, folder.totalBytes).c_str());
}

// The selected folder's change since the previous scan, and the folders
// below it that grew most.
void DrawFolderHistory(AppState& app, FolderNode& folder, const std::shared_ptr<const PreviousScan>& previous)
{
    if (!app.view.grewMostCache) {
        app.view.grewMostCache = std::make_unique<GrewMostCache>();
    }
    GrewMostCache& cache = *app.view.grewMostCache;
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
    bool any = false;
    for (const GrownFolder& grown : cache.list) {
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

void DrawTreeNode(FolderNode& folder, TreeDrawing& drawing)
{
    const PreviousScan* previous = drawing.previous;
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
    if (&folder == drawing.selection) {
        flags |= ImGuiTreeNodeFlags_Selected;
    }
    if (folder.children.empty()) {
        flags |= ImGuiTreeNodeFlags_Leaf;
    }
    // The name is the identifier (so a node keeps its open state across
    // scans); the shown text is the name escaped, drawn whole even if it
    // holds "##".
    const bool open = ImGui::TreeNodeEx(folder.name.c_str(), flags, "%s", EscapeForDisplay(folder.name).c_str());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        drawing.selection = &folder;
    }
    if (&folder == drawing.revealTarget) {
        ImGui::SetScrollHereY(0.5f);
        drawing.revealTarget = nullptr;
    }
    // A row outside the view draws nothing, and the size text would not
    // change its height: skip the formatting for the many rows out of sight.
    if (RowInSight(ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().y)) {
        const float changeRoom = previous != nullptr ? kTreeChangeColumn : 0.0f;
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - kTreeSizeColumn - changeRoom, -1.0f);
        ImGui::TextColored(kTreeSizeColor, "%s", FormatSize(folder.totalBytes).c_str());
        if (previous != nullptr) {
            DrawTreeChange(folder, *previous);
        }
        // Its emptiness is the link's, not the folder's it leads to.
        if (folder.isLink) {
            ImGui::SameLine();
            ImGui::TextColored(kHintColor, "link");
        }
    }
    if (open) {
        DrawFolderTreeLevel(folder, drawing);
        ImGui::TreePop();
    }
}

} // namespace

std::vector<FolderNode*> SubfoldersBySize(const FolderNode& folder, std::size_t limit)
{
    std::vector<SizedFolder> sized;
    sized.reserve(folder.children.size());
    AppendSizedSubfolders(folder, sized, false);
    const std::size_t kept = std::min(limit, sized.size());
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
    if (folderBytes == 0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(subfolderBytes) / static_cast<double>(folderBytes));
}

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

void DrawFolderTreeNode(FolderNode& folder, FolderNode*& selection)
{
    TreeDrawing drawing{selection};
    DrawTreeNode(folder, drawing);
}

void DrawFoldersTab(AppState& app, float availableWidth, float availableHeight)
{
    DropStaleViewState(app);
    DrawTrashPrompt(app);
    // Held for the whole tab, so the tree outlives this frame's drawing.
    std::shared_ptr<FolderNode> root;
    if (const ScanResults* results = app.session.Results()) {
        root = results->root;
    }
    // A published tree is a scan, even one whose files are all empty.
    if (!root) {
        ImGui::TextColored(kHintColor, "Start a scan from the Overview tab first.");
        return;
    }
    // A selection left over from another tree is dropped before anything
    // reads it.
    if (!SelectionBelongsTo(app.view.selectedFolder, root.get())) {
        app.view.selectedFolder = nullptr;
    }

    compat::BeginChild("##tree", ImVec2(availableWidth * 0.5f - kPanelGap, availableHeight - kPanelGap),
                       ImGuiChildFlags_Borders, 0);
    ImGui::TextColored(kHeadingColor, "FOLDER TREE");
    ImGui::Spacing();
    const std::shared_ptr<const PreviousScan> previous = ShownPreviousScan(app.session);
    TreeDrawing drawing{app.view.selectedFolder, previous.get()};
    if (app.view.revealSelectionInTree && app.view.selectedFolder != nullptr) {
        OpenWayTo(*root, *app.view.selectedFolder);
        drawing.revealTarget = app.view.selectedFolder;
    }
    app.view.revealSelectionInTree = false;
    DrawFolderTreeLevel(*root, drawing);
    ImGui::EndChild();

    ImGui::SameLine(0.0f, kPanelGap);
    compat::BeginChild("##detail", ImVec2(0.0f, availableHeight - kPanelGap), ImGuiChildFlags_Borders, 0);
    if (app.view.selectedFolder == nullptr) {
        ImGui::TextColored(kHintColor, "Select a folder from the tree to see details.");
    } else {
        DrawFolderDetails(app, *app.view.selectedFolder);
        if (previous) {
            DrawFolderHistory(app, *app.view.selectedFolder, previous);
        }
    }
    ImGui::EndChild();
}
