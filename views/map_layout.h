#pragma once
// The folder map's picture, made once for each result, size choice, zoom
// and map size, and kept until one of them changes: every folder and file
// of a tree as a tile of a squarified treemap, the cushion-shaded image of
// the tiles (van Wijk and van de Wetering, 1999), and the rules for their
// colours and label colours. Plain functions of a tree and a size, tested
// without a window; the drawing in folder_map.cpp only asks them.
//
// Tiles point into the tree they were made from: a layout is valid only
// while that tree is unchanged (see MapLayoutKey).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "scan/model.h"
#include "views/treemap_layout.h"

// What a tile stands for.
enum class MapTileKind : std::uint8_t {
    Folder,      // a folder, with tiles inside it when it is large enough
    File,        // one file of `folder`
    SmallFiles,  // the files of `folder` too small for a tile each, together
};

struct MapTile {
    TreemapRect rect;                   // in map pixels, from the map's top-left corner
    // The folder, or the one holding the files: a node of the tree the view
    // shows, which a click on the tile selects.
    FolderNode* folder = nullptr;
    std::uint32_t file = 0;             // File: its index in `folder->files`
    std::uint32_t end = 0;              // index past the last tile inside this one
    std::uint32_t depth = 0;            // 0 for the tiles right under the map's root
    MapTileKind kind = MapTileKind::Folder;
    ImU32 color = 0;  // TileBaseColor, worked out once as the tile is made
    // SmallFiles only: how many files, and their two sizes. `unlisted`: some
    // of them are not kept one by one (their folder holds only its totals),
    // so they are not known to be small.
    bool unlisted = false;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t diskBytes = 0;
    // The cushion over the tile: the surface z = s2 x^2 + s1 x along each
    // axis, the sum of one ridge per level from the map's root down.
    float s1x = 0.0f;
    float s2x = 0.0f;
    float s1y = 0.0f;
    float s2y = 0.0f;

    bool IsLeaf(std::size_t index) const { return end == index + 1; }
};

// A file gets a tile of its own when it would cover at least this many
// pixels; smaller ones share their folder's small-files tile.
inline constexpr double kMinFileTileArea = 1.0;
// Folders narrower or lower than this are one tile, not entered.
inline constexpr float kMinEnteredSide = 2.0f;

// The tiles of `mapRoot`'s content in a map `width` x `height` pixels, in
// the order they are drawn: a folder before the tiles inside it. Each
// folder's content is laid out largest first, ties by the order the tree
// keeps; items of 0 bytes get no tile. Empty when the root has no bytes.
std::vector<MapTile> LayOutMap(FolderNode& mapRoot, SizeBasis basis, float width, float height);

// The deepest tile at `point` (map pixels), or -1 where there is none.
int MapTileAt(const std::vector<MapTile>& tiles, float x, float y);

// The tile's figures, whichever kind it is.
std::uint64_t TileBytes(const MapTile& tile, SizeBasis basis);
std::uint64_t TileFileCount(const MapTile& tile);

// The folder a double-click on the tile shows: a folder itself (its parent
// when it keeps neither subfolders nor files, so would show one tile), the
// folder of a file or of small files; null when that is `mapRoot` already,
// so the map never zooms into itself or into nothing.
FolderNode* MapZoomTarget(const MapTile& tile, const FolderNode* mapRoot);

// A file's full path: its folder's path and its name.
std::string MapFilePath(const FolderNode& folder, std::string_view name);

// The tile's own colour before shading: a file's extension's, a folder's
// dominant extension's, or grey; always opaque.
ImU32 TileBaseColor(const MapTile& tile);

// The text on a tile: its name (or "312 small files"), and its size.
std::string TileName(const MapTile& tile);

// The tooltip: the full path, "Size:" and "On disk:" with both sizes, the
// file count, and for a file what sets it apart.
std::string MapTileTooltip(const MapTile& tile);

// The cushion-shaded picture of the tiles, `width` x `height` pixels, row
// by row from the top, packed as IM_COL32 packs a colour. Each pixel takes
// the colour of the leaf tile whose area holds its centre, lit by how its
// cushion faces the light; pixels no tile covers stay kMapBackground.
std::vector<std::uint32_t> ShadeMap(const std::vector<MapTile>& tiles, int width, int height);
inline constexpr ImU32 kMapBackground = IM_COL32(24, 24, 28, 255);

// Contrast between two opaque colours as WCAG defines it: from 1 (the same
// luminance) to 21 (black on white).
double RelativeLuminance(ImU32 color);
double ContrastRatio(ImU32 first, ImU32 second);

// Black or white, whichever stands out more from `background`: at least
// 4.58:1 against any colour.
ImU32 LabelTextColor(ImU32 background);

// How a label is drawn over the pixels of `image` (width `imageWidth`) in
// the rectangle `area`: the text colour, and whether the label needs a plate
// of `plate` behind it because no one colour keeps 4.5:1 over all of them.
struct LabelInk {
    ImU32 text = 0;
    bool needsPlate = false;
    ImU32 plate = 0;
};
LabelInk LabelInkOver(const std::vector<std::uint32_t>& image, int imageWidth, int imageHeight,
                      const TreemapRect& area);
inline constexpr double kMinLabelContrast = 4.5;
