/*
 * Draws one folder as a map of tiles, shaded or flat, with labels, a breadcrumb, a legend and
 * zooming by mouse and keyboard. DrawFolderMap() runs the frame: it resolves the zoom path from
 * names to nodes, lets UpdateMapLayout() rebuild tiles, picture and labels when the key has
 * changed, draws from that cache and looks up the tile under the mouse in it. Clicks only change
 * the view state, so a new zoom shows in the next frame. Cached positions are relative to the
 * map's corner, and the origin is added when drawing.
 */
#include "views/folder_map.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "ui/imgui_compat.h"
#include "scan/shown_text.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kLegendTitleColor(0.6f, 0.6f, 0.6f, 1.0f);
const ImVec4 kBreadcrumbSeparatorColor(0.5f, 0.5f, 0.5f, 1.0f);

// Both margins are taken off the panel before the map gets the rest: 800 by 600 leaves 780 by 470.
constexpr float kMapMarginWidth = 20.0f;
constexpr float kMapMarginHeight = 130.0f;
// Room a label keeps from its tile's edges.
constexpr float kLabelInsetX = 4.0f;
constexpr float kLabelInsetY = 2.0f;
// Without a texture each tile is a filled rectangle of its own; ones below
// this on a side are left to the background, and at most this many are
// drawn, so the window's draw list stays within 16-bit indices.
constexpr float kMinFlatSide = 2.0f;
// At four vertices a rectangle this makes 48,000, which leaves room below 65,536 for the labels
// and the rest of the window.
constexpr std::size_t kMaxFlatTiles = 12'000;

bool IsContinuationByte(char byte)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, 0x80 to 0xBF, so the top two bits are
    // enough to tell them.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The label of a leaf tile, when one fits: its name, cut to the tile's
// width, and below it the size when there is room for a second line.
std::optional<MapLabel> LabelFor(const MapTile& tile, std::size_t index, SizeBasis basis)
{
    const float lineHeight = ImGui::GetFontSize();
    const float room = tile.rect.width - 2.0f * kLabelInsetX;
    // With a font size of 13, a tile must be 17 high for the name (13 + 2 * 2) and 30 for the size
    // line as well. The width only has to exceed the insets here; FitMapLabel() decides whether
    // enough of the name fits.
    if (tile.rect.height < lineHeight + 2.0f * kLabelInsetY || room <= 0.0f) {
        return std::nullopt;
    }
    MapLabel label;
    label.tile = index;
    label.name = FitMapLabel(TileName(tile), room);
    if (label.name.empty()) {
        return std::nullopt;
    }
    label.extent = ImGui::CalcTextSize(label.name.c_str());
    if (tile.rect.height >= 2.0f * lineHeight + 2.0f * kLabelInsetY) {
        std::string size = FormatSize(TileBytes(tile, basis));
        const ImVec2 sizeExtent = ImGui::CalcTextSize(size.c_str());
        // A size that is too wide is left out whole, since a cut figure would read as a different
        // one. When it is kept, the extent grows to cover both lines, because the ink is judged
        // over that box and the plate is drawn on it.
        if (sizeExtent.x <= room) {
            label.size = std::move(size);
            label.extent.x = std::max(label.extent.x, sizeExtent.x);
            label.extent.y += sizeExtent.y;
        }
    }
    // Kept relative to the map's corner, so a cached label stays right when the window moves or
    // scrolls.
    label.offset = ImVec2(tile.rect.x + kLabelInsetX, tile.rect.y + kLabelInsetY);
    return label;
}

// Labels for the leaf tiles that have room, each in the ink that stands out
// from what lies under it: the shaded picture, or the flat tile.
void MakeLabels(MapLayoutCache& cache, const std::vector<std::uint32_t>& pixels)
{
    cache.labels.clear();
    for (std::size_t i = 0; i < cache.tiles.size(); ++i) {
        const MapTile& tile = cache.tiles[i];
        if (!tile.IsLeaf(i)) {
            continue;
        }
        std::optional<MapLabel> label = LabelFor(tile, i, cache.key.basis);
        if (!label) {
            continue;
        }
        const TreemapRect under{label->offset.x, label->offset.y, label->extent.x, label->extent.y};
        // No pixels means the labels will lie on flat tiles, each of a single colour. Otherwise
        // the key's width and height are the dimensions the pixels were shaded with, and they must
        // stay so for the lookup under the label.
        if (pixels.empty()) {
            label->ink.text = LabelTextColor(tile.color);
        } else {
            label->ink = LabelInkOver(pixels, cache.key.width, cache.key.height, under);
        }
        cache.labels.push_back(std::move(*label));
    }
}

