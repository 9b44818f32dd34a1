/*
 * Tests the folder map from colours to finished panel. LayOutMap turns a folder tree, a size basis
 * and a map size into a flat list of tiles with each folder ahead of its content; hit tests, zoom
 * targets, tooltips and ShadeMap are then checked on tiles. The panel tests publish a tree into an
 * AppState, draw whole frames without a window and inspect the cached layout, the drawn text and
 * the uploaded picture. The texture hook and the fake's counters outlive a single test, so the
 * test that uses them resets them.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/texture.h"
#include "views/app_state.h"
#include "tests/support/headless_ui.h"
#include "tests/views/map_fixture.h"
#include "tests/views/view_fixture.h"
#include "views/folder_map.h"

namespace {

struct Rgba {
    unsigned r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// Red sits in the lowest byte and alpha in the highest: 0xB45AC832 splits into 50, 200, 90, 180.
Rgba Channels(ImU32 color)
{
    return {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF, color >> 24};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Rgba for failures to show channels instead of raw bytes.
void PrintTo(const Rgba& c, std::ostream* out)
{
    *out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

double Area(const TreemapRect& r)
{
    // Widening one side first makes the product a double, which keeps rounding small when
    // thousands of areas are summed.
    return static_cast<double>(r.width) * r.height;
}

TEST(ExtensionColorTest, TableRowsUseTheirChannelsAndBrightenWhenHovered)
{
    EXPECT_EQ(ExtensionColorTable.size(), 27u);
    EXPECT_EQ(Channels(ExtensionColor(".mp4", false)), (Rgba{50, 200, 90, 180}));
    // Hovering adds 60 to each colour channel, capped at 255, and raises alpha from 180 to 220.
    // Here 50 becomes 110, 200 would be 260 and stops at 255, and 90 becomes 150.
    EXPECT_EQ(Channels(ExtensionColor(".mp4", true)), (Rgba{110, 255, 150, 220}));
    EXPECT_EQ(Channels(ExtensionColor(".bak", true)), (Rgba{160, 160, 160, 220}));
    EXPECT_EQ(ExtensionColor(".jpg", false), ExtensionColor(".jpeg", false));
    EXPECT_EQ(Channels(ExtensionColor(".jpg", true)), (Rgba{255, 220, 100, 220}));
}

TEST(ExtensionColorTest, UnlistedExtensionsAreHashed)
{
    EXPECT_EQ(Channels(ExtensionColor(".iso", false)), (Rgba{90, 146, 162, 180}));
    // A hashed colour brightens by the same 60 as a table row: 90, 146, 162 becomes 150, 206, 222.
    EXPECT_EQ(Channels(ExtensionColor(".iso", true)), (Rgba{150, 206, 222, 220}));
    // The table is case-sensitive: ".JPG" is not ".jpg".
    EXPECT_NE(ExtensionColor(".JPG", false), ExtensionColor(".jpg", false));
    // Hashed channels always stay in 80..207, even for the empty string.
    for (const std::string extension : {".JPG", "", ".x", ".\xff\xfe", ".verylongextension"}) {
        const Rgba c = Channels(ExtensionColor(extension, false));
        for (unsigned channel : {c.r, c.g, c.b}) {
            EXPECT_GE(channel, 80u) << extension;
            EXPECT_LE(channel, 207u) << extension;
        }
    }
}

TEST(LegendEntriesTest, KeepsTheEightLargestLargestFirst)
{
    std::vector<std::pair<std::string, std::uint64_t>> bytes;
    // The totals go in smallest first, from 100 to 1,100, so the expected order can't come from
    // insertion order. The eight kept are .e11 down to .e4.
    for (int i = 1; i <= 11; ++i) {
        bytes.emplace_back(".e" + std::to_string(i), static_cast<std::uint64_t>(i) * 100);
    }
    const auto entries = LegendEntries(ExtensionTotals::FromNamed(bytes, ".e11"));
    ASSERT_EQ(entries.size(), 8u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].first, ".e" + std::to_string(11 - i));
    }
    EXPECT_EQ(LegendEntries(ExtensionTotals::FromNamed({{".a", 5}, {".b", 7}}, ".b")), (std::vector<std::pair<std::string, std::uint64_t>>{
                                                          {".b", 7}, {".a", 5}}));
    EXPECT_TRUE(LegendEntries(ExtensionTotals()).empty());
}

// A folder "docs" under the root with two files large enough for tiles and
// 312 of a byte each, which are not.
std::shared_ptr<FolderNode> DocsTree()
{
    // The returned root owns docs, so callers must hold on to it for as long as they use a
    // reference to the subfolder.
    auto root = BuildFolderTree({"/", 0, {{"docs"}}});
    FolderNode& docs = *ChildNamed(*root, "docs");
    AddFile(docs, "big.pdf", 100'000, 100'000);
    AddFile(docs, "mid.txt", 50'000, 50'000);
    for (int i = 0; i < 312; ++i) {
        AddFile(docs, "tiny" + std::to_string(i), 1, 1);
    }
    return root;
}

// The result points into the given vector, which must outlive it and must not be resized
// meanwhile.
std::vector<const MapTile*> TilesOfKind(const std::vector<MapTile>& tiles, MapTileKind kind)
{
    std::vector<const MapTile*> found;
    for (const MapTile& tile : tiles) {
        if (tile.kind == kind) {
            found.push_back(&tile);
        }
    }
    return found;
}

double LeafArea(const std::vector<MapTile>& tiles)
{
    double area = 0.0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // IsLeaf needs the tile's own index because a tile's content is the run of tiles after it,
        // up to its end. Folders with content are left out, since their children cover the same
        // area and would count it twice.
        area += tiles[i].IsLeaf(i) ? Area(tiles[i].rect) : 0.0;
    }
    return area;
}

TEST(MapTilesTest, EveryFileOfAPixelGetsATileAndTheRestShareOne)
{
    auto root = DocsTree();
    const FolderNode& docs = *ChildNamed(*root, "docs");
    // 10,000 pixels for 150,312 bytes: a byte takes 0.07 of a pixel.
    const auto tiles = LayOutMap(*root, SizeBasis::OnDisk, 100.0f, 100.0f);
    ASSERT_GE(TileIndexOf(tiles, docs), 0);
    EXPECT_GE(TileIndexOf(tiles, docs, "big.pdf"), 0);
    EXPECT_GE(TileIndexOf(tiles, docs, "mid.txt"), 0);
    EXPECT_EQ(TilesOfKind(tiles, MapTileKind::File).size(), 2u);
    const auto small = TilesOfKind(tiles, MapTileKind::SmallFiles);
    ASSERT_EQ(small.size(), 1u);
    // Each small file is one byte long, so the shared tile's count and its bytes are both 312.
    EXPECT_EQ(small[0]->count, 312u);
    EXPECT_EQ(small[0]->bytes, 312u);
    EXPECT_EQ(small[0]->folder, &docs);
    EXPECT_EQ(TileName(*small[0]), "312 small files");
    EXPECT_EQ(TileFileCount(*small[0]), 312u);
    EXPECT_NEAR(LeafArea(tiles), 10'000.0, 0.5);

    // Ten times the room: now a byte is over a pixel and each file is a tile.
    const auto large = LayOutMap(*root, SizeBasis::OnDisk, 400.0f, 400.0f);
    // The map now has 160,000 pixels for 150,312 bytes, about 1.06 pixels a byte, so even one-byte
    // files get tiles: 2 + 312 = 314.
    EXPECT_EQ(TilesOfKind(large, MapTileKind::File).size(), 314u);
    EXPECT_TRUE(TilesOfKind(large, MapTileKind::SmallFiles).empty());
}

TEST(MapTilesTest, FilesDirectlyInTheRootFillTheMap)
{
    // Most bytes lie in the root's own files, beside one small subfolder.
    auto root = BuildFolderTree({"/", 0, {{"sub", 1000}}});
    AddFile(*root, "image.iso", 900'000, 900'000);
    AddFile(*root, "notes.txt", 99'000, 99'000);
    const auto tiles = LayOutMap(*root, SizeBasis::Apparent, 600.0f, 400.0f);
    // Two files and the subfolder make three tiles; the root itself gets none.
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_NEAR(LeafArea(tiles), 240'000.0, 1.0);
    const int iso = TileIndexOf(tiles, *root, "image.iso");
    ASSERT_GE(iso, 0);
    // The image holds 900,000 of 1,000,000 bytes, so it takes 0.9 of the 240,000 pixels, which is
    // 216,000.
    EXPECT_NEAR(Area(tiles[static_cast<std::size_t>(iso)].rect), 240'000.0 * 0.9, 1.0);
}

TEST(MapTilesTest, FilesATreeDoesNotKeepOneByOneShareOneTile)
{
    // Totals only, as a tree without file records has them: the root's own
    // 5,000 bytes in 3 files beside a subfolder of 5,000.
    auto root = BuildFolderTree({"/", 5000, {{"sub", 5000}}, "", 3});
    const auto tiles = LayOutMap(*root, SizeBasis::Apparent, 200.0f, 100.0f);
    // One tile stands for the root's three unrecorded files and one for the subfolder. With 5,000
    // bytes each, they split the 20,000 pixels evenly.
    ASSERT_EQ(tiles.size(), 2u);
    const auto rest = TilesOfKind(tiles, MapTileKind::SmallFiles);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(rest[0]->unlisted);
    EXPECT_EQ(rest[0]->count, 3u);
    EXPECT_EQ(TileName(*rest[0]), "3 files");  // not known to be small
    EXPECT_NEAR(Area(rest[0]->rect), 10'000.0, 0.5);
    EXPECT_NEAR(LeafArea(tiles), 20'000.0, 0.5);
}

// A random tree of folders and files, some empty.
void AddRandomContent(std::mt19937& random, FolderNode& folder, int depth)
{
    const int files = static_cast<int>(random() % 30);
    for (int i = 0; i < files; ++i) {
        // About one file in five is empty; the others are powers of ten from 1 to 10,000,000
        // bytes, so tiny and huge files meet in one folder.
        const std::uint64_t size = random() % 5 == 0 ? 0 : static_cast<std::uint64_t>(std::pow(10.0, random() % 8));
        // The size on disk is rounded up to a multiple of 4096: 1 gives 4,096, 10,000 gives
        // 12,288, and 0 stays 0.
        AddFile(folder, "f" + std::to_string(i) + (i % 3 == 0 ? ".pdf" : ".bin"), size, size + 4095 - (size + 4095) % 4096);
    }
    // This ends the recursion: folders at depths 0 to 2 get two to five subfolders, those at depth
    // 3 none.
    const int subfolders = depth >= 3 ? 0 : 2 + static_cast<int>(random() % 4);
    for (int i = 0; i < subfolders; ++i) {
        auto child = std::make_shared<FolderNode>();
        child->name = "d" + std::to_string(i);
        child->path = folder.path + "/" + child->name;
        // The parent link is a plain pointer and owns nothing; the parent's children list keeps
        // the child alive.
        child->parent = &folder;
        folder.children.push_back(child);
        AddRandomContent(random, *child, depth + 1);
    }
}

TEST(MapTilesTest, EachEnteredFolderIsCoveredExactlyByItsContent)
{
    // The fixed seed gives the same tree on each run. The helper takes remainders of the raw
    // generator output, which the standard fixes, rather than using distributions, whose results
    // differ between libraries.
    std::mt19937 random(5);
    auto root = BuildFolderTree({"/"});
    AddRandomContent(random, *root, 0);
    for (const SizeBasis basis : {SizeBasis::Apparent, SizeBasis::OnDisk}) {
        const auto tiles = LayOutMap(*root, basis, 1013.0f, 677.0f);
        ASSERT_GT(tiles.size(), 50u);
        EXPECT_NEAR(LeafArea(tiles), 1013.0 * 677.0, 1013.0 * 677.0 * 1e-5);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const MapTile& tile = tiles[i];
            EXPECT_GT(TileBytes(tile, basis), 0u);
            if (tile.IsLeaf(i)) {
                continue;
            }
            double inside = 0.0;
            // Stepping to tiles[j].end skips all that lies inside a child, so only direct children
            // are summed. If a folder at 0 ends at 5 and its first child at 1 ends at 4, the loop
            // visits 1 and then 4.
            for (std::size_t j = i + 1; j < tile.end; j = tiles[j].end) {
                EXPECT_EQ(tiles[j].depth, tile.depth + 1);
                inside += Area(tiles[j].rect);
            }
            // The tolerance grows with the tile because the rectangles hold floats; the small
            // constant keeps it from shrinking to nothing for tiny tiles.
            EXPECT_NEAR(inside, Area(tile.rect), Area(tile.rect) * 1e-4 + 1e-3) << tile.folder->path;
        }
    }
}

TEST(MapTilesTest, TheSizeChoiceDecidesEachTilesArea)
{
    auto root = BuildFolderTree({"/", 0, {{"vm"}}});
    FolderNode& vm = *ChildNamed(*root, "vm");
    // This file is 2 GiB long but takes nothing on disk, so the two size bases must give opposite
    // maps.
    AddFile(vm, "disk.img", 2ull << 30, 0, file_flags::kSparse);
    AddFile(vm, "notes.txt", 1000, 4096);
    AddFile(vm, "cloud.docx", 5'000'000, 5'000'000, file_flags::kOnlineOnly);
    const auto onDisk = LayOutMap(*root, SizeBasis::OnDisk, 100.0f, 100.0f);
    EXPECT_EQ(TileIndexOf(onDisk, vm, "disk.img"), -1);
    EXPECT_EQ(TileIndexOf(onDisk, vm, "cloud.docx"), -1);  // online only: nothing here
    const int notes = TileIndexOf(onDisk, vm, "notes.txt");
    ASSERT_GE(notes, 0);
    // notes.txt is the only file that takes space on this disk, so it fills all 10,000 pixels.
    EXPECT_NEAR(Area(onDisk[static_cast<std::size_t>(notes)].rect), 10'000.0, 0.01);

    const auto apparent = LayOutMap(*root, SizeBasis::Apparent, 100.0f, 100.0f);
    const int image = TileIndexOf(apparent, vm, "disk.img");
    ASSERT_GE(image, 0);
    // The image has 2,147,483,648 of 2,152,484,648 bytes, about 99.8 %, or some 9,977 pixels.
    EXPECT_GT(Area(apparent[static_cast<std::size_t>(image)].rect), 9'900.0);
}

TEST(MapTilesTest, EmptyThingsGetNoTileAndAnEmptyRootNone)
{
    auto root = BuildFolderTree({"/", 0, {{"empty"}, {"full", 10}}});
    AddFile(*root, "zero", 0, 0);
    const auto tiles = LayOutMap(*root, SizeBasis::Apparent, 50.0f, 50.0f);
    // Only "full" has bytes; the empty folder and the zero-length file are dropped.
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].folder, ChildNamed(*root, "full"));
    EXPECT_TRUE(LayOutMap(*BuildFolderTree({"/", 0, {{"a"}}}), SizeBasis::Apparent, 50.0f, 50.0f).empty());
    // A map without width yields no tiles, although the tree does have content.
    EXPECT_TRUE(LayOutMap(*root, SizeBasis::Apparent, 0.0f, 50.0f).empty());
}

TEST(MapTilesTest, AChainThousandsDeepIsLaidOutWithoutRecursion)
{
    auto root = BuildFolderTree({"/"});
    FolderNode* at = root.get();
    for (int level = 0; level < 50'000; ++level) {
        auto child = std::make_shared<FolderNode>();
        child->name = "d";
        child->parent = at;
        at->children.push_back(child);
        at = child.get();
    }
    AddFile(*at, "deep.bin", 100, 100);
    const auto tiles = LayOutMap(*root, SizeBasis::Apparent, 64.0f, 64.0f);
    // The 50,000 folders and the file at the bottom each get a tile; the root does not.
    ASSERT_EQ(tiles.size(), 50'001u);
    EXPECT_EQ(tiles.back().kind, MapTileKind::File);
    // Each folder has a single child that fills it, so the point lies in all the tiles at once,
    // and the answer must be the last and deepest, index 50,000.
    EXPECT_EQ(MapTileAt(tiles, 10.0f, 10.0f), 50'000);
}

TEST(MapTilesTest, TheTileAtAPointIsTheDeepest)
{
    auto root = BuildFolderTree({"/", 0, {{"a"}, {"b", 100}}});
    FolderNode& a = *ChildNamed(*root, "a");
    AddFile(a, "x.bin", 200, 200);
    AddFile(a, "y.bin", 100, 100);
    const auto tiles = LayOutMap(*root, SizeBasis::Apparent, 400.0f, 100.0f);
    const std::size_t x = static_cast<std::size_t>(TileIndexOf(tiles, a, "x.bin"));
    const std::size_t b = static_cast<std::size_t>(TileIndexOf(tiles, *ChildNamed(*root, "b")));
    const TreemapRect& xr = tiles[x].rect;
    // The probe is a pixel inside the corner, so rounding at a shared edge can't move it to a
    // neighbour. The folder "a" covers this point too, but its file wins.
    EXPECT_EQ(MapTileAt(tiles, xr.x + 1.0f, xr.y + 1.0f), static_cast<int>(x));
    EXPECT_EQ(MapTileAt(tiles, tiles[b].rect.x + 1.0f, 50.0f), static_cast<int>(b));
    EXPECT_EQ(MapTileAt(tiles, -1.0f, 50.0f), -1);
    EXPECT_EQ(MapTileAt(tiles, 400.0f, 50.0f), -1);  // the far edge is outside
}

TEST(MapTilesTest, ZoomTargetsNeverLeadIntoAnEmptyMap)
{
    auto root = BuildFolderTree({"/", 0, {{"lone", 50}, {"docs"}}});
    FolderNode& docs = *ChildNamed(*root, "docs");
    AddFile(docs, "a.pdf", 100, 100);
    AddFile(*root, "top.txt", 100, 100);
    const auto tiles = LayOutMap(*root, SizeBasis::Apparent, 300.0f, 300.0f);
    const auto tileOf = [&](const FolderNode& folder, std::string_view file = {}) {
        // The folder or file asked for must have a tile in this layout: TileIndexOf gives -1
        // otherwise, which is no valid index. The tile is returned as a copy.
        return tiles[static_cast<std::size_t>(TileIndexOf(tiles, folder, file))];
    };
    EXPECT_EQ(MapZoomTarget(tileOf(docs), root.get()), &docs);
    EXPECT_EQ(MapZoomTarget(tileOf(docs, "a.pdf"), root.get()), &docs);   // a file: its folder
    EXPECT_EQ(MapZoomTarget(tileOf(*root, "top.txt"), root.get()), nullptr);  // already shown
    // A folder that keeps nothing one by one would show a single tile.
    EXPECT_EQ(MapZoomTarget(tileOf(*ChildNamed(*root, "lone")), root.get()), nullptr);
    // The second argument is the folder the map shows now. The file's folder is already that one,
    // so there is nowhere to go.
    EXPECT_EQ(MapZoomTarget(tileOf(docs, "a.pdf"), &docs), nullptr);
}

TEST(MapTilesTest, TooltipsGiveThePathBothSizesAndTheFileCount)
{
    auto root = BuildFolderTree({"/", 0, {{"vm", 0, {}, ".img"}}});
    FolderNode& vm = *ChildNamed(*root, "vm");
    AddFile(vm, "disk.img", 2ull << 30, 0, file_flags::kSparse);
    AddFile(vm, "cloud.docx", 3072, 4096, file_flags::kOnlineOnly);
    AddFile(vm, "plain.txt", 10, 4096);
    // The two small files have no tiles of their own in any map that shows
    // the large one, so their tiles are made here.
    const auto tileOf = [&](std::string_view file) {
        MapTile tile;
        tile.folder = &vm;
        tile.kind = MapTileKind::File;
        for (std::size_t i = 0; i < vm.files.size(); ++i) {
            // A tile names its file by index into the folder's files, so the name is looked up
            // here; with no match the default index stays.
            tile.file = vm.FileName(vm.files[i]) == file ? static_cast<std::uint32_t>(i) : tile.file;
        }
        return tile;
    };
    MapTile folderTile;
    folderTile.folder = &vm;
    EXPECT_EQ(MapTileTooltip(tileOf("disk.img")), "/vm/disk.img\nSize: 2.00 GB\nOn disk: 0 B\nsparse");
    EXPECT_EQ(MapTileTooltip(tileOf("cloud.docx")), "/vm/cloud.docx\nSize: 3 KB\nOn disk: 0 B\nonline only");
    EXPECT_EQ(MapTileTooltip(tileOf("plain.txt")), "/vm/plain.txt\nSize: 10 B\nOn disk: 4 KB");
    // The length counts all three files, but on disk only plain.txt's 4,096 bytes count, as the
    // sparse and the online-only file take nothing here.
    EXPECT_EQ(MapTileTooltip(folderTile),
              "/vm\nSize: 2.00 GB\nOn disk: 4 KB\n3 files\nDominant: .img");
    MapTile small = folderTile;
    small.kind = MapTileKind::SmallFiles;
    small.count = 2;
    // The sum of cloud.docx and plain.txt, 3,072 + 10, which is shown as 3 KB.
    small.bytes = 3082;
    small.diskBytes = 4096;
    EXPECT_EQ(MapTileTooltip(small), "/vm\n2 small files\nSize: 3 KB\nOn disk: 4 KB");
    // The root's path already ends in a separator, so no second one is added. The Windows path
    // below is joined with a backslash.
    EXPECT_EQ(MapFilePath(*root, "x"), "/x");
    FolderNode windows;
    windows.path = "C:\\Users";
    EXPECT_EQ(MapFilePath(windows, "a.txt"), "C:\\Users\\a.txt");
}

TEST(LabelInkTest, BlackOrWhiteKeepsFourAndAHalfToOneOnAnyTileColour)
{
    EXPECT_NEAR(ContrastRatio(IM_COL32(0, 0, 0, 255), IM_COL32(255, 255, 255, 255)), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(IM_COL32(9, 9, 9, 255), IM_COL32(9, 9, 9, 255)), 1.0, 1e-9);
    std::vector<ImU32> colours;
    for (const ExtensionColorRow& row : ExtensionColorTable) {
        colours.push_back(row.color);
    }
    // Extensions that may miss the table bring hashed colours into the test beside the table's own
    // rows.
    for (const char* extension : {".iso", ".so", ".JPG", ""}) {
        colours.push_back(ExtensionColor(extension, false));
    }
    for (unsigned grey = 0; grey < 256; grey += 5) {
        colours.push_back(IM_COL32(grey, grey, grey, 255));
    }
    // As the cushions light them, from their darkest to their brightest.
    for (const ImU32 colour : colours) {
        for (const double light : {0.3, 0.5, 0.7, 0.9, 1.05}) {
            const auto scaled = [&](int shift) {
                // The brightest light is over 1, so a channel can pass 255 and must be capped
                // before it is packed: 250 * 1.05 is 262.5. Uncapped, it would spill into the next
                // channel.
                return static_cast<unsigned>(std::min(((colour >> shift) & 0xFF) * light, 255.0));
            };
            const ImU32 shaded = IM_COL32(scaled(0), scaled(8), scaled(16), 255);
            // A colour's contrast with black times its contrast with white is always 21, so the
            // better of the two is at least the square root of 21, about 4.58.
            EXPECT_GE(ContrastRatio(shaded, LabelTextColor(shaded)), kMinLabelContrast)
                << std::hex << shaded;
        }
    }
}

TEST(LabelInkTest, ALabelOverPixelsNoOneInkSuitsGetsAPlate)
{
    const int width = 20;
    const int height = 10;
    auto image = [&](ImU32 left, ImU32 right) {
        std::vector<std::uint32_t> pixels(width * height);
        for (int i = 0; i < width * height; ++i) {
            // Columns 0 to 9 get the left colour and 10 to 19 the right, in each row.
            pixels[static_cast<std::size_t>(i)] = (i % width) < width / 2 ? left : right;
        }
        return pixels;
    };
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    const TreemapRect all{0, 0, 20, 10};
    const LabelInk onDark = LabelInkOver(image(IM_COL32(20, 30, 60, 255), IM_COL32(40, 40, 40, 255)), width, height, all);
    EXPECT_EQ(onDark.text, white);
    EXPECT_FALSE(onDark.needsPlate);
    const LabelInk onLight = LabelInkOver(image(IM_COL32(230, 200, 90, 255), IM_COL32(250, 250, 250, 255)), width, height, all);
    EXPECT_EQ(onLight.text, black);
    EXPECT_FALSE(onLight.needsPlate);
    // Black beside white: whichever ink is chosen, half the label vanishes.
    const LabelInk split = LabelInkOver(image(black, white), width, height, all);
    ASSERT_TRUE(split.needsPlate);
    // With a plate the ink has to be readable against the plate, no longer against the pixels of
    // the map.
    EXPECT_GE(ContrastRatio(split.text, split.plate), kMinLabelContrast);
    // Only the pixels under the label count.
    const LabelInk leftOnly = LabelInkOver(image(black, white), width, height, {0, 0, 10, 10});
    EXPECT_EQ(leftOnly.text, white);
    EXPECT_FALSE(leftOnly.needsPlate);
}

TEST(ShadeMapTest, CushionsAreLitInTheirMiddleAndCoverEveryPixel)
{
    auto root = BuildFolderTree({"/", 0, {{"a", 0, {}, ".pdf"}, {"b", 0, {}, ".pdf"}}});
    // Both folders hold 1,000 bytes, so the 200-pixel map splits into halves of 100 pixels.
    AddFile(*ChildNamed(*root, "a"), "one.pdf", 600, 600);
    AddFile(*ChildNamed(*root, "a"), "two.pdf", 400, 400);
    AddFile(*ChildNamed(*root, "b"), "three.pdf", 1000, 1000);
    const auto tiles = LayOutMap(*root, SizeBasis::Apparent, 200.0f, 100.0f);
    const auto pixels = ShadeMap(tiles, 200, 100);
    ASSERT_EQ(pixels.size(), 20'000u);
    // A pixel still in the background colour would be a gap that no tile painted.
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kMapBackground), 0);
    // Pixels are stored row by row, so (150, 50) is at 50 * 200 + 150 = 10,150.
    const auto luminanceAt = [&](int x, int y) { return RelativeLuminance(pixels[static_cast<std::size_t>(y * 200 + x)]); };
    // b is the right half: its middle faces the light, its bottom right
    // corner turns away from it.
    EXPECT_GT(luminanceAt(150, 50), luminanceAt(199, 99) * 1.5);
    // Light from the top left: the top left edge is brighter than the bottom right.
    EXPECT_GT(luminanceAt(101, 1), luminanceAt(198, 98));
}

// The panel drawn headlessly, as the Overview's right panel draws it.
class FolderMapPanelTest : public testing::Test {
protected:
    // Runs one full frame. The extra 20 and 130 pixels are room the panel uses around the map, so
    // the map itself comes out at mapSize; the texture test relies on this when it expects 1000 by
    // 600 pixels.
    void Draw(ImVec2 mapSize = ImVec2(1000.0f, 600.0f))
    {
        ui.Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 800));
            ImGui::Begin("##right", nullptr, ImGuiWindowFlags_NoDecoration);
            DrawFolderMap(app, mapSize.x + 20.0f, mapSize.y + 130.0f);
            ImGui::End();
        });
    }
    // Tests call this after PublishTree and Draw, when the current view has a cached layout to
    // look at.
    const MapLayoutCache& Cache() { return *CurrentView(app).mapCache; }

    HeadlessUi ui;
    AppState app;
};

TEST_F(FolderMapPanelTest, LabelsFitTheirTileStandOutAndNameSmallFiles)
{
    auto root = BuildFolderTree({"/", 0, {{"Videos and more videos in a long name", 0, {}, ".mp4"}, {"light", 0}}});
    FolderNode& videos = *root->children[0];
    AddFile(videos, "holiday-2019-complete-edition.mp4", 60'000, 60'000);
    AddFile(*ChildNamed(*root, "light"), "notes.txt", 30'000, 30'000);
    // 60,000 pixels for 150,000 bytes: each of these takes 0.8 of a pixel,
    // all of them 40 % of the map.
    for (int i = 0; i < 30'000; ++i) {
        AddFile(*ChildNamed(*root, "light"), "t" + std::to_string(i), 2, 2);
    }
    PublishTree(app, root);
    Draw(ImVec2(300.0f, 200.0f));
    // Without this check an empty label list would let the loop below pass without testing
    // anything.
    ASSERT_FALSE(Cache().labels.empty());
    for (const MapLabel& label : Cache().labels) {
        SCOPED_TRACE(label.name);
        const MapTile& tile = Cache().tiles[label.tile];
        const auto drawn = ui.FindText(label.name);
        ASSERT_TRUE(drawn.has_value());
        // Tile rectangles are relative to the map, while drawn text has screen positions, so the
        // map's origin is added before they are compared.
        EXPECT_LE(drawn->max.x, Cache().origin.x + tile.rect.x + tile.rect.width);
        EXPECT_LE(drawn->max.y, Cache().origin.y + tile.rect.y + tile.rect.height);
        // No texture hook is set in this test, so the label is measured against the tile's base
        // colour rather than against shaded pixels.
        EXPECT_GE(ContrastRatio(drawn->color, TileBaseColor(tile)), kMinLabelContrast);
    }
    EXPECT_TRUE(ui.HasText("30000 small files"));
    // The long file name is cut to its tile.
    EXPECT_FALSE(ui.HasText("holiday-2019-complete-edition.mp4"));
    EXPECT_TRUE(ui.HasText("holiday-2019"));
}

TEST_F(FolderMapPanelTest, TheLayoutIsMadeOnlyWhenWhatItShowsChanges)
{
    auto root = DocsTree();
    AddFile(*root, "top.bin", 10'000, 10'000);
    PublishTree(app, root);
    Draw();
    Draw();
    Draw();
    EXPECT_EQ(Cache().builds, 1u);
    // Flipping the current value makes this a real change whichever basis is the default.
    app.sizeBasis = app.sizeBasis == SizeBasis::OnDisk ? SizeBasis::Apparent : SizeBasis::OnDisk;
    Draw();
    EXPECT_EQ(Cache().builds, 2u);
    // From here on the new size is passed to each draw, since going back to the default size would
    // itself cause another build.
    Draw(ImVec2(800.0f, 600.0f));
    EXPECT_EQ(Cache().builds, 3u);
    CurrentView(app).mapZoomPath = {"docs"};
    Draw(ImVec2(800.0f, 600.0f));
    EXPECT_EQ(Cache().builds, 4u);
    CurrentView(app).mapZoomPath.clear();
    // Two inputs change before a single draw, so the count rises by one, from 4 to 5.
    ++CurrentView(app).resultsEdits;  // as a move to the Trash notes its edit
    Draw(ImVec2(800.0f, 600.0f));
    EXPECT_EQ(Cache().builds, 5u);
    Draw(ImVec2(800.0f, 600.0f));
    EXPECT_EQ(Cache().builds, 5u);
}

// A stand-in for the window's textures: counts uploads and releases.
struct FakeTextures {
    // The members are static because the hook's functions are static and get no object to keep
    // state in. The values last beyond a test and must be zeroed before use.
    static inline int uploads = 0;
    static inline int releases = 0;
    static inline std::vector<std::uint32_t> lastPixels;
    static ImTextureID Upload(ImTextureID previous, const std::uint32_t* pixels, int width, int height)
    {
        ++uploads;
        // The pixels are copied so that the test can compare labels with them after the upload has
        // returned.
        lastPixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
        // Returning the previous handle stands for refilling a texture in place. 77 is an
        // arbitrary non-null handle that the draw commands can be searched for.
        return previous != nullptr ? previous : reinterpret_cast<ImTextureID>(std::intptr_t{77});
    }
    static void Release(ImTextureID) { ++releases; }
};

TEST_F(FolderMapPanelTest, WithTexturesTheCushionsAreOnePictureUploadedOnce)
{
    FakeTextures::uploads = 0;
    FakeTextures::releases = 0;
    // The hook has to be in place before the first draw, and it is cleared at the end so that
    // later tests draw without textures.
    SetTextureHook({FakeTextures::Upload, FakeTextures::Release});
    PublishTree(app, DocsTree());
    Draw();
    Draw();
    // The second draw must reuse the picture from the first.
    EXPECT_EQ(FakeTextures::uploads, 1);
    EXPECT_EQ(FakeTextures::lastPixels.size(), 1000u * 600u);
    bool drewPicture = false;
    const ImDrawData* data = ui.DrawData();
    // The picture may be in any draw list, so all commands of the frame are searched for the fake
    // handle.
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (const ImDrawCmd& command : data->CmdLists[list]->CmdBuffer) {
            drewPicture |= command.TextureId == reinterpret_cast<ImTextureID>(std::intptr_t{77});
        }
    }
    EXPECT_TRUE(drewPicture);
    // Each label keeps its contrast over every shaded pixel under it.
    for (const MapLabel& label : Cache().labels) {
        // A plate hides the picture behind the text, so only the ink against the plate matters.
        // Labels without one are checked pixel by pixel.
        if (label.ink.needsPlate) {
            EXPECT_GE(ContrastRatio(label.ink.text, label.ink.plate), kMinLabelContrast);
            continue;
        }
        for (int y = static_cast<int>(label.offset.y); y < static_cast<int>(label.offset.y + label.extent.y); ++y) {
            for (int x = static_cast<int>(label.offset.x); x < static_cast<int>(label.offset.x + label.extent.x); ++x) {
                // Label offsets are relative to the map, so they index the picture directly, with
                // 1,000 pixels to a row.
                ASSERT_GE(ContrastRatio(label.ink.text, FakeTextures::lastPixels[static_cast<std::size_t>(y) * 1000 + x]),
                          kMinLabelContrast);
            }
        }
    }
    app.session.Reset();  // the results and the map's picture go
    Draw();
    // The one texture that was uploaded must be given back exactly once.
    EXPECT_EQ(FakeTextures::releases, 1);
    SetTextureHook({});
}

TEST_F(FolderMapPanelTest, AnEmptyResultUnderTheChosenSizeSaysSo)
{
    auto root = BuildFolderTree({"/"});
    // The file is 1 MiB long with nothing on disk, so one tree gives an empty map under one basis
    // and a full one under the other.
    AddFile(*root, "sparse.img", 1 << 20, 0, file_flags::kSparse);
    PublishTree(app, root);
    app.sizeBasis = SizeBasis::OnDisk;
    Draw();
    EXPECT_TRUE(ui.HasText("Nothing to draw: the files here take 0 B."));
    // Changing the basis alone, without publishing the tree again, must replace the message with
    // the file's tile and label.
    app.sizeBasis = SizeBasis::Apparent;
    Draw();
    EXPECT_FALSE(ui.HasText("Nothing to draw"));
    EXPECT_TRUE(ui.HasText("sparse.img"));
}

} // namespace
