#include <random>
#include <string>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "tests/support/headless_ui.h"
#include "tests/views/view_fixture.h"
#include "views/folder_map.h"

namespace {

struct Rgba {
    unsigned r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

Rgba Channels(ImU32 color)
{
    return {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF, color >> 24};
}

void PrintTo(const Rgba& c, std::ostream* out)
{
    *out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

struct Rect {
    float x, y, w, h;
};

void ExpectRect(const FolderNode& folder, Rect expected)
{
    SCOPED_TRACE(folder.name);
    EXPECT_FLOAT_EQ(folder.mapX, expected.x);
    EXPECT_FLOAT_EQ(folder.mapY, expected.y);
    EXPECT_FLOAT_EQ(folder.mapWidth, expected.w);
    EXPECT_FLOAT_EQ(folder.mapHeight, expected.h);
}

TEST(ExtensionColorTest, TableRowsUseTheirChannelsAndBrightenWhenHovered)
{
    EXPECT_EQ(ExtensionColorTable.size(), 27u);
    EXPECT_EQ(Channels(ExtensionColor(".mp4", false)), (Rgba{50, 200, 90, 180}));
    EXPECT_EQ(Channels(ExtensionColor(".mp4", true)), (Rgba{110, 255, 150, 220}));
    EXPECT_EQ(Channels(ExtensionColor(".bak", true)), (Rgba{160, 160, 160, 220}));
    EXPECT_EQ(ExtensionColor(".jpg", false), ExtensionColor(".jpeg", false));
    EXPECT_EQ(Channels(ExtensionColor(".jpg", true)), (Rgba{255, 220, 100, 220}));
}

TEST(ExtensionColorTest, UnlistedExtensionsAreHashed)
{
    EXPECT_EQ(Channels(ExtensionColor(".iso", false)), (Rgba{90, 146, 162, 180}));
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

// A root of 100 bytes: a (50) and b (30) in subfolders, 20 in its own files.
std::shared_ptr<FolderNode> TwoChildTree()
{
    return BuildFolderTree({"/", 20, {{"a", 50}, {"b", 30}}});
}

TEST(LayoutFolderMapTest, WideAreaPutsSubfoldersSideBySideLargestFirst)
{
    auto root = TwoChildTree();
    LayoutFolderMap(*root, 10.0f, 20.0f, 600.0f, 400.0f);
    ExpectRect(*ChildNamed(*root, "a"), {10, 20, 300, 400});
    ExpectRect(*ChildNamed(*root, "b"), {310, 20, 180, 400});
    // The root's own files leave the strip from 490 to 610 empty.
}

TEST(LayoutFolderMapTest, TallAreaStacksSubfolders)
{
    auto root = TwoChildTree();
    LayoutFolderMap(*root, 0.0f, 0.0f, 400.0f, 600.0f);
    ExpectRect(*ChildNamed(*root, "a"), {0, 0, 400, 300});
    ExpectRect(*ChildNamed(*root, "b"), {0, 300, 400, 180});
}

TEST(LayoutFolderMapTest, OrderComesFromSizesNotFromChildren)
{
    auto root = BuildFolderTree({"/", 0, {{"small", 10}, {"big", 90}}});
    LayoutFolderMap(*root, 0.0f, 0.0f, 100.0f, 50.0f);
    ExpectRect(*ChildNamed(*root, "big"), {0, 0, 90, 50});
    ExpectRect(*ChildNamed(*root, "small"), {90, 0, 10, 50});
    EXPECT_EQ(root->children[0]->name, "small");  // the tree's own order is kept
}

TEST(LayoutFolderMapTest, EmptySubfolderGetsNoRectangleAndLeavesNoGap)
{
    auto root = BuildFolderTree({"/", 0, {{"a", 60}, {"empty", 0}, {"b", 40}}});
    FolderNode* empty = ChildNamed(*root, "empty");
    LayoutFolderMap(*root, 0.0f, 0.0f, 600.0f, 400.0f);
    ExpectRect(*ChildNamed(*root, "a"), {0, 0, 360, 400});
    ExpectRect(*ChildNamed(*root, "b"), {360, 0, 240, 400});
    ExpectRect(*empty, {0, 0, 0, 0});
}

TEST(LayoutFolderMapTest, TinySubfolderStillGetsAThousandthOfTheLength)
{
    auto root = BuildFolderTree({"/", 0, {{"huge", 9'999'999}, {"tiny", 1}}});
    LayoutFolderMap(*root, 0.0f, 0.0f, 600.0f, 400.0f);
    const FolderNode& tiny = *ChildNamed(*root, "tiny");
    EXPECT_FLOAT_EQ(tiny.mapWidth, 0.6f);
    EXPECT_FLOAT_EQ(tiny.mapHeight, 400.0f);
}

TEST(LayoutFolderMapTest, NestsOnePixelInsideAndOnlyIntoRectanglesAboveFourPixels)
{
    // Shares chosen so that every length is exact in a 1024-pixel row.
    auto root = BuildFolderTree({"/", 0,
                                 {{"a", 0, {{"a1", 9600}, {"a2", 3200}}},  // half
                                  {"rest", 12575},
                                  {"five", 0, {{"f1", 125}}},  // 5 px across
                                  {"four", 0, {{"g1", 100}}}}});  // 4 px: too thin to enter
    ASSERT_EQ(root->totalBytes, 25600u);
    LayoutFolderMap(*root, 0.0f, 0.0f, 1024.0f, 100.0f);
    const FolderNode& a = *ChildNamed(*root, "a");
    ExpectRect(a, {0, 0, 512, 100});
    // 510 x 98 inside: width >= height, so side by side again.
    ExpectRect(*ChildNamed(a, "a1"), {1, 1, 382.5f, 98});
    ExpectRect(*ChildNamed(a, "a2"), {383.5f, 1, 127.5f, 98});
    const FolderNode& five = *ChildNamed(*root, "five");
    ASSERT_FLOAT_EQ(five.mapWidth, 5.0f);
    // 3 x 98 inside: stacked.
    ExpectRect(*five.children[0], {five.mapX + 1, 1, 3, 98});
    const FolderNode& four = *ChildNamed(*root, "four");
    ASSERT_FLOAT_EQ(four.mapWidth, 4.0f);
    ExpectRect(*four.children[0], {0, 0, 0, 0});
}

TEST(LayoutFolderMapTest, FolderWithoutSubfoldersOrBytesWritesNothing)
{
    auto leaf = BuildFolderTree({"/", 100});
    LayoutFolderMap(*leaf, 0.0f, 0.0f, 600.0f, 400.0f);
    ExpectRect(*leaf, {0, 0, 0, 0});
    auto empty = BuildFolderTree({"/", 0, {{"a", 0}}});
    LayoutFolderMap(*empty, 0.0f, 0.0f, 600.0f, 400.0f);
    ExpectRect(*empty->children[0], {0, 0, 0, 0});
}

TEST(FindFolderAtTest, FindsTheDeepestFolderAndNullOutside)
{
    auto root = BuildFolderTree({"/", 0, {{"a", 0, {{"a1", 60}, {"a2", 40}}}, {"b", 60}}});
    LayoutFolderMap(*root, 0.0f, 0.0f, 400.0f, 200.0f);
    // a is (0, 0, 250, 200); inside it (1, 1, 248, 198) is split side by side
    // at x 149.8; b is (250, 0, 150, 200).
    EXPECT_EQ(FindFolderAt(*root, ImVec2(50, 50)), ChildNamed(*ChildNamed(*root, "a"), "a1"));
    EXPECT_EQ(FindFolderAt(*root, ImVec2(180, 50)), ChildNamed(*ChildNamed(*root, "a"), "a2"));
    // On a's one-pixel border, outside both of its subfolders: a itself.
    EXPECT_EQ(FindFolderAt(*root, ImVec2(0.5f, 50)), ChildNamed(*root, "a"));
    EXPECT_EQ(FindFolderAt(*root, ImVec2(300, 50)), ChildNamed(*root, "b"));
    EXPECT_EQ(FindFolderAt(*root, ImVec2(401, 50)), nullptr);
    EXPECT_EQ(FindFolderAt(*root, ImVec2(-1, 50)), nullptr);
}

TEST(FindFolderAtTest, SharedEdgeGoesToTheFirstInChildrenOrder)
{
    // "late" is larger, so it is laid out first (on the left), but "early"
    // comes first in the tree's own order.
    auto root = BuildFolderTree({"/", 0, {{"early", 25}, {"late", 75}}});
    LayoutFolderMap(*root, 0.0f, 0.0f, 100.0f, 50.0f);
    ASSERT_EQ(ChildNamed(*root, "late")->mapWidth, 75.0f);
    EXPECT_EQ(FindFolderAt(*root, ImVec2(75, 10)), ChildNamed(*root, "early"));
    EXPECT_EQ(FindFolderAt(*root, ImVec2(74.5f, 10)), ChildNamed(*root, "late"));
}

TEST(FindFolderAtTest, FoldersTheLayoutNoLongerReachesAreNotFound)
{
    auto root = BuildFolderTree({"/", 0, {{"outer", 0, {{"inner", 100}}}, {"other", 50}}});
    FolderNode& outer = *ChildNamed(*root, "outer");
    FolderNode& inner = *ChildNamed(outer, "inner");
    LayoutFolderMap(*root, 0.0f, 0.0f, 600.0f, 400.0f);
    ASSERT_TRUE(MapRectContains(inner, ImVec2(100, 2)));
    ASSERT_EQ(FindFolderAt(*root, ImVec2(100, 2)), &inner);

    // Now only 4 pixels high: outer is too thin to be entered, but inner
    // still holds its old, larger rectangle.
    LayoutFolderMap(*root, 0.0f, 0.0f, 600.0f, 4.0f);
    ASSERT_TRUE(MapRectContains(inner, ImVec2(100, 2)));
    EXPECT_EQ(FindFolderAt(*root, ImVec2(100, 2)), &outer);
    EXPECT_EQ(FindFolderAt(*root, ImVec2(100, 200)), nullptr);
}

TEST(FindFolderAtTest, EmptyFolderIsNeverHit)
{
    auto root = BuildFolderTree({"/", 0, {{"empty", 0}, {"full", 10}}});
    LayoutFolderMap(*root, 100.0f, 100.0f, 50.0f, 50.0f);
    // The empty folder keeps the zeros it was created with.
    EXPECT_EQ(FindFolderAt(*root, ImVec2(0, 0)), nullptr);
    EXPECT_EQ(FindFolderAt(*root, ImVec2(120, 120)), ChildNamed(*root, "full"));
}

TEST(MapLabelTest, NamesAreCutAfterTwentyBytes)
{
    EXPECT_EQ(MapNameLabel("abcdefghijklmnopqrst"), "abcdefghijklmnopqrst");
    EXPECT_EQ(MapNameLabel("abcdefghijklmnopqrstu"), "abcdefghijklmnopqr..");
    EXPECT_EQ(MapNameLabel(""), "");
}

TEST(MapLabelTest, LabelsNeedMoreThanSixtyByTwentyAndSizeMoreThanThirtySix)
{
    struct Case {
        float w, h;
        bool name, size;
    };
    const Case cases[] = {
        {60, 100, false, false}, {61, 20, false, false}, {61, 21, true, false},
        {61, 36, true, false},   {61, 37, true, true},   {500, 500, true, true},
    };
    for (const Case& c : cases) {
        const MapLabelFit fit = MapLabelsFit(c.w, c.h);
        EXPECT_EQ(fit.name, c.name) << c.w << "x" << c.h;
        EXPECT_EQ(fit.size, c.size) << c.w << "x" << c.h;
    }
}

TEST(MapLabelTest, SizeLineAndTooltip)
{
    auto root = BuildFolderTree({"/", 0, {{"plain", 2048, {}, "", 3}, {"movies", 3ull << 30, {}, ".mkv", 2}}});
    EXPECT_EQ(MapSizeLabel(*ChildNamed(*root, "plain")), "2 KB");
    EXPECT_EQ(MapSizeLabel(*ChildNamed(*root, "movies")), "3.00 GB  .mkv");
    EXPECT_EQ(MapTooltip(*ChildNamed(*root, "plain")), "plain\n2 KB (3 files)\nDominant: --");
    EXPECT_EQ(MapTooltip(*ChildNamed(*root, "movies")), "movies\n3.00 GB (2 files)\nDominant: .mkv");
}

TEST(LegendEntriesTest, KeepsTheEightLargestLargestFirst)
{
    std::vector<std::pair<std::string, std::uint64_t>> bytes;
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

// Drawing: what DrawFolderMapLevel puts into a window's draw list.
class FolderMapDrawTest : public testing::Test {
protected:
    void Draw(FolderNode& root, ImVec2 mouse)
    {
        ui.Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 800));
            ImGui::Begin("##map", nullptr, ImGuiWindowFlags_NoDecoration);
            DrawFolderMapLevel(root, mouse);
            ImGui::End();
        });
    }
    bool HasColorIn(ImU32 color, ImVec2 min, ImVec2 max) const { return DrawnColorIn(ui, color, min, max); }

