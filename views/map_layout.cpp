#include "views/map_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "scan/categories.h"
#include "scan/directory_walk.h"
#include "scan/shown_text.h"
#include "views/extension_color.h"

namespace {

// The cushions: the ridge of the tiles right under the map's root, and how
// much lower each level's ridge is than the one above it. Lower ridges deep
// down keep small tiles from turning into dark pits.
constexpr float kCushionHeight = 0.4f;
constexpr float kCushionFalloff = 0.8f;
// Light from the top left, mostly from the front; ambient and direct parts
// of the brightness (a flat tile comes out at about its own colour).
constexpr double kLightX = -1.0;
constexpr double kLightY = -1.0;
constexpr double kLightZ = 10.0;
constexpr double kAmbient = 0.3;
constexpr double kDirect = 0.75;

constexpr ImU32 kPlainTile = IM_COL32(80, 80, 90, 255);
constexpr ImU32 kSmallFilesTile = IM_COL32(105, 105, 115, 255);

// One thing of a folder that gets a tile, before it has its rectangle.
struct Item {
    std::uint64_t bytes = 0;  // in the chosen size
    MapTile tile;
};

// Adds the ridge of the span [low, high) at `height` to one axis of a
// surface: a parabola rising from both ends of the span.
void AddRidge(float low, float high, float height, float& s1, float& s2)
{
    const float span = high - low;
    if (span <= 0.0f) {
        return;
    }
    s1 += 4.0f * height * (high + low) / span;
    s2 -= 4.0f * height / span;
}

// A file's figure as the map counts it: nothing on the disk for a file
// whose data is not here, whatever its allocation claims.
std::uint64_t FileBytes(const FileRecord& file, SizeBasis basis)
{
    return basis == SizeBasis::OnDisk ? DiskSizeOf(file.diskSize, file.flags) : file.size;
}

std::uint64_t Subtract(std::uint64_t whole, std::uint64_t part)
{
    return whole > part ? whole - part : 0;
}

// The files of `folder` that share one tile, and whatever its totals hold
// beyond the subfolders and files it keeps one by one.
struct SmallFiles {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t diskBytes = 0;
    std::uint64_t basisBytes = 0;
    std::uint32_t onlyFile = 0;  // the file, while there is one
    bool unlisted = false;
};

// What `folder` holds, one item for each subfolder and file with bytes,
// laid out inside `area`; largest first, ties in the tree's order.
std::vector<Item> ItemsOf(FolderNode& folder, SizeBasis basis, const TreemapRect& area, std::uint32_t depth)
{
    std::uint64_t counted = 0;
    std::uint64_t countedLength = 0;
    std::uint64_t countedDisk = 0;
    std::uint64_t countedFiles = 0;
    for (const auto& child : folder.children) {
        counted += child->Bytes(basis);
        countedLength += child->totalBytes;
        countedDisk += child->diskBytes;
        countedFiles += child->fileCount;
    }
    for (const FileRecord& file : folder.files) {
        counted += FileBytes(file, basis);
        countedLength += file.size;
        countedDisk += DiskSizeOf(file.diskSize, file.flags);
    }
    countedFiles += folder.files.size();
    const std::uint64_t whole = std::max(folder.Bytes(basis), counted);
    if (whole == 0) {
        return {};
    }
    const double pixelsPerByte = static_cast<double>(area.width) * area.height / static_cast<double>(whole);

    std::vector<Item> items;
    for (const auto& child : folder.children) {
        if (const std::uint64_t bytes = child->Bytes(basis); bytes > 0) {
            Item item{bytes, {}};
            item.tile.folder = child.get();
            items.push_back(item);
        }
    }
    SmallFiles small;
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
        const FileRecord& file = folder.files[i];
        const std::uint64_t bytes = FileBytes(file, basis);
        if (bytes == 0) {
            continue;
        }
        if (static_cast<double>(bytes) * pixelsPerByte >= kMinFileTileArea) {
            Item item{bytes, {}};
            item.tile.folder = &folder;
            item.tile.file = static_cast<std::uint32_t>(i);
            item.tile.kind = MapTileKind::File;
            items.push_back(item);
            continue;
        }
        ++small.count;
        small.bytes += file.size;
        small.diskBytes += DiskSizeOf(file.diskSize, file.flags);
        small.basisBytes += bytes;
        small.onlyFile = static_cast<std::uint32_t>(i);
    }
    // Files the folder's totals count but does not keep one by one.
    if (const std::uint64_t rest = whole - counted; rest > 0) {
        small.unlisted = true;
        small.basisBytes += rest;
        small.bytes += Subtract(folder.totalBytes, countedLength);
        small.diskBytes += Subtract(folder.diskBytes, countedDisk);
        small.count += Subtract(folder.fileCount, countedFiles);
    }
    if (small.count == 1 && !small.unlisted) {
        Item item{small.basisBytes, {}};
        item.tile.folder = &folder;
        item.tile.file = small.onlyFile;
        item.tile.kind = MapTileKind::File;
        items.push_back(item);
    } else if (small.basisBytes > 0) {
        Item item{small.basisBytes, {}};
        item.tile.folder = &folder;
        item.tile.kind = MapTileKind::SmallFiles;
        item.tile.unlisted = small.unlisted;
        item.tile.count = small.count;
        item.tile.bytes = small.bytes;
        item.tile.diskBytes = small.diskBytes;
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });

    std::vector<std::uint64_t> sizes(items.size());
    std::transform(items.begin(), items.end(), sizes.begin(), [](const Item& item) { return item.bytes; });
    std::vector<TreemapRect> rects;
    SquarifiedLayout(sizes, area, rects);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].tile.rect = rects[i];
        items[i].tile.depth = depth;
    }
    return items;
}

