#include "views/folder_map.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ui/imgui_compat.h"
#include "scan/shown_text.h"
#include "views/size_order.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kLegendTitleColor(0.6f, 0.6f, 0.6f, 1.0f);

constexpr float kMapMarginWidth = 20.0f;
constexpr float kMapMarginHeight = 130.0f;
constexpr float kMinShare = 0.001f;
constexpr float kMinDrawnSide = 2.0f;
constexpr float kRounding = 2.0f;
constexpr std::size_t kLabelKeptBytes = 18;
constexpr std::size_t kLabelMaxBytes = 20;

// Up to eight bytes of a text in one integer. With equal lengths of at most
// eight, equal keys mean equal texts: a table match without a string compare
// for each of the many rectangles drawn every frame.
constexpr std::uint64_t PackedKey(std::string_view text)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return key;
}

constexpr auto MakeTableKeys()
{
    std::array<std::uint64_t, ExtensionColorTable.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = PackedKey(ExtensionColorTable[i].extension);
    }
    return keys;
}

constexpr auto kTableKeys = MakeTableKeys();

constexpr bool TableKeysAreExact()
{
    for (const ExtensionColorRow& row : ExtensionColorTable) {
        if (row.extension.size() > 8) {
            return false;
        }
    }
    return true;
}
static_assert(TableKeysAreExact(), "every table extension must fit its packed key");

const ExtensionColorRow* FindTableRow(std::string_view extension)
{
    const std::uint64_t key = PackedKey(extension);
    for (std::size_t i = 0; i < ExtensionColorTable.size(); ++i) {
        const ExtensionColorRow& row = ExtensionColorTable[i];
        if (kTableKeys[i] == key && row.extension.size() == extension.size() && extension.size() <= 8) {
            return &row;
        }
    }
    return nullptr;
}

std::uint32_t Fnv1a32(std::string_view bytes)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x01000193u;
    }
    return hash;
}

// Writes the rectangles of `folder`'s own subfolders inside the area; the
// levels below are left to the caller. `buffer` is scratch space, reused.
void LayOutSubfolders(const FolderNode& folder, float x, float y, float width, float height,
                      std::vector<SizedFolder>& buffer)
{
    if (folder.children.empty() || folder.totalBytes == 0) {
        return;
    }
    buffer.clear();
    // A folder of 0 bytes gets no rectangle and takes no room.
    AppendSizedSubfolders(folder, buffer, true);
    SortLargestFirst(buffer);

    const bool sideBySide = width >= height;
    const double folderBytes = static_cast<double>(folder.totalBytes);
    float cursorX = x;
    float cursorY = y;
    for (const SizedFolder& entry : buffer) {
        float share = static_cast<float>(static_cast<double>(entry.bytes) / folderBytes);
        share = std::min(std::max(share, kMinShare), 1.0f);
        FolderNode& sub = *entry.folder;
        sub.mapX = cursorX;
        sub.mapY = cursorY;
        sub.mapWidth = sideBySide ? share * width : width;
        sub.mapHeight = sideBySide ? height : share * height;
        if (sideBySide) {
            cursorX += sub.mapWidth;
        } else {
            cursorY += sub.mapHeight;
        }
    }
}

// The subfolders of a laid-out folder take their rectangle's area less a
// one-pixel border.
void LayOutInside(const FolderNode& folder, std::vector<SizedFolder>& buffer)
{
    LayOutSubfolders(folder, folder.mapX + 1.0f, folder.mapY + 1.0f, folder.mapWidth - 2.0f, folder.mapHeight - 2.0f,
                     buffer);
}

void LayOutTree(const FolderNode& folder, std::vector<SizedFolder>& buffer)
{
    for (const auto& child : folder.children) {
        if (MapDescendsInto(*child) && LaidOutByMap(*child)) {
            LayOutInside(*child, buffer);
            LayOutTree(*child, buffer);
        }
    }
}

// Whether a laid-out subfolder is big enough to be drawn. The size test
// comes first: most subfolders of a wide folder fail it, and it reads only
// the rectangle.
bool IsDrawn(const FolderNode& sub)
{
    return sub.mapWidth >= kMinDrawnSide && sub.mapHeight >= kMinDrawnSide && LaidOutByMap(sub);
}

