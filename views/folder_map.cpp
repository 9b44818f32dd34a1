#include "views/folder_map.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const ImVec4 kHeadingColor(0.7f, 0.7f, 0.7f, 1.0f);
const ImVec4 kLegendTitleColor(0.6f, 0.6f, 0.6f, 1.0f);
const ImVec4 kHintColor(0.5f, 0.5f, 0.5f, 1.0f);

constexpr float kMapMarginWidth = 20.0f;
constexpr float kMapMarginHeight = 130.0f;
constexpr float kMinShare = 0.001f;
constexpr float kMinDrawnSide = 2.0f;
constexpr float kRounding = 2.0f;
constexpr std::size_t kLabelKeptBytes = 18;
constexpr std::size_t kLabelMaxBytes = 20;

std::uint32_t Fnv1a32(std::string_view bytes)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x01000193u;
    }
    return hash;
}

// The subfolders of `folder`, largest first. Raw pointers: the caller holds
// the tree for the whole frame, and copying shared pointers would touch
// every reference count for nothing.
void SortedBySize(const FolderNode& folder, std::vector<FolderNode*>& sorted)
{
    sorted.clear();
    sorted.reserve(folder.children.size());
    for (const auto& child : folder.children) {
        sorted.push_back(child.get());
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const FolderNode* a, const FolderNode* b) { return a->totalBytes > b->totalBytes; });
}

void DrawLegend(const FolderNode& root)
{
    ImGui::TextColored(kLegendTitleColor, "Color legend:");
    const auto entries = LegendEntries(root.extensionBytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ImGui::SameLine(0.0f, i == 0 ? -1.0f : 12.0f);
        // The packed alpha is for map fills; legend text is always opaque.
        const ImU32 color = ExtensionColor(entries[i].first, false);
        const ImVec4 text((color & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, ((color >> 16) & 0xFF) / 255.0f,
                          1.0f);
        ImGui::TextColored(text, "# %s", entries[i].first.c_str());
    }
}

} // namespace

ImU32 ExtensionColor(const std::string& extension, bool hovered)
{
    unsigned red = 0;
    unsigned green = 0;
    unsigned blue = 0;
    const auto row = std::find_if(ExtensionColorTable.begin(), ExtensionColorTable.end(),
                                  [&](const ExtensionColorRow& r) { return r.extension == extension; });
    if (row != ExtensionColorTable.end()) {
        red = row->color & 0xFF;
        green = (row->color >> 8) & 0xFF;
        blue = (row->color >> 16) & 0xFF;
    } else {
        const std::uint32_t hash = Fnv1a32(extension);
        red = (hash & 0x7F) + 80;
        green = ((hash >> 8) & 0x7F) + 80;
        blue = ((hash >> 16) & 0x7F) + 80;
    }
    if (!hovered) {
        return IM_COL32(red, green, blue, 180);
    }
    return IM_COL32(std::min(red + 60, 255u), std::min(green + 60, 255u), std::min(blue + 60, 255u), 220);
}

void LayoutFolderMap(FolderNode& folder, float x, float y, float width, float height)
{
    if (folder.children.empty() || folder.totalBytes == 0) {
        return;
    }
    std::vector<FolderNode*> sorted;
    SortedBySize(folder, sorted);
    const bool sideBySide = width >= height;
    float cursorX = x;
    float cursorY = y;
    for (FolderNode* sub : sorted) {
        if (!LaidOutByMap(*sub)) {
            continue;
        }
        float share = static_cast<float>(static_cast<double>(sub->totalBytes) / static_cast<double>(folder.totalBytes));
        share = std::min(std::max(share, kMinShare), 1.0f);
        sub->mapX = cursorX;
        sub->mapY = cursorY;
        sub->mapWidth = sideBySide ? share * width : width;
        sub->mapHeight = sideBySide ? height : share * height;
        if (MapDescendsInto(*sub)) {
            LayoutFolderMap(*sub, sub->mapX + 1.0f, sub->mapY + 1.0f, sub->mapWidth - 2.0f, sub->mapHeight - 2.0f);
        }
        if (sideBySide) {
            cursorX += sub->mapWidth;
        } else {
            cursorY += sub->mapHeight;
        }
    }
}

bool MapRectContains(const FolderNode& folder, ImVec2 point)
{
    return folder.mapX <= point.x && point.x <= folder.mapX + folder.mapWidth && folder.mapY <= point.y &&
           point.y <= folder.mapY + folder.mapHeight;
}

FolderNode* FindFolderAt(FolderNode& folder, ImVec2 point)
{
    for (const auto& child : folder.children) {
        if (!LaidOutByMap(*child) || !MapRectContains(*child, point)) {
            continue;
        }
        if (MapDescendsInto(*child)) {
            if (FolderNode* deeper = FindFolderAt(*child, point)) {
                return deeper;
            }
        }
        return child.get();
    }
    return nullptr;
}