bool IsEntered(const MapTile& tile)
{
    return tile.kind == MapTileKind::Folder && tile.rect.width >= kMinEnteredSide &&
           tile.rect.height >= kMinEnteredSide && (!tile.folder->children.empty() || !tile.folder->files.empty());
}

// One folder being laid out: its items, and the next one to place.
struct Level {
    std::vector<Item> items;
    std::size_t next = 0;
    std::size_t folderTile = 0;  // its own tile; none for the map's root
    bool isRoot = false;
};

// The cushion of `tile`: its parent's, with a ridge of its own on top.
void ShapeCushion(MapTile& tile, const MapTile* parent)
{
    if (parent != nullptr) {
        tile.s1x = parent->s1x;
        tile.s2x = parent->s2x;
        tile.s1y = parent->s1y;
        tile.s2y = parent->s2y;
    }
    const float height = kCushionHeight * std::pow(kCushionFalloff, static_cast<float>(std::min(tile.depth, 64u)));
    AddRidge(tile.rect.x, tile.rect.x + tile.rect.width, height, tile.s1x, tile.s2x);
    AddRidge(tile.rect.y, tile.rect.y + tile.rect.height, height, tile.s1y, tile.s2y);
}

ImU32 Opaque(ImU32 color)
{
    return color | IM_COL32(0, 0, 0, 255);
}

std::string CountText(std::uint64_t count, const char* what)
{
    char text[64];
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(count), what);
    return text;
}

std::string SizesText(std::uint64_t bytes, std::uint64_t diskBytes)
{
    return "Size: " + FormatSize(bytes) + "\nOn disk: " + FormatSize(diskBytes);
}

// What sets a file apart, as the tooltip says it; empty for a plain file.
std::string FileMarks(std::uint8_t flags)
{
    struct Mark {
        std::uint8_t flag;
        const char* text;
    };
    static constexpr Mark kMarks[] = {
        {file_flags::kOnlineOnly, "online only"}, {file_flags::kSparse, "sparse"},
        {file_flags::kCompressed, "compressed"},  {file_flags::kSeveralNames, "several names"},
        {file_flags::kLink, "link"},
    };
    std::string marks;
    for (const Mark& mark : kMarks) {
        if ((flags & mark.flag) != 0) {
            marks += marks.empty() ? "" : ", ";
            marks += mark.text;
        }
    }
    return marks;
}

double Channel(unsigned value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The pixel span [first, last) whose centres lie in [low, low + length),
// clipped to [0, limit).
std::pair<int, int> PixelSpan(float low, float length, int limit)
{
    const int first = std::max(0, static_cast<int>(std::ceil(low - 0.5f)));
    const int last = std::min(limit, static_cast<int>(std::ceil(low + length - 0.5f)));
    return {first, last};
}

} // namespace

std::vector<MapTile> LayOutMap(FolderNode& mapRoot, SizeBasis basis, float width, float height)
{
    std::vector<MapTile> tiles;
    if (width <= 0.0f || height <= 0.0f) {
        return tiles;
    }
    // Depth first without recursion: a chain of folders thousands deep that
    // each fill their parent must not exhaust the stack.
    std::vector<Level> levels;
    levels.push_back({ItemsOf(mapRoot, basis, TreemapRect{0.0f, 0.0f, width, height}, 0), 0, 0, true});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.items.size()) {
            if (!level.isRoot) {
                tiles[level.folderTile].end = static_cast<std::uint32_t>(tiles.size());
            }
            levels.pop_back();
            continue;
        }
        MapTile tile = level.items[level.next++].tile;
        tile.color = TileBaseColor(tile);
        ShapeCushion(tile, level.isRoot ? nullptr : &tiles[level.folderTile]);
        const std::size_t index = tiles.size();
        tile.end = static_cast<std::uint32_t>(index + 1);
        tiles.push_back(tile);
        if (IsEntered(tile)) {
            levels.push_back({ItemsOf(*tile.folder, basis, tile.rect, tile.depth + 1), 0, index, false});
        }
    }
    return tiles;
}