// One folder's rectangle: fill, outline and the labels that fit.
void DrawFolderRect(ImDrawList* drawList, const FolderNode& sub, ImVec2 mouse)
{
    const bool hovered = MapRectContains(sub, mouse);
    ImU32 fill = hovered ? kMapPlainFillHovered : kMapPlainFill;
    if (const std::string_view dominant = sub.extensions.Dominant(); !dominant.empty()) {
        fill = ExtensionColor(dominant, hovered);
    }
    const ImVec2 topLeft(sub.mapX, sub.mapY);
    const ImVec2 bottomRight(sub.mapX + sub.mapWidth, sub.mapY + sub.mapHeight);
    drawList->AddRectFilled(topLeft, bottomRight, fill, kRounding, 0);
    drawList->AddRect(topLeft, bottomRight, kMapOutline, kRounding, 0, 1.0f);
    const MapLabelFit fit = MapLabelsFit(sub.mapWidth, sub.mapHeight);
    if (fit.name) {
        const std::string name = MapNameLabel(EscapeForDisplay(sub.name));
        drawList->AddText(ImVec2(sub.mapX + 4.0f, sub.mapY + 4.0f), kMapNameColor, name.c_str());
    }
    if (fit.size) {
        const std::string size = MapSizeLabel(sub);
        drawList->AddText(ImVec2(sub.mapX + 4.0f, sub.mapY + 18.0f), kMapSizeColor, size.c_str());
    }
}

// Draws the rectangles of `folder`'s subfolders and, recursively, theirs.
// Given a buffer it also lays out each level just before drawing it, while
// its folders are still in the cache: LayoutFolderMap and then
// DrawFolderMapLevel in one walk. A level's layout depends only on its
// folder's rectangle, and a folder whose subfolders are laid out is always
// drawn, so the rectangles and the drawing come out exactly as from the two
// separate passes.
void DrawLevel(ImDrawList* drawList, FolderNode& folder, ImVec2 mouse, std::vector<SizedFolder>* layoutBuffer)
{
    for (const auto& child : folder.children) {
        FolderNode& sub = *child;
        if (!IsDrawn(sub)) {
            continue;
        }
        DrawFolderRect(drawList, sub, mouse);
        if (MapDescendsInto(sub)) {
            if (layoutBuffer != nullptr) {
                LayOutInside(sub, *layoutBuffer);
            }
            DrawLevel(drawList, sub, mouse, layoutBuffer);
        }
    }
}

const ImVec4 kBreadcrumbSeparatorColor(0.5f, 0.5f, 0.5f, 1.0f);

// Whether the layout gave `folder` any subfolder to show.
bool HasSubfoldersWithBytes(const FolderNode& folder)
{
    return std::any_of(folder.children.begin(), folder.children.end(),
                       [](const auto& child) { return LaidOutByMap(*child); });
}

// The zoom steps the mouse and keyboard ask for on the map area (the item
// just submitted), applied to `app` for the next frame.
void HandleMapInput(AppState& app, const FolderNode& root, FolderNode& mapRoot, ImVec2 mouse)
{
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        if (const FolderNode* target = MapZoomTargetAt(mapRoot, mouse)) {
            app.view.mapZoomPath = MapZoomPathTo(root, *target);
        }
    } else if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (FolderNode* picked = FindFolderAt(mapRoot, mouse)) {
            app.view.selectedFolder = picked;
            app.view.revealSelectionInTree = true;
        }
    }
    const bool backOut = (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ||
                         (!ImGui::GetIO().WantTextInput && compat::IsKeyPressed(compat::Key::Backspace, true));
    if (backOut && !app.view.mapZoomPath.empty()) {
        app.view.mapZoomPath.pop_back();
    }
}

void DrawLegend(const FolderNode& root)
{
    ImGui::TextColored(kLegendTitleColor, "Color legend:");
    const auto entries = LegendEntries(root.extensions);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ImGui::SameLine(0.0f, i == 0 ? -1.0f : 12.0f);
        // The packed alpha is for map fills; legend text is always opaque.
        const ImU32 color = ExtensionColor(entries[i].first, false);
        const ImVec4 text((color & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, ((color >> 16) & 0xFF) / 255.0f,
                          1.0f);
        ImGui::TextColored(text, "# %s", EscapeForDisplay(entries[i].first).c_str());
    }
}

} // namespace

