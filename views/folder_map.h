#pragma once
// The folder map in the Overview's right panel: the published tree as nested
// rectangles, coloured by each folder's dominant extension, with a tooltip
// for the folder under the mouse and a one-line colour legend.
//
// Layout, hit test, colours, labels and the legend list are plain functions
// of plain values; DrawFolderMap only asks them and draws. The only thing
// kept between frames is each folder's rectangle (`mapX` ... `mapHeight`),
// written by LayoutFolderMap and read in the same frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "views/app_state.h"

inline constexpr std::size_t kMaxLegendEntries = 8;

// Red in the lowest byte, then green, then blue; the top byte stays zero.
constexpr ImU32 PackRgb(unsigned red, unsigned green, unsigned blue)
{
    return static_cast<ImU32>(red | (green << 8) | (blue << 16));
}

struct ExtensionColorRow {
    std::string_view extension;  // lower case, with the leading dot
    ImU32 color;                 // PackRgb
};

inline constexpr std::array<ExtensionColorRow, 27> ExtensionColorTable{{
    {".mp4", PackRgb(50, 200, 90)},   {".mkv", PackRgb(40, 180, 80)},   {".avi", PackRgb(60, 190, 70)},
    {".mp3", PackRgb(100, 210, 100)}, {".flac", PackRgb(80, 200, 80)},  {".wav", PackRgb(70, 195, 85)},
    {".jpg", PackRgb(230, 160, 40)},  {".jpeg", PackRgb(230, 160, 40)}, {".png", PackRgb(220, 170, 50)},
    {".gif", PackRgb(200, 150, 60)},  {".bmp", PackRgb(210, 155, 55)},  {".webp", PackRgb(215, 160, 45)},
    {".exe", PackRgb(80, 120, 230)},  {".dll", PackRgb(70, 110, 220)},  {".msi", PackRgb(60, 100, 210)},
    {".pdf", PackRgb(220, 70, 60)},   {".docx", PackRgb(60, 140, 230)}, {".doc", PackRgb(70, 130, 220)},
    {".xlsx", PackRgb(50, 180, 100)}, {".pptx", PackRgb(230, 100, 50)}, {".txt", PackRgb(180, 180, 180)},
    {".zip", PackRgb(190, 130, 60)},  {".rar", PackRgb(180, 120, 55)},  {".7z", PackRgb(200, 140, 65)},
    {".tmp", PackRgb(110, 110, 110)}, {".log", PackRgb(120, 120, 120)}, {".bak", PackRgb(100, 100, 100)},
}};

inline constexpr ImU32 kMapPlainFill = IM_COL32(80, 80, 90, 160);
inline constexpr ImU32 kMapPlainFillHovered = IM_COL32(160, 160, 170, 220);
inline constexpr ImU32 kMapOutline = IM_COL32(15, 15, 20, 200);
inline constexpr ImU32 kMapNameColor = IM_COL32(240, 240, 245, 230);
inline constexpr ImU32 kMapSizeColor = IM_COL32(200, 200, 210, 200);

// The colour of an extension: its table row when one matches exactly (case
// matters), otherwise channels from the 32-bit FNV-1a hash of its bytes,
// each between 80 and 207. Hovered colours are brighter and more opaque.
ImU32 ExtensionColor(std::string_view extension, bool hovered);

// Writes the rectangles of `folder`'s subfolders inside the given area,
// side by side when it is at least as wide as high, else stacked, each as
// long as its share of the folder's bytes (at least 0.1 %), largest first.
// Descends only into rectangles above 4 pixels on both sides, inset by one.
// A folder of 0 bytes gets no rectangle and takes no room.
void LayoutFolderMap(FolderNode& folder, float x, float y, float width, float height);

// Whether this frame's layout reached `child` of a folder it laid out: only
// folders with bytes get a rectangle. Folders it did not reach may still
// hold a rectangle of an earlier, larger layout, so the drawing and the hit
// test look only at these.
inline bool LaidOutByMap(const FolderNode& child)
{
    return child.totalBytes > 0;
}

// Whether this frame's layout went on into the subfolders of a folder it
// laid out.
inline bool MapDescendsInto(const FolderNode& folder)
{
    return folder.mapWidth > 4.0f && folder.mapHeight > 4.0f && !folder.children.empty();
}

// Whether the folder's rectangle contains the point, edges included.
bool MapRectContains(const FolderNode& folder, ImVec2 point);

// The deepest descendant of `folder` whose rectangle contains `point`: the
// first containing subfolder in `children` order, then deeper. Null if no
// subfolder contains it. Call right after LayoutFolderMap on `folder` (or on
// an ancestor that reached it).
FolderNode* FindFolderAt(FolderNode& folder, ImVec2 point);

// Which labels fit in a rectangle of the given size.
struct MapLabelFit {
    bool name = false;
    bool size = false;
};
MapLabelFit MapLabelsFit(float width, float height);

// A folder name as the map shows it: whole up to 20 bytes, else its first 18
// followed by "..".
std::string MapNameLabel(const std::string& name);

// The second line of a rectangle: the size, then the dominant extension.
std::string MapSizeLabel(const FolderNode& folder);

// The tooltip text for a folder under the mouse.
std::string MapTooltip(const FolderNode& folder);

// The legend's entries: the extensions with the most bytes, largest first,
// at most kMaxLegendEntries.
std::vector<std::pair<std::string, std::uint64_t>> LegendEntries(const ExtensionTotals& extensions);

// The folders from the scan root down to the map's root that `zoomPath`
// names, scan root first, as far down as they still exist (a folder moved to
// the Trash ends the way at its parent).
std::vector<FolderNode*> ResolveMapZoom(FolderNode& root, const std::vector<std::string>& zoomPath);

// The names that lead from `root` down to `folder`, a folder of its tree.
std::vector<std::string> MapZoomPathTo(const FolderNode& root, const FolderNode& folder);

// What a double-click at `point` zooms into: the folder under it, or its
// parent when it has no subfolders to show; null when that is the map's
// root already, or nothing is there. Call after the map was laid out.
FolderNode* MapZoomTargetAt(FolderNode& mapRoot, ImVec2 point);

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

// Draws the rectangles laid out for `folder`'s subfolders, and recursively
// theirs, into the current window's draw list; every rectangle under the
// mouse takes its hovered colour.
void DrawFolderMapLevel(FolderNode& folder, ImVec2 mouse);

// The whole panel: heading, then the map with tooltip and legend after a
// scan, the hint before one, or nothing more while a scan runs. After a scan
// the heading's line also shows the way to the map's root. A double-click on
// a rectangle makes that folder the map's root; a right-click, Backspace or a
// click on a name of the way goes back out; a click selects the folder for
// the Folders tab. The tooltip and the legend describe the map's root.
void DrawFolderMap(AppState& app, float panelWidth, float tabHeight);