void DrawFlatTiles(ImDrawList* drawList, const MapLayoutCache& cache, ImVec2 origin)
{
    std::size_t drawn = 0;
    // The cap counts tiles drawn, not tiles visited, so folders with tiles inside them and slivers
    // do not use it up.
    for (std::size_t i = 0; i < cache.tiles.size() && drawn < kMaxFlatTiles; ++i) {
        const MapTile& tile = cache.tiles[i];
        if (!tile.IsLeaf(i) || tile.rect.width < kMinFlatSide || tile.rect.height < kMinFlatSide) {
            continue;
        }
        const ImVec2 min(origin.x + tile.rect.x, origin.y + tile.rect.y);
        drawList->AddRectFilled(min, ImVec2(min.x + tile.rect.width, min.y + tile.rect.height), tile.color);
        ++drawn;
    }
}

void DrawLabels(ImDrawList* drawList, const MapLayoutCache& cache, ImVec2 origin)
{
    const float lineHeight = ImGui::GetFontSize();
    for (const MapLabel& label : cache.labels) {
        const TreemapRect& rect = cache.tiles[label.tile].rect;
        // Clips to the tile in screen coordinates, so that text cannot run into a neighbour.
        const ImVec4 clip(origin.x + rect.x, origin.y + rect.y, origin.x + rect.x + rect.width,
                          origin.y + rect.y + rect.height);
        const ImVec2 at(origin.x + label.offset.x, origin.y + label.offset.y);
        if (label.ink.needsPlate) {
            drawList->AddRectFilled(at, ImVec2(at.x + label.extent.x, at.y + label.extent.y), label.ink.plate);
        }
        // A null font and a size of 0 stand for the current ones, the same that LabelFor()
        // measured with.
        drawList->AddText(nullptr, 0.0f, at, label.ink.text, label.name.c_str(), nullptr, 0.0f, &clip);
        if (!label.size.empty()) {
            drawList->AddText(nullptr, 0.0f, ImVec2(at.x, at.y + lineHeight), label.ink.text, label.size.c_str(),
                              nullptr, 0.0f, &clip);
        }
    }
}

// The zoom steps the mouse and keyboard ask for on the map area, applied to
// `app` for the next frame. `overMap`: the mouse is over the map's item;
// `hovered` is the tile under it, or null.
void HandleMapInput(AppState& app, const FolderNode& root, const FolderNode& mapRoot, bool overMap,
                    const MapTile* hovered)
{
    // The double-click has to be tested first: its second press also counts as a click, so in the
    // other order the zoom would not be reached. The first press has already selected the tile's
    // folder by then.
    if (overMap && hovered != nullptr && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        if (const FolderNode* target = MapZoomTarget(*hovered, &mapRoot)) {
            app.view.mapZoomPath = MapZoomPathTo(root, *target);
        }
    } else if (overMap && hovered != nullptr && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        app.view.selectedFolder = hovered->folder;
        app.view.revealSelectionInTree = true;
    }
    // A right-click counts only over the map, while Backspace works wherever the mouse is, unless
    // a text field wants the keyboard.
    const bool backOut = (overMap && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ||
                         (!ImGui::GetIO().WantTextInput && compat::IsKeyPressed(compat::Key::Backspace, true));
    // At the scan's root the path is empty, and pop_back() on an empty vector is undefined.
    if (backOut && !app.view.mapZoomPath.empty()) {
        app.view.mapZoomPath.pop_back();
    }
}

void DrawLegend(const FolderNode& root)
{
    ImGui::TextColored(kLegendTitleColor, "Color legend:");
    const auto entries = LegendEntries(root.extensions);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A spacing of -1 asks ImGui for its default, used between the title and the first entry.
        ImGui::SameLine(0.0f, i == 0 ? -1.0f : 12.0f);
        // The packed alpha is for map fills; legend text is always opaque.
        const ImU32 color = ExtensionColor(entries[i].first, false);
        const ImVec4 text((color & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, ((color >> 16) & 0xFF) / 255.0f,
                          1.0f);
        ImGui::TextColored(text, "# %s", EscapeForDisplay(entries[i].first).c_str());
    }
}

} // namespace

void UpdateMapLayout(MapLayoutCache& cache, FolderNode& mapRoot, const MapLayoutKey& key)
{
    // A new cache has 0 builds and is always filled, whatever its initial key holds. After that
    // the key alone decides, so whatever affects the tiles must show in it, or the old ones stay
    // in use together with their folder pointers.
    if (cache.builds > 0 && cache.key == key) {
        return;
    }
    cache.key = key;
    ++cache.builds;
    cache.tiles = LayOutMap(mapRoot, key.basis, static_cast<float>(key.width), static_cast<float>(key.height));
    std::vector<std::uint32_t> pixels;
    if (key.shaded) {
        pixels = ShadeMap(cache.tiles, key.width, key.height);
        // If the upload fails, the pixels are dropped so that MakeLabels() picks ink for flat
        // tiles and not for a picture that never reached the texture.
        if (!cache.texture.Upload(pixels.data(), key.width, key.height)) {
            pixels.clear();
        }
    }
    MakeLabels(cache, pixels);
}