int MapTileAt(const std::vector<MapTile>& tiles, float x, float y)
{
    int found = -1;
    std::size_t i = 0;
    // Siblings do not overlap: into the first that holds the point, past
    // the rest with everything inside them.
    while (i < tiles.size()) {
        if (tiles[i].rect.Contains(x, y)) {
            found = static_cast<int>(i);
            ++i;
        } else {
            i = tiles[i].end;
        }
    }
    return found;
}

std::uint64_t TileBytes(const MapTile& tile, SizeBasis basis)
{
    switch (tile.kind) {
    case MapTileKind::Folder:
        return tile.folder->Bytes(basis);
    case MapTileKind::File:
        return FileBytes(tile.folder->files[tile.file], basis);
    case MapTileKind::SmallFiles:
        break;
    }
    return basis == SizeBasis::OnDisk ? tile.diskBytes : tile.bytes;
}

std::uint64_t TileFileCount(const MapTile& tile)
{
    switch (tile.kind) {
    case MapTileKind::Folder:
        return tile.folder->fileCount;
    case MapTileKind::File:
        return 1;
    case MapTileKind::SmallFiles:
        break;
    }
    return tile.count;
}

FolderNode* MapZoomTarget(const MapTile& tile, const FolderNode* mapRoot)
{
    FolderNode* target = tile.folder;
    if (tile.kind == MapTileKind::Folder && target->children.empty() && target->files.empty()) {
        // Nothing below it to show one by one: its parent, as it would be.
        target = target->parent;
    }
    return target == mapRoot ? nullptr : target;
}

std::string MapFilePath(const FolderNode& folder, std::string_view name)
{
    std::string path = folder.path;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') {
        // The separator the folder's own path uses.
        path += path.find('\\') != std::string::npos && path.find('/') == std::string::npos ? '\\' : '/';
    }
    path += name;
    return path;
}

ImU32 TileBaseColor(const MapTile& tile)
{
    std::string extension;
    switch (tile.kind) {
    case MapTileKind::Folder:
        extension = tile.folder->extensions.Dominant();
        break;
    case MapTileKind::File:
        extension = LowerAscii(WalkExtension(tile.folder->FileName(tile.folder->files[tile.file])));
        break;
    case MapTileKind::SmallFiles:
        return kSmallFilesTile;
    }
    return extension.empty() ? kPlainTile : Opaque(ExtensionColor(extension, false));
}

std::string TileName(const MapTile& tile)
{
    switch (tile.kind) {
    case MapTileKind::Folder:
        return EscapeForDisplay(tile.folder->name);
    case MapTileKind::File:
        return EscapeForDisplay(tile.folder->FileName(tile.folder->files[tile.file]));
    case MapTileKind::SmallFiles:
        break;
    }
    if (tile.count == 0) {
        return "files";  // bytes the folder counts under no file it names
    }
    return CountText(tile.count, tile.unlisted ? "files" : "small files");
}

std::string MapTileTooltip(const MapTile& tile)
{
    const FolderNode& folder = *tile.folder;
    switch (tile.kind) {
    case MapTileKind::Folder: {
        std::string text = EscapeForDisplay(folder.path) + '\n' + SizesText(folder.totalBytes, folder.diskBytes);
        text += '\n' + CountText(folder.fileCount, "files");
        const std::string_view dominant = folder.extensions.Dominant();
        text += "\nDominant: " + (dominant.empty() ? std::string("--") : EscapeForDisplay(dominant));
        return text;
    }
    case MapTileKind::File: {
        const FileRecord& file = folder.files[tile.file];
        std::string text = EscapeForDisplay(MapFilePath(folder, folder.FileName(file))) + '\n' +
                           SizesText(file.size, DiskSizeOf(file.diskSize, file.flags));
        if (const std::string marks = FileMarks(file.flags); !marks.empty()) {
            text += '\n' + marks;
        }
        return text;
    }
    case MapTileKind::SmallFiles:
        break;
    }
    return EscapeForDisplay(folder.path) + '\n' + TileName(tile) + '\n' + SizesText(tile.bytes, tile.diskBytes);
}

