#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "ui/imgui_compat.h"
#include "app/main_window.h"
#include "scan/directory_walk.h"
#include "views/app_state.h"
#include "tests/support/temp_tree.h"
#include "tests/views/view_fixture.h"
#include "views/folders_tab.h"

namespace {

constexpr float kWidth = 1200.0f;
constexpr float kHeight = 1000.0f;  // room for twenty subfolders without scrolling
constexpr float kTreeRight = kWidth * 0.5f;

TEST(FoldersPureTest, SubfolderShareOfTheSelectedFolder)
{
    EXPECT_FLOAT_EQ(SubfolderShare(10, 10), 1.0f);
    EXPECT_FLOAT_EQ(SubfolderShare(1, 4), 0.25f);
    EXPECT_EQ(SubfolderShare(0, 10), 0.0f);
    EXPECT_EQ(SubfolderShare(0, 0), 0.0f);
}

TEST(FoldersPureTest, SubfoldersBySizeSortsACopyAndKeepsTheLargest)
{
    auto root = BuildFolderTree({"/", 0, {{"b", 20}, {"a", 30}, {"c", 10}}});
    const auto all = SubfoldersBySize(*root);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->name, "a");
    EXPECT_EQ(all[1]->name, "b");
    EXPECT_EQ(all[2]->name, "c");
    const auto two = SubfoldersBySize(*root, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0]->name, "a");
    EXPECT_EQ(two[1]->name, "b");
    EXPECT_EQ(root->children[0]->name, "b");
}

TEST(FoldersPureTest, SelectionBelongsOnlyToItsOwnTree)
{
    auto tree = BuildFolderTree({"/", 0, {{"a", 0, {{"deep", 5}}}}});
    auto other = BuildFolderTree({"/", 0, {{"a", 0, {{"deep", 5}}}}});
    FolderNode* deep = ChildNamed(*ChildNamed(*tree, "a"), "deep");
    EXPECT_TRUE(SelectionBelongsTo(deep, tree.get()));
    EXPECT_TRUE(SelectionBelongsTo(tree.get(), tree.get()));
    EXPECT_FALSE(SelectionBelongsTo(deep, other.get()));
    EXPECT_FALSE(SelectionBelongsTo(nullptr, tree.get()));
    EXPECT_FALSE(SelectionBelongsTo(deep, nullptr));
}

class FoldersTabTest : public testing::Test {
protected:
    FoldersTabTest() { app.activeTab = 1; }

    void Draw() { ui.Frame([&] { DrawMainWindowFrame(app, tools, kWidth, kHeight); }); }
    std::optional<TextHit> InTree(const std::string& text) const { return FindTextBetween(ui, text, 0, kTreeRight); }
    std::optional<TextHit> InDetails(const std::string& text) const
    {
        return FindTextBetween(ui, text, kTreeRight, kWidth);
    }
    void ClickAt(ImVec2 point) { ui.Click(point, [&] { DrawMainWindowFrame(app, tools, kWidth, kHeight); }); }
    // The middle of a tree node's arrow, which sits just left of its label.
    static ImVec2 ArrowOf(const TextHit& label)
    {
        const float arrowWidth = ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.x * 2.0f;
        return ImVec2(label.min.x - arrowWidth * 0.5f, label.Center().y);
    }
    void PublishSample()
    {
        PublishTree(app, BuildFolderTree({"/data", 0,
                                          {{"small", 10},
                                           {"big", 0, {{"bigchild1", 600}, {"bigchild2", 400}}},
                                           {"mid", 0, {{"midchild", 100}}}}}));
    }

    HeadlessUi ui{ImVec2(kWidth, kHeight)};
    AppState app;
    ToolTabs tools;
    RecordingFileManager fileManager;
};

