/*
 * Checks zooming in the folder map, first through the pure functions that resolve a stored way and
 * shorten the breadcrumb line, then through frames drawn without a real window. The fixture
 * publishes a small tree, and input helpers aim at tiles or breadcrumb parts as the last frame
 * drew them, so a frame has to be drawn before anything is clicked. The tests then read
 * mapZoomPath, which holds folder names below the root, and the text of the newest frame. An empty
 * path means the scan root is shown.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/imgui_compat.h"
#include "views/app_state.h"
#include "tests/views/map_fixture.h"
#include "tests/views/view_fixture.h"
#include "views/folder_map.h"
#include "views/folders_tab.h"

namespace {

// "/" holds home/ann/{Videos/{film, clips}, Music} and usr.
std::shared_ptr<FolderNode> HomeTree()
{
    auto root = BuildFolderTree(
        {"/",
         0,
         {{"home",
           0,
           {{"ann",
             0,
             {{"Videos", 0, {{"film", 800, {}, ".mkv"}, {"clips", 200, {}, ".mp4"}}, ".mkv"},
              {"Music", 100, {}, ".mp3"}},
             ".mkv"}},
           ".mkv"},
          {"usr", 300, {}, ".so"}},
         ".mkv"});
    // These totals are set by hand and have to agree with the sizes above: 800 + 200 + 100 + 300 =
    // 1400 bytes, the sum of the leaves.
    root->extensions = ExtensionTotals::FromNamed({{".mkv", 800}, {".mp4", 200}, {".mp3", 100}, {".so", 300}}, ".mkv");
    return root;
}

TEST(MapZoomPureTest, AWayIsResolvedAsFarAsItsFoldersStillExist)
{
    auto root = HomeTree();
    struct Case {
        std::vector<std::string> path;
        std::vector<std::string> resolved;  // names below the root
    };
    const Case cases[] = {
        {{}, {}},
        {{"home", "ann", "Videos"}, {"home", "ann", "Videos"}},
        {{"home", "gone", "Videos"}, {"home"}},
        {{"usr", "lib"}, {"usr"}},
        {{"ann"}, {}},  // names are looked up level by level, not anywhere
    };
    for (const Case& c : cases) {
        const auto way = ResolveMapZoom(*root, c.path);
        // The way holds the root besides the resolved names, hence the + 1. This has to be an
        // ASSERT, since the loop below reads way[i + 1].
        ASSERT_EQ(way.size(), c.resolved.size() + 1) << testing::PrintToString(c.path);
        EXPECT_EQ(way.front(), root.get());
        for (std::size_t i = 0; i < c.resolved.size(); ++i) {
            EXPECT_EQ(way[i + 1]->name, c.resolved[i]);
        }
        if (!way.empty()) {
            // The way back: the last folder reached must give the same names, which for {"home",
            // "gone", "Videos"} is just {"home"}.
            EXPECT_EQ(MapZoomPathTo(*root, *way.back()), c.resolved);
        }
    }
}

TEST(MapZoomPureTest, ALongWayKeepsTheRootAndTheLastPartsThatFit)
{
    // Parts 10 wide, separators 3, the elision 4: all five take 62.
    const std::vector<float> five(5, 10.0f);
    struct Case {
        float available;
        // Index of the first part drawn after the root; 1 means that nothing is elided.
        std::size_t firstShown;
    };
    const Case cases[] = {
        {62.0f, 1},  // all fit
        {61.0f, 2},  // "/ > ... > 2 > 3 > 4" takes 56
        {55.0f, 3},
        {30.0f, 4},  // only the last part after the elision
        {5.0f, 4},   // the last part is shown even when nothing fits
    };
    for (const Case& c : cases) {
        // The root, the elision and their separators take 10 + 3 + 4 + 3 = 20. Starting at part 3
        // adds 10 + 3 + 10, so 43 fits in 55; starting at part 4 adds 10, so 30 fits exactly in
        // 30.
        EXPECT_EQ(BreadcrumbFirstShown(five, 3.0f, 4.0f, c.available), c.firstShown) << c.available;
    }
    EXPECT_EQ(BreadcrumbFirstShown({10.0f, 10.0f}, 3.0f, 4.0f, 5.0f), 1u);  // two parts are never elided
}

class MapZoomTest : public testing::Test {
protected:
    MapZoomTest() { PublishTree(app, HomeTree()); }

    // Walks down from the published root one name at a time; an empty list gives the root itself.
    // Each name must exist at its level, because the result is dereferenced at once.
    FolderNode& Folder(const std::vector<std::string>& names)
    {
        FolderNode* node = app.session.Results()->root.get();
        for (const std::string& name : names) {
            node = ChildNamed(*node, name);
        }
        return *node;
    }

    // Where the last frame drew the folder (or its file), in its middle.
    ImVec2 Center(const FolderNode& folder, std::string_view file = {})
    {
        const auto center = TileCenterOnScreen(app, folder, file);
        EXPECT_TRUE(center.has_value()) << folder.path << " " << file;
        // A missing tile is recorded as a failure above, and the test goes on with a point outside
        // the window instead of reading an empty optional.
        return center.value_or(ImVec2(-1.0f, -1.0f));
    }

    // The map panel as the Overview's right panel draws it, with a map area
    // of 1000 by 600.
    void DrawMap()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 800));
        ImGui::Begin("##right", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawFolderMap(app, 1020.0f, 730.0f);
        ImGui::End();
    }

    void Frame() { ui.Frame([&] { DrawMap(); }); }

    // The screen centre of the part `name` of the breadcrumb line.
    std::optional<ImVec2> BreadcrumbPart(const std::string& line, const std::string& name)
    {
        for (const DrawnLine& drawn : ui.Lines()) {
            const std::size_t at = drawn.text.find(line);
            if (at == std::string::npos) {
                continue;
            }
            // Searching from the start of `line` skips any earlier occurrence of `name` in the
            // same drawn text. `name` has to be a part of `line`.
            const std::size_t part = drawn.text.find(name, at);
            return HitIn(drawn, part, name.size()).Center();
        }
        return std::nullopt;
    }

    // Holds the button for one frame and releases it in the next, as ImGui samples the button
    // state once per frame. The mouse must already be in place.
    void Press(int button)
    {
        ImGui::GetIO().MouseDown[button] = true;
        Frame();
        ImGui::GetIO().MouseDown[button] = false;
        Frame();
    }

    HeadlessUi ui;
    AppState app;
};

TEST_F(MapZoomTest, DoubleClickZoomsInAndTheWayLeadsBackOut)
{
    Frame();
    EXPECT_TRUE(ui.HasText("FOLDER MAP  /"));
    EXPECT_TRUE(ui.HasText("# .so"));
    // The film folder has nothing below it: its double-click shows its parent.
    ui.DoubleClick(Center(Folder({"home", "ann", "Videos", "film"})), [&] { DrawMap(); });
    // Another frame, so that the text checked below was drawn entirely after the zoom changed.
    Frame();
    EXPECT_EQ(CurrentView(app).mapZoomPath, (std::vector<std::string>{"home", "ann", "Videos"}));
    EXPECT_TRUE(ui.HasText("/ > home > ann > Videos"));
    // The legend now tells the zoomed folder's extensions.
    EXPECT_FALSE(ui.HasText("# .so"));
    EXPECT_TRUE(ui.HasText("# .mkv"));

    const auto home = BreadcrumbPart("/ > home > ann > Videos", "home");
    ASSERT_TRUE(home.has_value());
    ui.Click(*home, [&] { DrawMap(); });
    EXPECT_EQ(CurrentView(app).mapZoomPath, (std::vector<std::string>{"home"}));
    Frame();
    EXPECT_TRUE(ui.HasText("/ > home"));
    EXPECT_FALSE(ui.HasText("> ann"));

    // A right-click on the map goes out one level; at the top it stays.
    ui.MoveMouse(Center(Folder({"home", "ann"})));
    // The path is {"home"} here, so the first press empties it and the second finds nothing left
    // to remove.
    Press(ImGuiMouseButton_Right);
    EXPECT_TRUE(CurrentView(app).mapZoomPath.empty());
    Press(ImGuiMouseButton_Right);
    EXPECT_TRUE(CurrentView(app).mapZoomPath.empty());
    EXPECT_TRUE(ui.HasText("# .so"));
}

TEST_F(MapZoomTest, DoubleClickOnAFileShowsItsFolder)
{
    // Added before the first frame, so the layout has a tile for the file. Its 400 bytes also
    // count into home and the root.
    AddFile(Folder({"home", "ann"}), "notes.txt", 400, 400);
    Frame();
    ui.DoubleClick(Center(Folder({"home", "ann"}), "notes.txt"), [&] { DrawMap(); });
    Frame();
    EXPECT_EQ(CurrentView(app).mapZoomPath, (std::vector<std::string>{"home", "ann"}));
    // In its own folder's map, the file zooms nowhere: the map stays.
    ui.DoubleClick(Center(Folder({"home", "ann"}), "notes.txt"), [&] { DrawMap(); });
    Frame();
    EXPECT_EQ(CurrentView(app).mapZoomPath, (std::vector<std::string>{"home", "ann"}));
    EXPECT_TRUE(ui.HasText("notes.txt"));
}

TEST_F(MapZoomTest, BackspaceGoesOutOneLevel)
{
    CurrentView(app).mapZoomPath = {"home", "ann"};
    Frame();
    // The key is down for a single frame, which must take off exactly one name.
    compat::SetKeyDown(compat::Key::Backspace, true);
    Frame();
    compat::SetKeyDown(compat::Key::Backspace, false);
    Frame();
    EXPECT_EQ(CurrentView(app).mapZoomPath, (std::vector<std::string>{"home"}));
    EXPECT_TRUE(ui.HasText("/ > home"));
}

TEST_F(MapZoomTest, AFolderGoneFromTheTreeEndsTheZoomAtItsParent)
{
    CurrentView(app).mapZoomPath = {"home", "ann", "Videos"};
    FolderNode& ann = Folder({"home", "ann"});
    // The zoom is kept as names, not as pointers, so removing the node leaves nothing dangling;
    // the next frame resolves the path as far as ann and stores the shortened one.
    std::erase_if(ann.children, [](const auto& child) { return child->name == "Videos"; });
    Frame();
    EXPECT_EQ(CurrentView(app).mapZoomPath, (std::vector<std::string>{"home", "ann"}));
    EXPECT_TRUE(ui.HasText("/ > home > ann"));
    EXPECT_FALSE(ui.HasText("Videos"));
}

TEST_F(MapZoomTest, ANewScanStartsAtTheScanRoot)
{
    CurrentView(app).mapZoomPath = {"home", "ann"};
    app.session.Reset();
    // No frame is drawn after the reset: the old path must be gone before the map is next shown.
    EXPECT_TRUE(CurrentView(app).mapZoomPath.empty());
}

TEST_F(MapZoomTest, AClickSelectsTheFolderAndTheTreeOpensTheWayToIt)
{
    Frame();
    ui.Click(Center(Folder({"home", "ann", "Videos", "film"})), [&] { DrawMap(); });
    FolderNode& film = Folder({"home", "ann", "Videos", "film"});
    ASSERT_EQ(CurrentView(app).selectedFolder, &film);
    EXPECT_TRUE(CurrentView(app).mapZoomPath.empty());  // a single click does not zoom

    auto drawFolders = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 800));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawFoldersTab(app, 1200.0f, 700.0f);
        ImGui::End();
    };
    // From here on the folders tab is drawn instead of the map; it shares the selection through
    // `app`.
    ui.Frame(drawFolders);
    ui.Frame(drawFolders);
    EXPECT_TRUE(FindTextBetween(ui, "film", 0.0f, 600.0f).has_value());
    // clips was not selected, so seeing it beside film shows that Videos itself was opened. The x
    // range keeps the search to the left half of the window.
    EXPECT_TRUE(FindTextBetween(ui, "clips", 0.0f, 600.0f).has_value());
    EXPECT_TRUE(ui.HasText("Path:        /home/ann/Videos/film"));
    // The request to reveal the selection is used up by drawing the tab.
    EXPECT_FALSE(CurrentView(app).revealSelectionInTree);
}

} // namespace