    HeadlessUi ui;
};

TEST_F(FolderMapDrawTest, LabelsFillsAndHoverFollowTheRules)
{
    auto root = BuildFolderTree({"/", 0,
                                 {{"Videos and more videos!", 600, {}, ".mp4"},
                                  {"plain", 300, {}, ""},
                                  {"tiny", 100, {}, ".iso"}}});
    LayoutFolderMap(*root, 100.0f, 100.0f, 1000.0f, 30.0f);  // 30 high: names, no size line
    Draw(*root, ImVec2(-100, -100));
    const auto name = ui.FindText("Videos and more vi..");
    ASSERT_TRUE(name.has_value());
    EXPECT_FLOAT_EQ(name->min.x, 104.0f);
    EXPECT_EQ(name->color, kMapNameColor);
    EXPECT_TRUE(ui.HasText("plain"));
    EXPECT_FALSE(ui.HasText("KB"));
    EXPECT_FALSE(ui.HasText("B  .mp4"));
    EXPECT_TRUE(HasColorIn(ExtensionColor(".mp4", false), ImVec2(100, 100), ImVec2(700, 130)));
    EXPECT_TRUE(HasColorIn(kMapPlainFill, ImVec2(700, 100), ImVec2(1000, 130)));
    EXPECT_TRUE(HasColorIn(kMapOutline, ImVec2(100, 100), ImVec2(1100, 130)));

    LayoutFolderMap(*root, 100.0f, 100.0f, 1000.0f, 100.0f);
    Draw(*root, ImVec2(800, 150));  // over "plain"
    const auto size = ui.FindText("600 B  .mp4");
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->color, kMapSizeColor);
    EXPECT_TRUE(ui.HasText("300 B"));
    EXPECT_TRUE(HasColorIn(kMapPlainFillHovered, ImVec2(700, 100), ImVec2(1000, 200)));
    EXPECT_FALSE(HasColorIn(kMapPlainFill, ImVec2(700, 100), ImVec2(1000, 200)));
}