TEST_F(FoldersTabTest, HintUntilAScanHasPublished)
{
    Draw();
    const auto hint = ui.FindText("Start a scan from the Overview tab first.");
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->color, Packed(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
    EXPECT_FALSE(ui.HasText("FOLDER TREE"));

    // Empty files are still a scan's findings.
    PublishTree(app, BuildFolderTree({"/data", 0, {{"empty", 0}}}));
    Draw();
    EXPECT_FALSE(ui.HasText("Start a scan from the Overview tab first."));
    EXPECT_TRUE(InTree("FOLDER TREE"));
    EXPECT_TRUE(InTree("empty"));

    // A running scan puts the tree off limits even if one is there.
    PublishSample();
    app.session.SimulateScanning(true);
    Draw();
    EXPECT_TRUE(ui.HasText("Start a scan from the Overview tab first."));
    EXPECT_FALSE(ui.HasText("big"));
    app.session.SimulateScanning(false);
}

TEST_F(FoldersTabTest, AScanThatFoundOnlyEmptyFilesIsShownAsAScan)
{
    TempTree tree;
    tree.File("logs/today.log", 0);
    tree.File("photos/holiday.jpg", 0);
    app.session.WalkHere(tree.RootString());
    ASSERT_EQ(app.session.Results()->root->totalBytes, 0u);
    Draw();
    EXPECT_FALSE(ui.HasText("Start a scan from the Overview tab first."));
    EXPECT_TRUE(InTree("logs"));
    EXPECT_TRUE(InTree("photos"));

    app.activeTab = 0;
    Draw();
    EXPECT_TRUE(ui.HasText("CATEGORY BREAKDOWN"));
    EXPECT_FALSE(ui.HasText("Run a scan to see the folder map."));
    EXPECT_TRUE(ui.HasText("Nothing to draw: the files here take 0 B."));
}

// A name with a line break or an escape sequence shows escaped in the tree
// row, the details and the subfolder list, never as lines of its own.
TEST_F(FoldersTabTest, NamesWithControlCharactersAreShownEscaped)
{
    PublishTree(app, BuildFolderTree({"/data", 0, {{"two\nlines", 0, {{"\x1b[2Jwiped", 40}}}}}));
    CurrentView(app).selectedFolder = ChildNamed(*app.session.Results()->root, "two\nlines");
    Draw();
    EXPECT_TRUE(InTree("two\\nlines"));
    EXPECT_TRUE(InDetails("Path:        /data/two\\nlines"));
    EXPECT_TRUE(InDetails("\\x1b[2Jwiped"));
    for (const DrawnLine& line : ui.Lines()) {
        EXPECT_EQ(line.text.find_first_of("\n\x1b"), std::string::npos) << line.text;
        EXPECT_FALSE(line.text.starts_with("lines")) << line.text;
    }
}

TEST_F(FoldersTabTest, TreeListsTheRootsSubfoldersLargestFirstWithSizes)
{
    PublishSample();
    Draw();
    ASSERT_TRUE(InTree("FOLDER TREE"));
    const auto big = InTree("big");
    const auto mid = InTree("mid");
    const auto small = InTree("small");
    ASSERT_TRUE(big && mid && small);
    EXPECT_LT(big->min.y, mid->min.y);
    EXPECT_LT(mid->min.y, small->min.y);
    EXPECT_FALSE(InTree("/data"));       // the root has no node
    EXPECT_FALSE(InTree("bigchild1"));   // closed at first
    const auto bigSize = InTree("1000 B");
    ASSERT_TRUE(bigSize.has_value());
    EXPECT_EQ(bigSize->min.y, big->min.y);
    EXPECT_GT(bigSize->min.x, kTreeRight - 8.0f - 80.0f - 20.0f);
    EXPECT_EQ(bigSize->color, Packed(ImVec4(0.6f, 0.8f, 0.6f, 1.0f)));
    EXPECT_TRUE(InDetails("Select a folder from the tree to see details."));
}

TEST_F(FoldersTabTest, ALinkToAFolderIsMarkedAfterItsSize)
{
    auto tree = BuildFolderTree({"/", 0, {{"lib", 0}, {"usr", 500}}});
    tree->children[0]->isLink = true;
    PublishTree(app, tree);
    Draw();
    const auto lib = InTree("lib");
    const auto usr = InTree("usr");
    const auto mark = InTree("link");
    ASSERT_TRUE(lib && usr && mark);
    EXPECT_EQ(mark->min.y, lib->min.y);
    EXPECT_EQ(mark->color, Packed(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
    // Right after the size, and still inside the tree panel.
    const auto sizeAndMark = InTree("0 B link");
    ASSERT_TRUE(sizeAndMark.has_value());
    EXPECT_EQ(sizeAndMark->min.y, lib->min.y);
    EXPECT_LE(mark->max.x, kTreeRight);
    EXPECT_FALSE(InTree("500 B link"));
}

TEST_F(FoldersTabTest, ClickOnANameSelectsWithoutOpening)
{
    PublishSample();
    Draw();
    ClickAt(InTree("big")->Center());
    ASSERT_NE(CurrentView(app).selectedFolder, nullptr);
    EXPECT_EQ(CurrentView(app).selectedFolder->name, "big");
    Draw();
    EXPECT_FALSE(InTree("bigchild1"));
    EXPECT_TRUE(InDetails("FOLDER DETAILS"));
    EXPECT_TRUE(InDetails("Path:        /data/big"));
    EXPECT_TRUE(InDetails("Size:        1000 B"));
    EXPECT_TRUE(InDetails("Files:       2"));
    EXPECT_TRUE(InDetails("Subfolders:  2"));
    const auto first = InDetails("bigchild1");
    const auto second = InDetails("bigchild2");
    ASSERT_TRUE(first && second);
    EXPECT_LT(first->min.y, second->min.y);
    EXPECT_TRUE(InDetails("600 B"));
}

TEST_F(FoldersTabTest, ClickOnTheArrowOpensAndSelects)
{
    PublishSample();
    Draw();
    ClickAt(ArrowOf(*InTree("mid")));
    ASSERT_NE(CurrentView(app).selectedFolder, nullptr);
    EXPECT_EQ(CurrentView(app).selectedFolder->name, "mid");
    Draw();
    const auto child = InTree("midchild");
    ASSERT_TRUE(child.has_value());
    EXPECT_GT(child->min.x, InTree("mid")->min.x);  // indented under its parent
    EXPECT_LT(child->min.y, InTree("small")->min.y);

    ClickAt(ArrowOf(*InTree("mid")));
    Draw();
    EXPECT_FALSE(InTree("midchild"));
}

TEST_F(FoldersTabTest, OnlyFoldersWithSubfoldersHaveAnArrow)
{
    PublishSample();
    ui.MoveMouse(ImVec2(-100, -100));
    Draw();
    const ImU32 text = Packed(ImGui::GetStyle().Colors[ImGuiCol_Text]);
    auto arrowDrawn = [&](const char* name) {
        const TextHit label = *InTree(name);
        const ImVec2 centre = ArrowOf(label);
        return DrawnColorIn(ui, text, ImVec2(centre.x - 5, label.min.y), ImVec2(centre.x + 5, label.max.y));
    };
    EXPECT_TRUE(arrowDrawn("big"));
    EXPECT_FALSE(arrowDrawn("small"));
    // A click where a leaf's arrow would be only selects it.
    ClickAt(ArrowOf(*InTree("small")));
    EXPECT_EQ(CurrentView(app).selectedFolder->name, "small");
}

TEST_F(FoldersTabTest, DetailsOfAFolderWithoutSubfoldersAndTheExplorerButton)
{
    PublishSample();
    Draw();
    ClickAt(InTree("small")->Center());
    Draw();
    EXPECT_TRUE(InDetails("Subfolders:  0"));
    const auto list = InDetails("LARGEST SUBFOLDERS");
    const auto button = InDetails("Open in Explorer");
    ASSERT_TRUE(list && button);
    EXPECT_LT(list->min.y, button->min.y);
    EXPECT_TRUE(fileManager.calls.empty());
    ClickAt(button->Center());
    ASSERT_EQ(fileManager.calls.size(), 1u);
    EXPECT_EQ(fileManager.calls[0], (RecordingFileManager::Call{FileManagerRequest::OpenFolder, "/data/small"}));
}

TEST_F(FoldersTabTest, DetailsListTheTwentyLargestSubfolders)
{
    std::vector<FolderShape> subfolders;
    for (int i = 0; i < 25; ++i) {
        // Sizes out of order in the tree: 7, 14, 21, ... modulo 25, times 1000.
        const int rank = (i * 7) % 25;
        subfolders.push_back(FolderShape("sub" + std::to_string(100 + rank), (rank + 1) * 1000ull));
    }
    PublishTree(app, BuildFolderTree({"/data", 0, {{"many", 0, subfolders}}}));
    Draw();
    ClickAt(InTree("many")->Center());
    Draw();
    EXPECT_TRUE(InDetails("Subfolders:  25"));
    float previousTop = 0.0f;
    for (int rank = 24; rank >= 5; --rank) {
        const auto row = InDetails("sub" + std::to_string(100 + rank));
        ASSERT_TRUE(row.has_value()) << rank;
        EXPECT_GT(row->min.y, previousTop) << rank;
        previousTop = row->min.y;
    }
    for (int rank = 4; rank >= 0; --rank) {
        EXPECT_FALSE(InDetails("sub" + std::to_string(100 + rank))) << rank;
    }
}

TEST_F(FoldersTabTest, NewScanClearsTheDetails)
{
    PublishSample();
    Draw();
    ClickAt(InTree("big")->Center());
    Draw();
    ASSERT_TRUE(InDetails("FOLDER DETAILS"));

    app.session.Reset();
    PublishSample();
    Draw();
    EXPECT_TRUE(InDetails("Select a folder from the tree to see details."));
    EXPECT_FALSE(InDetails("FOLDER DETAILS"));
}

TEST_F(FoldersTabTest, SelectionFromAnotherTreeIsNeverShown)
{
    PublishSample();
    Draw();
    ClickAt(InTree("big")->Center());
    // The old tree stays alive here, but a different one is published.
    const std::shared_ptr<FolderNode> old = app.session.Results()->root;
    PublishSample();
    Draw();
    EXPECT_EQ(CurrentView(app).selectedFolder, nullptr);
    EXPECT_TRUE(InDetails("Select a folder from the tree to see details."));
}

} // namespace

namespace {

// The tree panel's scroll range in the current context.
ImVec2 TreeScroll()
{
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(window->Name).find("##tree") != std::string_view::npos) {
            return ImVec2(window->Scroll.y, window->ScrollMax.y);
        }
    }
    return ImVec2(-1, -1);
}

// The rows of the tree panel that a frame drew: name to screen position.
std::map<std::string, float> TreeRowsDrawn(const HeadlessUi& ui)
{
    std::map<std::string, float> rows;
    for (const DrawnLine& line : ui.Lines()) {
        if (!line.charLeft.empty() && line.charLeft[0] < kTreeRight && line.text.rfind("row", 0) == 0) {
            rows[line.text.substr(0, line.text.find(' '))] = line.top;
        }
    }
    return rows;
}

// Rows far out of sight are skipped in runs; the panel must scroll and
// place every row exactly as if each had been drawn.
TEST(FolderTreeScrollTest, SkippedRowsTakeTheirExactRoom)
{
    std::vector<FolderShape> rows;
    for (int i = 0; i < 300; ++i) {
        rows.push_back(FolderShape("row" + std::to_string(1000 + i), 10'000ull - i));
    }
    // Out of sight in the middle: a name shown escaped, and an open folder.
    rows.push_back(FolderShape("rowtwo\nlines", 10'000ull - 150));
    rows.push_back(FolderShape("rowopen", 10'000ull - 151, {{"rowinside1", 2}, {"rowinside2", 1}}));
    AppState app;
    PublishTree(app, BuildFolderTree({"/data", 0, rows}));
    const FolderNode& root = *app.session.Results()->root;

    auto host = [](const std::function<void()>& body) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, 800));
        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
    };
    // The tab itself, and the same panel drawing every row one by one.
    const std::function<void()> tab = [&] { host([&] { DrawFoldersTab(app, kWidth, 742.0f); }); };
    FolderNode* selection = nullptr;
    const std::function<void()> plain = [&] {
        host([&] {
            compat::BeginChild("##tree", ImVec2(kWidth * 0.5f - 8.0f, 742.0f - 8.0f), ImGuiChildFlags_Borders, 0);
            ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1.0f), "FOLDER TREE");
            ImGui::Spacing();
            for (FolderNode* sub : SubfoldersBySize(root)) {
                DrawFolderTreeNode(*sub, selection);
            }
            ImGui::EndChild();
        });
    };

    HeadlessUi tabUi;
    HeadlessUi plainUi;
    const std::pair<HeadlessUi*, const std::function<void()>*> both[] = {{&tabUi, &tab}, {&plainUi, &plain}};
    for (auto [ui, draw] : both) {
        ui->MoveMouse(ImVec2(-100, -100));
        ui->Frame(*draw);
        // Open "rowopen" as a click on its arrow would.
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::string_view(window->Name).find("##tree") != std::string_view::npos) {
                window->StateStorage.SetInt(window->GetID("rowopen"), 1);
            }
        }
        ui->Frame(*draw);
    }
    ASSERT_EQ(TreeRowsDrawn(tabUi), TreeRowsDrawn(plainUi));
    ASSERT_TRUE(TreeRowsDrawn(tabUi).count("row1000"));

    // Scrolled into the middle, past the two-line name and the open folder,
    // then to the end.
    std::vector<ImVec2> scroll[2];
    for (const float wheel : {-20.0f, -1000.0f}) {
        for (int which = 0; which < 2; ++which) {
            auto [ui, draw] = both[which];
            ui->MoveMouse(ImVec2(100, 400));
            ImGui::GetIO().MouseWheel = wheel;
            ui->Frame(*draw);
            ui->Frame(*draw);
            scroll[which].push_back(TreeScroll());
        }
        SCOPED_TRACE(wheel);
        EXPECT_EQ(TreeRowsDrawn(tabUi), TreeRowsDrawn(plainUi));
        EXPECT_EQ(scroll[0].back().x, scroll[1].back().x);
        EXPECT_EQ(scroll[0].back().y, scroll[1].back().y);
    }
    EXPECT_GT(scroll[0][0].x, 0.0f);
    EXPECT_LT(scroll[0][0].x, scroll[0][0].y);
    const auto end = TreeRowsDrawn(tabUi);
    EXPECT_TRUE(end.count("row1299"));
    EXPECT_FALSE(end.count("row1000"));
}

} // namespace