ImU32 ExtensionColor(std::string_view extension, bool hovered)
{
    unsigned red = 0;
    unsigned green = 0;
    unsigned blue = 0;
    if (const ExtensionColorRow* row = FindTableRow(extension)) {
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
    std::vector<SizedFolder> buffer;
    LayOutSubfolders(folder, x, y, width, height, buffer);
    LayOutTree(folder, buffer);
}

bool MapRectContains(const FolderNode& folder, ImVec2 point)
{
    return folder.mapX <= point.x && point.x <= folder.mapX + folder.mapWidth && folder.mapY <= point.y &&
           point.y <= folder.mapY + folder.mapHeight;
}

FolderNode* FindFolderAt(FolderNode& folder, ImVec2 point)
{
    for (const auto& child : folder.children) {
        if (!MapRectContains(*child, point) || !LaidOutByMap(*child)) {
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
    if (!folder.extensions.Dominant().empty()) {
        label += "  ";
        label += folder.extensions.Dominant();
    }
    return label;
}

std::string MapTooltip(const FolderNode& folder)
{
    std::string text = EscapeForDisplay(folder.name);
    text += '\n';
    text += FormatSize(folder.totalBytes);
    char files[48];
    std::snprintf(files, sizeof files, " (%llu files)", static_cast<unsigned long long>(folder.fileCount));
    text += files;
    text += "\nDominant: ";
    text += folder.extensions.Dominant().empty() ? std::string("--") : EscapeForDisplay(folder.extensions.Dominant());
    return text;
}

std::vector<std::pair<std::string, std::uint64_t>> LegendEntries(const ExtensionTotals& extensions)
{
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (const ExtensionTotals::Entry& entry : extensions.ByName()) {
        entries.emplace_back(entry.extension, entry.bytes);
    }
    const auto kept = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), kMaxLegendEntries));
    std::partial_sort(entries.begin(), kept, entries.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
    entries.erase(kept, entries.end());
    return entries;
}

std::vector<FolderNode*> ResolveMapZoom(FolderNode& root, const std::vector<std::string>& zoomPath)
{
    std::vector<FolderNode*> way{&root};
    for (const std::string& name : zoomPath) {
        const auto& children = way.back()->children;
        const auto next = std::find_if(children.begin(), children.end(),
                                       [&](const auto& child) { return child->name == name; });
        if (next == children.end()) {
            break;
        }
        way.push_back(next->get());
    }
    return way;
}

std::vector<std::string> MapZoomPathTo(const FolderNode& root, const FolderNode& folder)
{
    std::vector<std::string> names;
    for (const FolderNode* node = &folder; node != nullptr && node != &root; node = node->parent) {
        names.push_back(node->name);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

FolderNode* MapZoomTargetAt(FolderNode& mapRoot, ImVec2 point)
{
    FolderNode* target = FindFolderAt(mapRoot, point);
    if (target != nullptr && !HasSubfoldersWithBytes(*target)) {
        // A folder with nothing below it would show an empty map.
        target = target->parent;
    }
    return target == &mapRoot ? nullptr : target;
}

std::size_t BreadcrumbFirstShown(const std::vector<float>& partWidths, float separatorWidth, float ellipsisWidth,
                                 float available)
{
    const std::size_t parts = partWidths.size();
    float whole = 0.0f;
    for (std::size_t i = 0; i < parts; ++i) {
        whole += partWidths[i] + (i > 0 ? separatorWidth : 0.0f);
    }
    if (parts <= 2 || whole <= available) {
        return 1;
    }
    // The root, the elision and the tail that still fits, built from the end.
    float used = partWidths[0] + separatorWidth + ellipsisWidth;
    std::size_t first = parts;
    while (first > 2 && used + separatorWidth + partWidths[first - 1] <= available) {
        used += separatorWidth + partWidths[first - 1];
        --first;
    }
    return std::min(first, parts - 1);
}

int DrawMapBreadcrumb(const std::vector<FolderNode*>& way)
{
    constexpr const char* kSeparator = " > ";
    constexpr const char* kEllipsis = "...";
    std::vector<std::string> names;
    std::vector<float> widths;
    names.reserve(way.size());
    widths.reserve(way.size());
    for (const FolderNode* folder : way) {
        names.push_back(EscapeForDisplay(folder->name));
        widths.push_back(ImGui::CalcTextSize(names.back().c_str(), nullptr, true).x);
    }
    const std::size_t firstShown = BreadcrumbFirstShown(widths, ImGui::CalcTextSize(kSeparator).x,
                                                        ImGui::CalcTextSize(kEllipsis).x,
                                                        ImGui::GetContentRegionAvail().x);
    int clicked = -1;
    for (std::size_t i = 0; i < way.size(); ++i) {
        if (i > 0 && i < firstShown) {
            continue;
        }
        if (i > 0) {
            ImGui::SameLine(0.0f, 0.0f);
            ImGui::TextColored(kBreadcrumbSeparatorColor, "%s", kSeparator);
            ImGui::SameLine(0.0f, 0.0f);
        }
        if (i > 1 && i == firstShown) {
            ImGui::TextColored(kBreadcrumbSeparatorColor, "%s", kEllipsis);
            ImGui::SameLine(0.0f, 0.0f);
            ImGui::TextColored(kBreadcrumbSeparatorColor, "%s", kSeparator);
            ImGui::SameLine(0.0f, 0.0f);
        }
        const std::string& name = names[i];
        ImGui::PushID(static_cast<int>(i));
        // As wide and high as the name, so the line is no taller than text.
        if (ImGui::Selectable(name.c_str(), false, 0, ImGui::CalcTextSize(name.c_str(), nullptr, true))) {
            clicked = static_cast<int>(i);
        }
        ImGui::PopID();
    }
    return clicked;
}

void DrawFolderMapLevel(FolderNode& folder, ImVec2 mouse)
{
    DrawLevel(ImGui::GetWindowDrawList(), folder, mouse, nullptr);
}

void DrawFolderMap(AppState& app, float panelWidth, float tabHeight)
{
    ImGui::TextColored(kHeadingColor, "FOLDER MAP");
    DropStaleViewState(app);
    // Held for the whole panel: the tree stays alive even if it is released
    // while we draw.
    const ScanResults* results = app.session.Results();
    const bool scanning = results == nullptr;
    std::shared_ptr<FolderNode> root;
    if (!scanning) {
        root = results->root;
    }
    // A published tree is a scan, even one whose files are all empty.
    const bool hasMap = root != nullptr;
    std::vector<FolderNode*> way;
    if (hasMap) {
        way = ResolveMapZoom(*root, app.view.mapZoomPath);
        // A folder of the way that is gone ends the zoom at its parent.
        app.view.mapZoomPath.resize(way.size() - 1);
        ImGui::SameLine(0.0f, 16.0f);
        if (const int part = DrawMapBreadcrumb(way); part >= 0) {
            app.view.mapZoomPath.resize(static_cast<std::size_t>(part));
        }
    }
    ImGui::Spacing();
    if (scanning) {
        return;
    }
    if (!hasMap) {
        ImGui::TextColored(kHintColor, "Run a scan to see the folder map.");
        return;
    }
    FolderNode& mapRoot = *way.back();
    if (mapRoot.totalBytes == 0) {
        ImGui::TextColored(kHintColor, "Nothing to draw: the files here take 0 B.");
        return;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 area(panelWidth - kMapMarginWidth, tabHeight - kMapMarginHeight);
    const ImVec2 mouse = ImGui::GetMousePos();
    std::vector<SizedFolder> buffer;
    LayOutSubfolders(mapRoot, origin.x, origin.y, area.x, area.y, buffer);
    DrawLevel(ImGui::GetWindowDrawList(), mapRoot, mouse, &buffer);
    if (const FolderNode* target = FindFolderAt(mapRoot, mouse)) {
        ImGui::SetTooltip("%s", MapTooltip(*target).c_str());
    }
    // The rectangles went to the draw list; this item moves the cursor below
    // them and takes the clicks on them.
    if (area.x > 0.0f && area.y > 0.0f) {
        ImGui::InvisibleButton("##mapArea", area, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        HandleMapInput(app, *root, mapRoot, mouse);
    } else {
        ImGui::Dummy(ImVec2(std::max(area.x, 0.0f), std::max(area.y, 0.0f)));
    }
    ImGui::Spacing();
    DrawLegend(mapRoot);
}
