#include "views/folders_tab.h"

#include <algorithm>
#include <memory>

#include "app/imgui_compat.h"
#include "platform/shell.h"

namespace {

const ImVec4 kHeadingColor(0.7f, 0.7f, 0.7f, 1.0f);
const ImVec4 kHintColor(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 kTreeSizeColor(0.6f, 0.8f, 0.6f, 1.0f);
const ImVec4 kSubfolderBarColor(0.25f, 0.55f, 0.95f, 0.8f);

constexpr float kPanelGap = 8.0f;
constexpr float kTreeSizeColumn = 80.0f;
constexpr float kDetailSizeColumn = 70.0f;

void DrawFolderDetails(const FolderNode& folder)
{
    ImGui::TextColored(kHeadingColor, "FOLDER DETAILS");
    ImGui::Spacing();
    ImGui::Text("Path:        %s", folder.path.c_str());
    ImGui::Text("Size:        %s", FormatSize(folder.totalBytes).c_str());
    ImGui::Text("Files:       %zu", static_cast<std::size_t>(folder.fileCount));
    ImGui::Text("Subfolders:  %zu", folder.children.size());
    ImGui::Separator();
    ImGui::Spacing();

    ImGui::TextColored(kHeadingColor, "LARGEST SUBFOLDERS");
    ImGui::Spacing();
    for (const FolderNode* sub : SubfoldersBySize(folder, kMaxLargestSubfolders)) {
        ImGui::Text("%s", sub->name.c_str());
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - kDetailSizeColumn, -1.0f);
        ImGui::Text("%s", FormatSize(sub->totalBytes).c_str());
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kSubfolderBarColor);
        ImGui::ProgressBar(SubfolderShare(sub->totalBytes, folder.totalBytes), ImVec2(-1.0f, 6.0f), "");
        ImGui::PopStyleColor(1);
    }
    ImGui::Spacing();
    if (ImGui::Button("Open in Explorer", ImVec2(160.0f, 28.0f))) {
        OpenFolderInExplorer(folder.path);
    }
}

} // namespace

std::vector<FolderNode*> SubfoldersBySize(const FolderNode& folder, std::size_t limit)
{
    std::vector<FolderNode*> sorted;
    sorted.reserve(folder.children.size());
    for (const auto& child : folder.children) {
        sorted.push_back(child.get());
    }
    const auto bySizeDescending = [](const FolderNode* a, const FolderNode* b) { return a->totalBytes > b->totalBytes; };
    if (limit < sorted.size()) {
        std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(limit), sorted.end(),
                          bySizeDescending);
        sorted.resize(limit);
    } else {
        std::sort(sorted.begin(), sorted.end(), bySizeDescending);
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
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
    if (&folder == selection) {
        flags |= ImGuiTreeNodeFlags_Selected;
    }
    if (folder.children.empty()) {
        flags |= ImGuiTreeNodeFlags_Leaf;
    }
    // The name is both the identifier (so a node keeps its open state across
    // scans) and the shown text, drawn whole even if it holds "##".
    const bool open = ImGui::TreeNodeEx(folder.name.c_str(), flags, "%s", folder.name.c_str());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        selection = &folder;
    }
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - kTreeSizeColumn, -1.0f);
    ImGui::TextColored(kTreeSizeColor, "%s", FormatSize(folder.totalBytes).c_str());
    if (open) {
        for (FolderNode* sub : SubfoldersBySize(folder)) {
            DrawFolderTreeNode(*sub, selection);
        }
        ImGui::TreePop();
    }
}

void DrawFoldersTab(AppState& app, float availableWidth, float availableHeight)
{
    // Held for the whole tab, so the tree outlives this frame's drawing.
    std::shared_ptr<FolderNode> root;
    if (!app.isScanning.load()) {
        root = app.rootFolder;
    }
    if (!root || root->totalBytes == 0) {
        ImGui::TextColored(kHintColor, "Start a scan from the Overview tab first.");
        return;
    }
    // A selection left over from another tree is dropped before anything
    // reads it.
    if (!SelectionBelongsTo(app.selectedFolder, root.get())) {
        app.selectedFolder = nullptr;
    }

    compat::BeginChild("##tree", ImVec2(availableWidth * 0.5f - kPanelGap, availableHeight - kPanelGap),
                       ImGuiChildFlags_Borders, 0);
    ImGui::TextColored(kHeadingColor, "FOLDER TREE");
    ImGui::Spacing();
    for (FolderNode* sub : SubfoldersBySize(*root)) {
        DrawFolderTreeNode(*sub, app.selectedFolder);
    }
    ImGui::EndChild();

    ImGui::SameLine(0.0f, kPanelGap);
    compat::BeginChild("##detail", ImVec2(0.0f, availableHeight - kPanelGap), ImGuiChildFlags_Borders, 0);
    if (app.selectedFolder == nullptr) {
        ImGui::TextColored(kHintColor, "Select a folder from the tree to see details.");
    } else {
        DrawFolderDetails(*app.selectedFolder);
    }
    ImGui::EndChild();
}