// Returns the text as it is when it fits. Otherwise it shortens the end step by step, measuring
// each time with two dots added, until the result fits or nothing is left. The cost grows with the
// length of the name, which is why labels are made with the layout and not in every frame.
std::string FitMapLabel(const std::string& text, float room)
{
    if (ImGui::CalcTextSize(text.c_str()).x <= room) {
        return text;
    }
    constexpr std::size_t kShortest = 3;
    std::string cut = text;
    while (!cut.empty()) {
        cut.pop_back();
        while (!cut.empty() && IsContinuationByte(cut.back())) {
            cut.pop_back();
        }
        if (ImGui::CalcTextSize((cut + "..").c_str()).x <= room) {
            break;
        }
    }
    std::size_t characters = 0;
    for (const char byte : cut) {
        characters += IsContinuationByte(byte) ? 0 : 1;
    }
    // "Music" cut to "Mus" gives "Mus..", but cut to "Mu" it gives an empty string, which
    // LabelFor() takes as no label.
    return characters < kShortest ? std::string() : cut + "..";
}

std::vector<std::pair<std::string, std::uint64_t>> LegendEntries(const ExtensionTotals& extensions)
{
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (const ExtensionTotals::Entry& entry : extensions.ByName()) {
        entries.emplace_back(entry.extension, entry.bytes);
    }
    // Takes the smaller count, so that `kept` cannot run past the end when there are fewer
    // extensions than the limit.
    const auto kept = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), kMaxLegendEntries));
    // Puts just the largest totals in order at the front; the rest stays unsorted and is erased
    // below.
    std::partial_sort(entries.begin(), kept, entries.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
    entries.erase(kept, entries.end());
    return entries;
}