MapLabelFit MapLabelsFit(float width, float height)
{
    MapLabelFit fit;
    fit.name = width > 60.0f && height > 20.0f;
    fit.size = fit.name && height > 36.0f;
    return fit;
}

std::string MapNameLabel(const std::string& name)
{
    if (name.size() <= kLabelMaxBytes) {
        return name;
    }
    return name.substr(0, kLabelKeptBytes) + "..";
}

std::string MapSizeLabel(const FolderNode& folder)
{
    std::string label = FormatSize(folder.totalBytes);
    if (!folder.dominantExtension.empty()) {
        label += "  ";
        label += folder.dominantExtension;
    }
    return label;
}

std::string MapTooltip(const FolderNode& folder)
{
    std::string text = folder.name;
    text += '\n';
    text += FormatSize(folder.totalBytes);
    char files[48];
    std::snprintf(files, sizeof files, " (%llu files)", static_cast<unsigned long long>(folder.fileCount));
    text += files;
    text += "\nDominant: ";
    text += folder.dominantExtension.empty() ? "--" : folder.dominantExtension;
    return text;
}

std::vector<std::pair<std::string, std::uint64_t>> LegendEntries(
    const std::map<std::string, std::uint64_t>& extensionBytes)
{
    std::vector<std::pair<std::string, std::uint64_t>> entries(extensionBytes.begin(), extensionBytes.end());
    const auto kept = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), kMaxLegendEntries));
    std::partial_sort(entries.begin(), kept, entries.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
    entries.erase(kept, entries.end());
    return entries;
}

void DrawFolderMapLevel(FolderNode& folder, ImVec2 mouse)
{
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    for (const auto& child : folder.children) {
        FolderNode& sub = *child;
        if (!LaidOutByMap(sub) || sub.mapWidth < kMinDrawnSide || sub.mapHeight < kMinDrawnSide) {
            continue;
        }
        const bool hovered = MapRectContains(sub, mouse);
        ImU32 fill = hovered ? kMapPlainFillHovered : kMapPlainFill;
        if (!sub.dominantExtension.empty()) {
            fill = ExtensionColor(sub.dominantExtension, hovered);
        }
        const ImVec2 topLeft(sub.mapX, sub.mapY);
        const ImVec2 bottomRight(sub.mapX + sub.mapWidth, sub.mapY + sub.mapHeight);
        drawList->AddRectFilled(topLeft, bottomRight, fill, kRounding, 0);
        drawList->AddRect(topLeft, bottomRight, kMapOutline, kRounding, 0, 1.0f);
        const MapLabelFit fit = MapLabelsFit(sub.mapWidth, sub.mapHeight);
        if (fit.name) {
            const std::string name = MapNameLabel(sub.name);
            drawList->AddText(ImVec2(sub.mapX + 4.0f, sub.mapY + 4.0f), kMapNameColor, name.c_str());
        }
        if (fit.size) {
            const std::string size = MapSizeLabel(sub);
            drawList->AddText(ImVec2(sub.mapX + 4.0f, sub.mapY + 18.0f), kMapSizeColor, size.c_str());
        }
        if (MapDescendsInto(sub)) {
            DrawFolderMapLevel(sub, mouse);
        }
    }
}

void DrawFolderMap(AppState& app, float panelWidth, float tabHeight)
{
    ImGui::TextColored(kHeadingColor, "FOLDER MAP");
    ImGui::Spacing();
    const bool scanning = app.isScanning.load();
    if (scanning) {
        return;
    }
    // Held for the whole panel: the tree stays alive even if it is released
    // while we draw.
    const std::shared_ptr<FolderNode> root = app.rootFolder;
    if (!root || root->totalBytes == 0) {
        ImGui::TextColored(kHintColor, "Run a scan to see the folder map.");
        return;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 area(panelWidth - kMapMarginWidth, tabHeight - kMapMarginHeight);
    LayoutFolderMap(*root, origin.x, origin.y, area.x, area.y);
    const ImVec2 mouse = ImGui::GetMousePos();
    DrawFolderMapLevel(*root, mouse);
    if (const FolderNode* target = FindFolderAt(*root, mouse)) {
        ImGui::SetTooltip("%s", MapTooltip(*target).c_str());
    }
    // The rectangles went to the draw list; this moves the cursor below them.
    ImGui::Dummy(ImVec2(std::max(area.x, 0.0f), std::max(area.y, 0.0f)));
    ImGui::Spacing();
    DrawLegend(*root);
}
