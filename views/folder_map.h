#pragma once
// The folder map in the Overview's right panel: the files and folders of the
// map's root as a squarified treemap, each file large enough for a pixel a
// tile of its own, cushion-shaded, with labels where they fit, a tooltip
// for the tile under the mouse and a one-line colour legend.
//
// The tiles and their picture are made once for each result, size choice,
// zoom and map size and kept in the view state (MapLayoutCache); each frame
// only draws them. Layout, colours and hit test live in map_layout.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "ui/texture.h"
#include "views/app_state.h"
#include "views/extension_color.h"
#include "views/map_layout.h"

inline constexpr std::size_t kMaxLegendEntries = 8;

// The outline of the tile under the mouse.
inline constexpr ImU32 kMapHoverOutline = IM_COL32(255, 255, 255, 230);

// What a map's tiles and picture were made for; any change makes them anew.
struct MapLayoutKey {
    const FolderNode* mapRoot = nullptr;
    std::uint64_t generation = 0;    // which results
    std::uint64_t resultsEdits = 0;  // and how often they were changed since
    SizeBasis basis = SizeBasis::Apparent;
    int width = 0;
    int height = 0;
    bool shaded = false;  // a texture could be made for the cushions
    bool operator==(const MapLayoutKey&) const = default;
};

// A label on a tile: its lines, already cut to fit, and its ink.
struct MapLabel {
    std::size_t tile = 0;
    std::string name;
    std::string size;  // empty when the tile has room for one line only
    ImVec2 offset;     // of the text's top-left, from the map's top-left
    ImVec2 extent;     // of both lines
    LabelInk ink;
};

// The map as last made, kept in the view state between frames.
struct MapLayoutCache {
    MapLayoutKey key;
    std::vector<MapTile> tiles;
    std::vector<MapLabel> labels;
    OwnedTexture texture;  // the cushions, when shaded
    ImVec2 origin;         // screen position of the map's top-left in the last frame
    std::uint64_t builds = 0;
};

// Makes the tiles, labels and picture of `mapRoot` for `key` unless `cache`
// holds them already. Inside a frame (labels are measured in its font).
void UpdateMapLayout(MapLayoutCache& cache, FolderNode& mapRoot, const MapLayoutKey& key);

// `text` cut at its end (with "..") to fit `room` pixels in the current
// font; empty when not even three characters fit.
std::string FitMapLabel(const std::string& text, float room);

// The legend's entries: the extensions with the most bytes, largest first,
// at most kMaxLegendEntries.
std::vector<std::pair<std::string, std::uint64_t>> LegendEntries(const ExtensionTotals& extensions);

// The folders from the scan root down to the map's root that `zoomPath`
// names, scan root first, as far down as they still exist (a folder moved to
// the Trash ends the way at its parent).
std::vector<FolderNode*> ResolveMapZoom(FolderNode& root, const std::vector<std::string>& zoomPath);

// The names that lead from `root` down to `folder`, a folder of its tree.
std::vector<std::string> MapZoomPathTo(const FolderNode& root, const FolderNode& folder);

// Which parts of the way fit a line `available` wide: the scan root always,
// then "..." for the parts left out, then the last parts that fit (the last
// one in any case). Gives the index of the first part shown after the root;
// 1 when all fit.
std::size_t BreadcrumbFirstShown(const std::vector<float>& partWidths, float separatorWidth, float ellipsisWidth,
                                 float available);

// The way from the scan root to the map's root on one line, each folder's
// name clickable ("/ > home > ann"), shortened in the middle when it is too
// long for the line. Gives the index in `way` of the folder clicked, or -1.
int DrawMapBreadcrumb(const std::vector<FolderNode*>& way);

// The whole panel: heading, then the map with tooltip and legend after a
// scan, the hint before one, or nothing more while a scan runs. After a scan
// the heading's line also shows the way to the map's root. A double-click on
// a folder's tile makes it the map's root, one on a file (or small files)
// their folder; a right-click, Backspace or a click on a name of the way
// goes back out; a click selects the folder (or the file's folder) for the
// Folders tab. The legend describes the map's root.
void DrawFolderMap(AppState& app, float panelWidth, float tabHeight);