std::vector<FolderNode*> ResolveMapZoom(FolderNode& root, const std::vector<std::string>& zoomPath)
{
    // The way starts with the root, so it is never empty, and it ends before the first name that
    // has no matching child. If "b" is gone, the path a, b, c gives the root and a.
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
    // Climbs the parent links and so collects the names from the bottom up, which is why they are
    // reversed afterwards. The root's own name is left out: the root itself gives an empty path,
    // as ResolveMapZoom() expects. The null test ends the climb for a folder that is not below
    // `root`.
    for (const FolderNode* node = &folder; node != nullptr && node != &root; node = node->parent) {
        names.push_back(node->name);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

std::size_t BreadcrumbFirstShown(const std::vector<float>& partWidths, float separatorWidth, float ellipsisWidth,
                                 float available)
{
    // Gives the index of the first part shown after the root; 1 means nothing is elided. Take five
    // parts of 50, a separator of 10, an ellipsis of 15 and 200 available: the whole needs 290, so
    // counting starts at 50 + 10 + 15 = 75. Part 4 brings it to 135 and part 3 to 195, while part
    // 2 would need 255. The result is 3.
    const std::size_t parts = partWidths.size();
    float whole = 0.0f;
    for (std::size_t i = 0; i < parts; ++i) {
        whole += partWidths[i] + (i > 0 ? separatorWidth : 0.0f);
    }
    // With two parts or fewer there is nothing between the root and the current folder to elide.
    if (parts <= 2 || whole <= available) {
        return 1;
    }
    // The root, the elision and the tail that still fits, built from the end.
    float used = partWidths[0] + separatorWidth + ellipsisWidth;
    std::size_t first = parts;
    // Stops at 2 because part 1 at least has to give way to the ellipsis once the whole is too
    // wide.
    while (first > 2 && used + separatorWidth + partWidths[first - 1] <= available) {
        used += separatorWidth + partWidths[first - 1];
        --first;
    }
    // If not even the last part fits, `first` still equals `parts`; the cap keeps the current
    // folder on show.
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
        // The last argument leaves out whatever follows "##", as Selectable() does when it draws
        // the name, so measured and drawn widths agree.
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
        // The dots come once, right before the first part of the tail. When firstShown is 1
        // nothing was skipped and none are drawn.
        if (i > 1 && i == firstShown) {
            ImGui::TextColored(kBreadcrumbSeparatorColor, "%s", kEllipsis);
            ImGui::SameLine(0.0f, 0.0f);
            ImGui::TextColored(kBreadcrumbSeparatorColor, "%s", kSeparator);
            ImGui::SameLine(0.0f, 0.0f);
        }
        const std::string& name = names[i];
        // Folders on the way can share a name, and ImGui would take equal labels for one item; the
        // index keeps them apart.
        ImGui::PushID(static_cast<int>(i));
        // As wide and high as the name, so the line is no taller than text.
        if (ImGui::Selectable(name.c_str(), false, 0, ImGui::CalcTextSize(name.c_str(), nullptr, true))) {
            clicked = static_cast<int>(i);
        }
        ImGui::PopID();
    }
    return clicked;
}

void DrawFolderMap(AppState& app, float panelWidth, float tabHeight)
{
    ImGui::TextColored(kHeadingColor, "FOLDER MAP");
    DropStaleViewState(app);
    // Held for the whole panel: the tree stays alive even if it is released
    // while we draw.
    const ScanResults* results = app.session.Results();
    // Absent results are treated as a scan in progress and leave the panel empty below its
    // heading. Results without a root lead to the hint to run a scan instead.
    const bool scanning = results == nullptr;
    std::shared_ptr<FolderNode> root;
    if (!scanning) {
        root = results->root;
    }
    // A published tree is a scan, even one whose files are all empty.
    const bool hasMap = root != nullptr;
    std::vector<FolderNode*> way;
    if (hasMap) {
        // The way holds at least the root, so the size - 1 below cannot wrap around.
        way = ResolveMapZoom(*root, app.view.mapZoomPath);
        // A folder of the way that is gone ends the zoom at its parent.
        app.view.mapZoomPath.resize(way.size() - 1);
        ImGui::SameLine(0.0f, 16.0f);
        // Part 0 is the root and empties the path; part 2 keeps two names. `way` is left alone, so
        // this frame still draws the old folder.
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
    if (mapRoot.Bytes(app.sizeBasis) == 0) {
        ImGui::TextColored(kHintColor, "Nothing to draw: the files here take 0 B.");
        return;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Whole pixels, so that the picture maps onto the screen's pixels.
    const ImVec2 area(std::floor(panelWidth - kMapMarginWidth), std::floor(tabHeight - kMapMarginHeight));
    // A panel no larger than the margins has no room for a map. Leaving here keeps zero and
    // negative sizes away from the layout and the texture, while the legend is still drawn.
    if (area.x <= 0.0f || area.y <= 0.0f) {
        ImGui::Dummy(ImVec2(std::max(area.x, 0.0f), std::max(area.y, 0.0f)));
        ImGui::Spacing();
        DrawLegend(mapRoot);
        return;
    }
    if (!app.view.mapCache) {
        app.view.mapCache = std::make_shared<MapLayoutCache>();
    }
    MapLayoutCache& cache = *app.view.mapCache;
    // The folder's address alone would not do, since a later tree may be placed at the same one;
    // the other members tell such cases apart.
    const MapLayoutKey key{&mapRoot,   app.view.generation,         app.view.resultsEdits, app.sizeBasis,
                           static_cast<int>(area.x), static_cast<int>(area.y), HasTextureHook()};
    UpdateMapLayout(cache, mapRoot, key);
    cache.origin = origin;

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + area.x, origin.y + area.y);
    if (cache.texture.Id() != nullptr) {
        drawList->AddImage(cache.texture.Id(), origin, end);
    } else {
        drawList->AddRectFilled(origin, end, kMapBackground);
        DrawFlatTiles(drawList, cache, origin);
    }
    DrawLabels(drawList, cache, origin);

    const ImVec2 mouse = ImGui::GetMousePos();
    // The mouse is made relative to the map's corner, like the tiles. A negative result means that
    // no tile lies there.
    const int at = MapTileAt(cache.tiles, mouse.x - origin.x, mouse.y - origin.y);
    const MapTile* hovered = at >= 0 ? &cache.tiles[static_cast<std::size_t>(at)] : nullptr;
    // The rectangles went to the draw list; this item moves the cursor below
    // them and takes the clicks on them.
    ImGui::InvisibleButton("##mapArea", area, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    // Asked before the tooltip, which is an item of its own.
    const bool overMap = ImGui::IsItemHovered();
    // Both tests are needed: the mouse can be within a tile's rectangle while another window
    // covers the map.
    if (hovered != nullptr && overMap) {
        const TreemapRect& rect = hovered->rect;
        drawList->AddRect(ImVec2(origin.x + rect.x, origin.y + rect.y),
                          ImVec2(origin.x + rect.x + rect.width, origin.y + rect.y + rect.height), kMapHoverOutline);
        ImGui::SetTooltip("%s", MapTileTooltip(*hovered).c_str());
    }
    // `hovered` points into the cache's tiles, so they must not be rebuilt between the lookup and
    // this call.
    HandleMapInput(app, *root, mapRoot, overMap, hovered);
    ImGui::Spacing();
    DrawLegend(mapRoot);
}