std::vector<std::uint32_t> ShadeMap(const std::vector<MapTile>& tiles, int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0),
                                      kMapBackground);
    const double lightLength = std::sqrt(kLightX * kLightX + kLightY * kLightY + kLightZ * kLightZ);
    const double lx = kLightX / lightLength;
    const double ly = kLightY / lightLength;
    const double lz = kLightZ / lightLength;
    std::vector<double> slopeX;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& tile = tiles[i];
        if (!tile.IsLeaf(i)) {
            continue;  // the tiles inside cover it
        }
        const auto [left, right] = PixelSpan(tile.rect.x, tile.rect.width, width);
        const auto [top, bottom] = PixelSpan(tile.rect.y, tile.rect.height, height);
        if (left >= right || top >= bottom) {
            continue;
        }
        const ImU32 base = tile.color;
        const double red = base & 0xFF;
        const double green = (base >> 8) & 0xFF;
        const double blue = (base >> 16) & 0xFF;
        // The surface's normal is (-dz/dx, -dz/dy, 1); its x part depends
        // only on the column.
        slopeX.resize(static_cast<std::size_t>(right - left));
        for (int px = left; px < right; ++px) {
            slopeX[px - left] = -(2.0 * tile.s2x * (px + 0.5) + tile.s1x);
        }
        for (int py = top; py < bottom; ++py) {
            const double ny = -(2.0 * tile.s2y * (py + 0.5) + tile.s1y);
            std::uint32_t* row = pixels.data() + static_cast<std::size_t>(py) * width;
            for (int px = left; px < right; ++px) {
                const double nx = slopeX[px - left];
                const double facing = (nx * lx + ny * ly + lz) / std::sqrt(nx * nx + ny * ny + 1.0);
                const double light = kAmbient + kDirect * std::max(facing, 0.0);
                row[px] = IM_COL32(static_cast<unsigned>(std::min(red * light, 255.0)),
                                   static_cast<unsigned>(std::min(green * light, 255.0)),
                                   static_cast<unsigned>(std::min(blue * light, 255.0)), 255);
            }
        }
    }
    return pixels;
}

double RelativeLuminance(ImU32 color)
{
    return 0.2126 * Channel(color & 0xFF) + 0.7152 * Channel((color >> 8) & 0xFF) +
           0.0722 * Channel((color >> 16) & 0xFF);
}

double ContrastRatio(ImU32 first, ImU32 second)
{
    const double a = RelativeLuminance(first);
    const double b = RelativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

ImU32 LabelTextColor(ImU32 background)
{
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    return ContrastRatio(background, black) >= ContrastRatio(background, white) ? black : white;
}

LabelInk LabelInkOver(const std::vector<std::uint32_t>& image, int imageWidth, int imageHeight,
                      const TreemapRect& area)
{
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    const auto [left, right] = PixelSpan(area.x, area.width, imageWidth);
    const auto [top, bottom] = PixelSpan(area.y, area.height, imageHeight);
    double darkest = std::numeric_limits<double>::max();
    double lightest = -1.0;
    ImU32 darkestPixel = kMapBackground;
    ImU32 lightestPixel = kMapBackground;
    double sums[3] = {0.0, 0.0, 0.0};
    std::size_t count = 0;
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            const ImU32 pixel = image[static_cast<std::size_t>(py) * imageWidth + px];
            const double luminance = RelativeLuminance(pixel);
            if (luminance < darkest) {
                darkest = luminance;
                darkestPixel = pixel;
            }
            if (luminance > lightest) {
                lightest = luminance;
                lightestPixel = pixel;
            }
            sums[0] += pixel & 0xFF;
            sums[1] += (pixel >> 8) & 0xFF;
            sums[2] += (pixel >> 16) & 0xFF;
            ++count;
        }
    }
    LabelInk ink;
    if (count == 0) {
        ink.text = LabelTextColor(kMapBackground);
        return ink;
    }
    // The worst contrast each ink would have anywhere under the label.
    const double onBlack = ContrastRatio(darkestPixel, black);
    const double onWhite = ContrastRatio(lightestPixel, white);
    if (std::max(onBlack, onWhite) >= kMinLabelContrast) {
        ink.text = onBlack >= onWhite ? black : white;
        return ink;
    }
    const auto mean = [&](int channel) { return static_cast<unsigned>(sums[channel] / count + 0.5); };
    ink.needsPlate = true;
    ink.plate = IM_COL32(mean(0), mean(1), mean(2), 255);
    ink.text = LabelTextColor(ink.plate);
    return ink;
}