TEST_F(FolderMapDrawTest, NoGhostsAfterThePanelShrinks)
{
    auto root = BuildFolderTree({"/", 0, {{"outer", 0, {{"innerfolder", 100}}}, {"other", 50}}});
    LayoutFolderMap(*root, 0.0f, 0.0f, 1000.0f, 600.0f);
    Draw(*root, ImVec2(-100, -100));
    ASSERT_TRUE(ui.HasText("innerfolder"));
    // Four pixels high: outer is drawn, but the layout did not enter it, so
    // its subfolder must not be drawn from its old rectangle.
    LayoutFolderMap(*root, 0.0f, 0.0f, 1000.0f, 4.0f);
    Draw(*root, ImVec2(-100, -100));
    EXPECT_FALSE(ui.HasText("innerfolder"));
    EXPECT_FALSE(HasColorIn(kMapPlainFill, ImVec2(0, 10), ImVec2(1000, 600)));
}

} // namespace

namespace {

// A random tree with wide and deep folders, empty ones among them.
FolderShape RandomFolder(std::mt19937& random, int depth, const std::string& name)
{
    FolderShape shape(name, random() % 4 == 0 ? 0 : random() % 100'000, {}, random() % 3 == 0 ? "" : ".e" + std::to_string(random() % 12));
    const int subfolders = depth >= 4 ? 0 : static_cast<int>(random() % (depth == 1 ? 40 : 6));
    for (int i = 0; i < subfolders; ++i) {
        shape.children.push_back(RandomFolder(random, depth + 1, name + "_" + std::to_string(i)));
    }
    return shape;
}

TEST_F(FolderMapDrawTest, PanelDrawsExactlyWhatLayoutThenDrawingGive)
{
    std::mt19937 random(42);
    AppState app;
    PublishTree(app, BuildFolderTree(RandomFolder(random, 0, "r")));
    ASSERT_GT(app.session.Results()->root->totalBytes, 0u);
    const ImVec2 mouse(300, 300);
    ui.MoveMouse(mouse);
    // Returns the vertices the map itself added to the window's draw list.
    auto mapVertices = [&](bool panel, ImVec2 size) {
        std::vector<ImDrawVert> vertices;
        ui.Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 800));
            ImGui::Begin("##map", nullptr, ImGuiWindowFlags_NoDecoration);
            ImDrawList* list = ImGui::GetWindowDrawList();
            const int begin = list->VtxBuffer.Size;
            if (panel) {
                DrawFolderMap(app, size.x + 20.0f, size.y + 130.0f);
            } else {
                // The panel's heading and way, then the two passes on their own.
                ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1.0f), "FOLDER MAP");
                ImGui::SameLine(0.0f, 16.0f);
                DrawMapBreadcrumb({app.session.Results()->root.get()});
                ImGui::Spacing();
                const ImVec2 origin = ImGui::GetCursorScreenPos();
                LayoutFolderMap(*app.session.Results()->root, origin.x, origin.y, size.x, size.y);
                DrawFolderMapLevel(*app.session.Results()->root, mouse);
            }
            vertices.assign(list->VtxBuffer.Data + begin, list->VtxBuffer.Data + list->VtxBuffer.Size);
            ImGui::End();
        });
        return vertices;
    };
    // A large layout first, so the smaller one below has stale rectangles
    // to ignore.
    mapVertices(false, ImVec2(1100, 700));
    const auto panel = mapVertices(true, ImVec2(500, 300));
    const auto separate = mapVertices(false, ImVec2(500, 300));
    ASSERT_GT(separate.size(), 1000u);
    ASSERT_GE(panel.size(), separate.size());
    for (std::size_t i = 0; i < separate.size(); ++i) {
        ASSERT_EQ(panel[i].pos.x, separate[i].pos.x) << i;
        ASSERT_EQ(panel[i].pos.y, separate[i].pos.y) << i;
        ASSERT_EQ(panel[i].col, separate[i].col) << i;
    }
}

} // namespace
