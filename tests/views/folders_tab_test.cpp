/*
 * Drives the Folders tab through the whole main window without a screen: a test publishes a tree,
 * draws a frame, finds text by its position, clicks or presses keys there, and draws again to read
 * the result. Positions come from the latest frame, so a Draw has to come before a lookup and
 * another after a change. The app state holds the published results, the selection and the sort,
 * which is how one step affects the next. Requests to the file manager are recorded instead of
 * being judged by what opens. A few tests at the top check plain functions with no window.
 */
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
#include "views/desktop_words.h"

namespace {

constexpr float kWidth = 1200.0f;
constexpr float kHeight = 1000.0f;  // room for twenty subfolders without scrolling
// The tree takes the left 62 % of the window, here up to x = 744. A folder's name can appear on
// both sides at once, so lookups are limited to one side of this line.
constexpr float kTreeRight = kWidth * 0.62f;

TEST(FoldersPureTest, SubfolderShareOfTheSelectedFolder)
{
    EXPECT_FLOAT_EQ(SubfolderShare(10, 10), 1.0f);
    EXPECT_FLOAT_EQ(SubfolderShare(1, 4), 0.25f);
    EXPECT_EQ(SubfolderShare(0, 10), 0.0f);
    // An empty folder in an empty parent gives 0, not a division by zero.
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
    // Sorting works on a copy: b is still first in the tree, though a is larger.
    EXPECT_EQ(root->children[0]->name, "b");
}

TEST(FoldersPureTest, SelectionBelongsOnlyToItsOwnTree)
{
    auto tree = BuildFolderTree({"/", 0, {{"a", 0, {{"deep", 5}}}}});
    // Same shape, names and sizes as the first tree, so only the identity of the nodes can tell
    // the two apart.
    auto other = BuildFolderTree({"/", 0, {{"a", 0, {{"deep", 5}}}}});
    FolderNode* deep = ChildNamed(*ChildNamed(*tree, "a"), "deep");
    EXPECT_TRUE(SelectionBelongsTo(deep, tree.get()));
    EXPECT_TRUE(SelectionBelongsTo(tree.get(), tree.get()));
    EXPECT_FALSE(SelectionBelongsTo(deep, other.get()));
    EXPECT_FALSE(SelectionBelongsTo(nullptr, tree.get()));
    EXPECT_FALSE(SelectionBelongsTo(deep, nullptr));
}

// Shared base of the window tests. It starts on the Folders tab with apparent sizes and holds one
// app state across the frames of a test. Nothing is drawn or published until the test asks for it.
class FoldersTabTest : public testing::Test {
protected:
    FoldersTabTest()
    {
        app.activeTab = 1;
        app.sizeBasis = SizeBasis::Apparent;
    }

    void Draw() { ui.Frame([&] { DrawMainWindowFrame(app, tools, kWidth, kHeight); }); }
    std::optional<TextHit> InTree(const std::string& text) const { return FindTextBetween(ui, text, 0, kTreeRight); }
    std::optional<TextHit> InDetails(const std::string& text) const
    {
        return FindTextBetween(ui, text, kTreeRight, kWidth);
    }
    void ClickAt(ImVec2 point) { ui.Click(point, [&] { DrawMainWindowFrame(app, tools, kWidth, kHeight); }); }
    // The middle of a row's arrow, which sits just left of its name.
    static ImVec2 ArrowOf(const TextHit& label)
    {
        // Half an arrow's width, taken as half the font size, plus the gap between arrow and name,
        // counted back from the left edge of the name.
        const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
        return ImVec2(label.min.x - gap - ImGui::GetFontSize() * 0.5f, label.Center().y);
    }
    void RightClickAt(ImVec2 point)
    {
        // The pointer rests on the spot for one frame before the button goes down, so that the
        // press finds the item already hovered. Press and release then get a frame each, since
        // ImGui sees a click as a change between frames.
        ui.MoveMouse(point);
        Draw();
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
        Draw();
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
        Draw();
        Draw();  // a popup shows from its second frame
    }
    void Press(compat::Key key)
    {
        ui.PressKey(key, false, [&] { DrawMainWindowFrame(app, tools, kWidth, kHeight); });
        // The key is handled while its frame is being drawn, so one more frame makes sure that the
        // text read afterwards shows the new state.
        Draw();
    }
    // Gives the name of the selected item: the file's if a file is selected, else the folder's,
    // and an empty string if nothing is. A selected file is kept as its folder plus an index, so
    // the folder alone does not tell which of the two is meant.
    std::string Selected()
    {
        const ViewState& view = CurrentView(app);
        if (view.selectedFolder == nullptr) {
            return "";
        }
        if (const auto file = SelectedFile(view)) {
            return std::string(view.selectedFolder->FileName(view.selectedFolder->files[*file]));
        }
        return view.selectedFolder->name;
    }
    // Builds new nodes on each call, so publishing twice gives two trees that look alike but share
    // nothing. The totals come to 1000 for big, 100 for mid, 10 for small and 1110 for the root.
    void PublishSample()
    {
        PublishTree(app, BuildFolderTree({"/data", 0,
                                          {{"small", 10},
                                           {"big", 0, {{"bigchild1", 600}, {"bigchild2", 400}}},
                                           {"mid", 0, {{"midchild", 100}}}}}));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    HeadlessUi ui{ImVec2(kWidth, kHeight)};
    AppState app;
    ToolTabs tools;
    // Keeps each request and its path in calls. A test that puts text into failure makes the next
    // requests fail with that text as the reason.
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

    // A running scan puts the tree off limits even if one is there, and
    // the tab says a scan runs rather than asking for one.
    PublishSample();
    app.session.SimulateScanning(true);
    Draw();
    const auto running = ui.FindText("A scan is running. Its folders show here when it ends.");
    ASSERT_TRUE(running.has_value()) << ui.AllText();
    EXPECT_EQ(running->color, Packed(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
    EXPECT_FALSE(ui.HasText("Start a scan from the Overview tab first."));
    EXPECT_FALSE(ui.HasText("big"));
    // Turned off again so that the session does not end the test in a scan that never ran.
    app.session.SimulateScanning(false);
}

// The tree of a stopped scan holds only what the scan reached: the tab
// says so above it, and says nothing of the kind for a whole scan.
TEST_F(FoldersTabTest, AStoppedScansTreeIsMarkedAsPartial)
{
    PublishSample();
    Draw();
    EXPECT_FALSE(ui.HasText("Partial results"));
    // The flag is set on the results already published, so the tree is the same in both frames and
    // the notice can come from nothing else.
    app.session.Results()->stopped = true;
    Draw();
    const auto heading = InTree("FOLDER TREE");
    const auto partial = InTree("Partial results");
    const auto root = InTree("/data");
    ASSERT_TRUE(heading && partial && root) << ui.AllText();
    EXPECT_EQ(partial->color, Packed(ImVec4(1.0f, 0.8f, 0.0f, 1.0f)));
    // The notice belongs between the heading and the first row: below the bottom of one and above
    // the top of the other.
    EXPECT_GT(partial->min.y, heading->max.y);
    EXPECT_LT(partial->max.y, root->min.y);
}

TEST_F(FoldersTabTest, AScanThatFoundOnlyEmptyFilesIsShownAsAScan)
{
    TempTree tree;
    tree.File("logs/today.log", 0);
    tree.File("photos/holiday.jpg", 0);
    app.session.WalkHere(tree.RootString());
    // A total of zero is the point of this test. The tab must decide by whether results exist, not
    // by how many bytes they hold.
    ASSERT_EQ(app.session.Results()->root->totalBytes, 0u);
    Draw();
    EXPECT_FALSE(ui.HasText("Start a scan from the Overview tab first."));
    EXPECT_TRUE(InTree("logs"));
    EXPECT_TRUE(InTree("photos"));

    // The Overview tab has to draw the same line between an empty scan and no scan.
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
    // The hex escape ends at the bracket, which is no hex digit, so the name starts with one
    // escape character followed by plain text.
    PublishTree(app, BuildFolderTree({"/data", 0, {{"two\nlines", 0, {{"\x1b[2Jwiped", 40}}}}}));
    // Selected directly, by the raw name: the tree keeps names as they are on disk and escapes
    // them only when they are drawn.
    CurrentView(app).selectedFolder = ChildNamed(*app.session.Results()->root, "two\nlines");
    Draw();
    EXPECT_TRUE(InTree("two\\nlines"));
    EXPECT_TRUE(InDetails("Path:        /data/two\\nlines"));
    EXPECT_TRUE(InDetails("\\x1b[2Jwiped"));
    for (const DrawnLine& line : ui.Lines()) {
        EXPECT_EQ(line.text.find_first_of("\n\x1b"), std::string::npos) << line.text;
        // A line that starts with "lines" would be the second half of the name, broken at its line
        // break.
        EXPECT_FALSE(line.text.starts_with("lines")) << line.text;
    }
}

TEST_F(FoldersTabTest, TheRootRowThenItsContentsLargestFirstWithSizes)
{
    PublishSample();
    Draw();
    ASSERT_TRUE(InTree("FOLDER TREE"));
    const auto root = InTree("/data");
    const auto big = InTree("big");
    const auto mid = InTree("mid");
    const auto small = InTree("small");
    ASSERT_TRUE(root && big && mid && small);
    EXPECT_LT(root->min.y, big->min.y);
    EXPECT_LT(root->min.x, big->min.x);  // its contents are indented under it
    EXPECT_LT(big->min.y, mid->min.y);
    EXPECT_LT(mid->min.y, small->min.y);
    EXPECT_FALSE(InTree("bigchild1"));   // closed at first
    const auto bigSize = InTree("1000 B");
    ASSERT_TRUE(bigSize.has_value());
    // An equal top edge means the same row; this is how these tests tie a value to its name.
    EXPECT_EQ(bigSize->min.y, big->min.y);
    EXPECT_GT(bigSize->min.x, big->max.x);
    EXPECT_EQ(bigSize->color, Packed(ImVec4(0.6f, 0.8f, 0.6f, 1.0f)));
    // big holds 1000 of the root's 1110 bytes.
    EXPECT_TRUE(InTree("90.1 %"));
    // The root has no parent to be compared with and shows as the whole.
    EXPECT_TRUE(InTree("100.0 %"));
    EXPECT_TRUE(InDetails("Select a folder from the tree to see details."));
}

TEST_F(FoldersTabTest, TheChosenSizeIsTheFirstSizeColumn)
{
    PublishSample();
    for (const SizeBasis basis : {SizeBasis::Apparent, SizeBasis::OnDisk}) {
        app.sizeBasis = basis;
        Draw();
        const auto name = InTree("Name");
        const auto size = InTree("Size");
        const auto onDisk = InTree("On disk");
        ASSERT_TRUE(name && size && onDisk);
        // Size must be left of On disk exactly when the apparent size is chosen, so one comparison
        // covers both rounds of the loop.
        EXPECT_EQ(size->min.x < onDisk->min.x, basis == SizeBasis::Apparent);
        EXPECT_LT(name->min.x, std::min(size->min.x, onDisk->min.x));
        EXPECT_TRUE(InTree("% of parent"));
        EXPECT_TRUE(InTree("Files"));
        EXPECT_TRUE(InTree("Modified"));
    }
}

TEST_F(FoldersTabTest, ALinkToAFolderIsMarkedAfterItsSize)
{
    auto tree = BuildFolderTree({"/", 0, {{"lib", 0}, {"usr", 500}}});
    // Children keep the order in which they were given, so the first one is lib.
    tree->children[0]->isLink = true;
    PublishTree(app, tree);
    Draw();
    const auto lib = InTree("lib");
    const auto usr = InTree("usr");
    const auto mark = InTree("link");
    ASSERT_TRUE(lib && usr && mark);
    EXPECT_EQ(mark->min.y, lib->min.y);
    EXPECT_EQ(mark->color, Packed(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
    // Right after the name.
    const auto nameAndMark = InTree("lib link");
    // Found as one run of text, which shows that the mark follows the name directly and no column
    // lies between them.
    ASSERT_TRUE(nameAndMark.has_value());
    EXPECT_EQ(nameAndMark->min.y, lib->min.y);
    EXPECT_FALSE(InTree("usr link"));
}

TEST_F(FoldersTabTest, ClickOnANameSelectsWithoutOpening)
{
    PublishSample();
    Draw();
    ClickAt(InTree("big")->Center());
    ASSERT_NE(CurrentView(app).selectedFolder, nullptr);
    EXPECT_EQ(CurrentView(app).selectedFolder->name, "big");
    Draw();
    // Selecting fills the details but leaves the folder closed, so its subfolders may show on the
    // right only.
    EXPECT_FALSE(InTree("bigchild1"));
    EXPECT_TRUE(InDetails("FOLDER DETAILS"));
    EXPECT_TRUE(InDetails("Path:        /data/big"));
    EXPECT_TRUE(InDetails("Size:        1000 B"));
    EXPECT_TRUE(InDetails("On disk:     1000 B"));
    // The tree from the fixture counts one file for each folder without subfolders, and big adds
    // up its two.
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

    // The arrow is looked up afresh because the rows were drawn again after the first click. The
    // second click closes the folder.
    ClickAt(ArrowOf(*InTree("mid")));
    Draw();
    EXPECT_FALSE(InTree("midchild"));
}

TEST_F(FoldersTabTest, OnlyFoldersWithSubfoldersHaveAnArrow)
{
    PublishSample();
    // Keeps the pointer out of the window, so that no hover effect adds colour where the arrows
    // are looked for.
    ui.MoveMouse(ImVec2(-100, -100));
    Draw();
    const ImU32 text = Packed(ImGui::GetStyle().Colors[ImGuiCol_Text]);
    // Looks for the text colour in a strip 10 pixels wide around the place of the arrow and as
    // tall as the name. The strip ends short of the name, whose letters have the same colour.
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
    const auto button = InDetails(Words().openInFileManager);
    ASSERT_TRUE(list && button);
    EXPECT_LT(list->min.y, button->min.y);
    // Selecting a folder must not send a request; only the button does.
    EXPECT_TRUE(fileManager.calls.empty());
    ClickAt(button->Center());
    ASSERT_EQ(fileManager.calls.size(), 1u);
    // A folder is opened itself, whereas a file is revealed in the folder that holds it, as the
    // tests further down show.
    EXPECT_EQ(fileManager.calls[0], (RecordingFileManager::Call{FileManagerRequest::OpenFolder, "/data/small"}));
}

TEST_F(FoldersTabTest, AFileManagerThatCannotOpenSaysWhichFolderAndWhy)
{
    PublishSample();
    Draw();
    ClickAt(InTree("small")->Center());
    Draw();
    // "Open in" and the platform's name for its file manager.
    const auto button = InDetails("Open in ");
    ASSERT_TRUE(button.has_value());
    fileManager.failure = "xdg-open ended with status 4";
    ClickAt(button->Center());
    // The request was made once and failed; it is not tried again.
    ASSERT_EQ(fileManager.calls.size(), 1u);
    // A popup takes its size in its first frame and shows in the next.
    Draw();
    Draw();
    // Wrapped to a few lines: the item first, the reason after it.
    EXPECT_TRUE(ui.HasText("Could not show /data/small"));
    EXPECT_TRUE(ui.HasText("status 4"));

    // The next request that opens puts the old failure away.
    fileManager.failure.clear();
    // Closes the message first, so that the click goes to the button and not to the popup. The
    // button has not moved, so its earlier position still holds.
    Press(compat::Key::Escape);
    ClickAt(button->Center());
    Draw();
    EXPECT_FALSE(ui.HasText("Could not show"));
}

TEST_F(FoldersTabTest, DetailsListTheTwentyLargestSubfolders)
{
    std::vector<FolderShape> subfolders;
    for (int i = 0; i < 25; ++i) {
        // Sizes out of order in the tree: 7, 14, 21, ... modulo 25, times 1000.
        const int rank = (i * 7) % 25;
        // Counting from 100 gives names of equal length, so none is part of another. Sizes run
        // from 1000 for sub100 to 25000 for sub124.
        subfolders.push_back(FolderShape("sub" + std::to_string(100 + rank), (rank + 1) * 1000ull));
    }
    PublishTree(app, BuildFolderTree({"/data", 0, {{"many", 0, subfolders}}}));
    Draw();
    ClickAt(InTree("many")->Center());
    Draw();
    EXPECT_TRUE(InDetails("Subfolders:  25"));
    float previousTop = 0.0f;
    // Ranks 24 down to 5 are the twenty largest, and each must lie below the one before it. Ranks
    // 4 to 0 are left out of the list, though the count above still says 25.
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
    // The new tree has the same names and paths, yet the selection is gone: it belonged to the
    // nodes of the old one.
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

TEST_F(FoldersTabTest, FilesAppearUnderTheirFolder)
{
    auto tree = BuildFolderTree({"/data", 0, {{"docs", 0, {{"archive", 10}}}, {"zzz", 5}}});
    FolderNode& docs = *ChildNamed(*tree, "docs");
    docs.KeepFile("report.pdf", FileOf(300));
    // The file is counted by hand in docs (310) and in the root (315), since the shares and the
    // order are taken from these totals.
    docs.totalBytes += 300;
    tree->totalBytes += 300;
    PublishTree(app, tree);
    Draw();
    EXPECT_FALSE(InTree("report.pdf"));  // docs is closed
    ClickAt(ArrowOf(*InTree("docs")));
    Draw();
    const auto folder = InTree("docs");
    const auto file = InTree("report.pdf");
    const auto sub = InTree("archive");
    const auto next = InTree("zzz");
    ASSERT_TRUE(folder && file && sub && next);
    EXPECT_GT(file->min.y, folder->min.y);
    EXPECT_LT(file->min.y, sub->min.y);  // 300 B before 10 B
    EXPECT_LT(sub->min.y, next->min.y);
    EXPECT_GT(file->min.x, folder->min.x);
    // Files and subfolders of one folder start at the same x, with or without an arrow.
    EXPECT_EQ(file->min.x, sub->min.x);
    // The file's share of its folder, on its own row.
    const auto share = InTree("96.8 %");
    ASSERT_TRUE(share.has_value());
    EXPECT_EQ(share->min.y, file->min.y);
}

// The size columns stay put whatever the depth of the row: every row of a
// chain ten folders deep, all of one size, draws its size at one x, at any
// window width.
TEST_F(FoldersTabTest, TheSizeColumnLinesUpAtEveryDepth)
{
    // Built from the inside out: the deepest folder comes first and each round wraps it in its
    // parent, so all of them total 1000 bytes.
    FolderShape shape("d10", 1000);
    for (int depth = 9; depth >= 1; --depth) {
        shape = FolderShape("d" + std::to_string(depth), 0, {shape});
    }
    PublishTree(app, BuildFolderTree({"/data", 0, {shape}}));
    // Revealing d10 opens the folders above it, which puts the whole chain on screen without a
    // click on each arrow. The trailing slash is accepted.
    ASSERT_TRUE(RevealInFolders(app, "/data/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/"));
    for (const float width : {1200.0f, 1600.0f}) {
        SCOPED_TRACE(width);
        // Two frames at each width, of which only the second is read, so that the layout has
        // settled after the change.
        ui.Frame([&] { DrawMainWindowFrame(app, tools, width, kHeight); });
        ui.Frame([&] { DrawMainWindowFrame(app, tools, width, kHeight); });
        std::vector<float> sizeLeft;
        std::vector<float> nameLeft;
        for (const DrawnLine& line : ui.Lines()) {
            // A row is drawn with its size twice, as Size and as On disk; the first match is the
            // leftmost column.
            const std::size_t at = line.text.find("1000 B");
            // The limit is worked out from the width of this round, because kTreeRight holds for
            // 1200 only. It leaves out sizes in the details.
            if (at != std::string::npos && line.charLeft[at] < width * 0.62f) {
                sizeLeft.push_back(line.charLeft[at]);
                nameLeft.push_back(line.charLeft[line.text.find_first_not_of(' ')]);
            }
        }
        ASSERT_EQ(sizeLeft.size(), 11u);  // the root and d1 to d10
        for (std::size_t depth = 1; depth < sizeLeft.size(); ++depth) {
            EXPECT_EQ(sizeLeft[depth], sizeLeft[0]) << depth;
            EXPECT_GT(nameLeft[depth], nameLeft[depth - 1]) << depth;
        }
    }
}

TEST_F(FoldersTabTest, AClickOnAHeaderSortsAndAnotherReversesIt)
{
    PublishTree(app, BuildFolderTree({"/data", 0, {{"a", 10}, {"b", 1000}, {"c", 100}}}));
    Draw();
    // Spells the order of the rows as one word. It takes lines in the tree that start with the
    // name and a space, sorts them by their top edge and joins the names.
    auto order = [&] {
        std::vector<std::pair<float, std::string>> rows;
        for (const char* name : {"a", "b", "c"}) {
            for (const DrawnLine& line : ui.Lines()) {
                if (line.text.rfind(std::string(name) + " ", 0) == 0 && line.charLeft[0] < kTreeRight) {
                    rows.emplace_back(line.top, name);
                }
            }
        }
        std::sort(rows.begin(), rows.end());
        std::string names;
        for (const auto& row : rows) {
            names += row.second;
        }
        return names;
    };
    // Before any click the largest comes first: b with 1000, c with 100, a with 10.
    EXPECT_EQ(order(), "bca");
    ClickAt(InTree("Name")->Center());
    Draw();
    EXPECT_EQ(order(), "abc");
    ClickAt(InTree("Name")->Center());
    Draw();
    EXPECT_EQ(order(), "cba");
    // Name starts from A on its first click, but Size starts with the largest, so one click brings
    // back the opening order.
    ClickAt(InTree("Size")->Center());
    Draw();
    EXPECT_EQ(order(), "bca");
}

TEST_F(FoldersTabTest, KeysMoveTheSelectionOpenAndCloseAndTheDetailsFollow)
{
    auto tree = BuildFolderTree({"/data", 0, {{"big", 0, {{"bigchild1", 600}, {"bigchild2", 400}}}, {"mid", 100}}});
    // The smallest item by far, so it forms the last row and the selection can run into the bottom
    // there.
    tree->KeepFile("readme.txt", FileOf(1));
    tree->totalBytes += 1;
    PublishTree(app, tree);
    Draw();
    // Keys go to the table once it has the focus.
    Press(compat::Key::DownArrow);
    EXPECT_EQ(Selected(), "");
    ClickAt(InTree("/data")->Center());
    EXPECT_EQ(Selected(), "/data");

    Press(compat::Key::DownArrow);
    EXPECT_EQ(Selected(), "big");
    EXPECT_TRUE(InDetails("Path:        /data/big"));
    // Right on a closed folder opens it and stays; on an open one it steps to the first row
    // inside. Left is the reverse: from a child to its parent, then closing the parent.
    Press(compat::Key::RightArrow);
    EXPECT_TRUE(InTree("bigchild1"));
    EXPECT_EQ(Selected(), "big");
    Press(compat::Key::RightArrow);
    EXPECT_EQ(Selected(), "bigchild1");
    EXPECT_TRUE(InDetails("Path:        /data/big/bigchild1"));
    Press(compat::Key::LeftArrow);
    EXPECT_EQ(Selected(), "big");
    Press(compat::Key::LeftArrow);
    EXPECT_FALSE(InTree("bigchild1"));
    Press(compat::Key::UpArrow);
    EXPECT_EQ(Selected(), "/data");
    Press(compat::Key::UpArrow);  // stays at the top
    EXPECT_EQ(Selected(), "/data");

    // With big closed again, three steps from the root pass big and mid and end at readme.txt.
    Press(compat::Key::DownArrow);
    Press(compat::Key::DownArrow);
    Press(compat::Key::DownArrow);
    EXPECT_EQ(Selected(), "readme.txt");
    EXPECT_TRUE(InDetails("FILE DETAILS"));
    Press(compat::Key::DownArrow);  // stays at the bottom
    EXPECT_EQ(Selected(), "readme.txt");
    // Moving over rows, files included, sends nothing to the file manager; only Enter does.
    EXPECT_TRUE(fileManager.calls.empty());
    Press(compat::Key::Enter);
    ASSERT_EQ(fileManager.calls.size(), 1u);
    EXPECT_EQ(fileManager.calls[0], (RecordingFileManager::Call{FileManagerRequest::RevealFile, "/data/readme.txt"}));
}

TEST_F(FoldersTabTest, TheRowMenuShowsCopiesAndMovesToTheTrash)
{
    PublishSample();
    Draw();
    // Good for the whole test, as nothing opens or closes and the rows stay where they are.
    const ImVec2 mid = InTree("mid")->Center();
    RightClickAt(mid);
    // A right click selects the row too, so the menu and the details speak of the same item.
    EXPECT_EQ(Selected(), "mid");
    ASSERT_TRUE(ui.HasText("Show in file manager"));
    ASSERT_TRUE(ui.HasText(TrashActionLabel()));
    ClickAt(ui.FindText("Copy path")->Center());
    EXPECT_STREQ(ImGui::GetClipboardText(), "/data/mid");
    Draw();
    EXPECT_FALSE(ui.HasText("Copy path"));

    RightClickAt(mid);
    ClickAt(ui.FindText("Show in file manager")->Center());
    ASSERT_EQ(fileManager.calls.size(), 1u);
    EXPECT_EQ(fileManager.calls[0], (RecordingFileManager::Call{FileManagerRequest::OpenFolder, "/data/mid"}));

    // The scan root is not offered to the Trash.
    RightClickAt(InTree("/data")->Center());
    ClickAt(ui.FindText(TrashActionLabel())->Center());
    // The entry is shown for the root, but clicking it has no effect, so the prompt must stay as
    // empty as it was.
    EXPECT_FALSE(CurrentView(app).trashPrompt.requested);
    EXPECT_TRUE(CurrentView(app).trashPrompt.path.empty());
    // The click on the entry without effect left the menu open, so it has to be closed before the
    // next one can be opened.
    ClickAt(ImVec2(kWidth - 20.0f, kHeight - 40.0f));  // away from the menu, which closes it
    Draw();
    EXPECT_FALSE(ui.HasText("Copy path"));

    RightClickAt(mid);
    ClickAt(ui.FindText(TrashActionLabel())->Center());
    // The entry only hands the path to the prompt; the test stops there and moves nothing.
    EXPECT_EQ(CurrentView(app).trashPrompt.path, "/data/mid");
}

TEST_F(FoldersTabTest, AFileFoundByItsPathIsShownWithBothSizesAndItsFlags)
{
    auto tree = BuildFolderTree({"/data", 0, {{"big", 0, {{"bigchild1", 600}}}, {"mid", 100}}});
    constexpr std::uint64_t kTwoGb = 2ull << 30;
    constexpr std::uint32_t kWhen = 1'797'000'000;
    FolderNode& big = *ChildNamed(*tree, "big");
    // Allocated 4096 bytes but marked as online only, so the details must give 0 B on disk and not
    // the allocation.
    big.KeepFile("disk.img", FileOf(kTwoGb, 4096, kWhen, file_flags::kSparse | file_flags::kOnlineOnly));
    big.totalBytes += kTwoGb;
    tree->totalBytes += kTwoGb;
    PublishTree(app, tree);
    app.activeTab = 0;
    // A path that leads nowhere leaves the user where they are: the call returns false and the tab
    // does not change.
    EXPECT_FALSE(RevealInFolders(app, "/data/big/none.img"));
    EXPECT_FALSE(RevealInFolders(app, "/other/disk.img"));
    EXPECT_EQ(app.activeTab, 0);
    ASSERT_TRUE(RevealInFolders(app, "/data/big/disk.img"));
    EXPECT_EQ(app.activeTab, 1);
    Draw();
    EXPECT_EQ(Selected(), "disk.img");
    const auto row = InTree("disk.img");
    ASSERT_TRUE(row.has_value());
    // The folder big was closed, so the row can show only because revealing the file opened its
    // parent.
    EXPECT_GT(row->min.y, InTree("big")->min.y);
    EXPECT_TRUE(InDetails("FILE DETAILS"));
    EXPECT_TRUE(InDetails("Path:        /data/big/disk.img"));
    EXPECT_TRUE(InDetails("Size:        2.00 GB"));
    EXPECT_TRUE(InDetails("On disk:     0 B"));  // online only: nothing here
    EXPECT_TRUE(InDetails("Modified:    " + FormatModified(kWhen)));
    EXPECT_TRUE(InDetails("Flags:       sparse, online only"));
    ClickAt(InDetails(Words().openInFileManager)->Center());
    ASSERT_EQ(fileManager.calls.size(), 1u);
    EXPECT_EQ(fileManager.calls[0], (RecordingFileManager::Call{FileManagerRequest::RevealFile, "/data/big/disk.img"}));

    // While a scan runs there is nothing to find.
    app.session.SimulateScanning(true);
    EXPECT_FALSE(RevealInFolders(app, "/data/big"));
    app.session.SimulateScanning(false);
}

// After a new scan a folder at the same path is still open and the order
// chosen still holds; the selection is not carried over.
TEST_F(FoldersTabTest, OpenFoldersAndTheSortOutlastANewScan)
{
    // Each call makes new nodes at the same paths, so what lasts from one scan to the next must be
    // kept by path and not by node.
    auto publish = [&] {
        PublishTree(app, BuildFolderTree({"/data", 0, {{"aaa", 10}, {"bbb", 0, {{"b1", 600}, {"b2", 400}}}, {"ccc", 100}}}));
    };
    publish();
    Draw();
    ClickAt(ArrowOf(*InTree("bbb")));
    ClickAt(InTree("Name")->Center());
    Draw();
    ASSERT_TRUE(InTree("b1"));
    // By size ccc (100) would be above aaa (10), so this order proves that the click on the header
    // took effect before the new scan.
    ASSERT_LT(InTree("aaa")->min.y, InTree("ccc")->min.y);
    const std::uint64_t before = app.session.Generation();
    app.session.Reset();
    publish();
    // The second scan must count as a new one, or the checks below would prove nothing about what
    // outlasts it.
    ASSERT_NE(app.session.Generation(), before);
    Draw();
    EXPECT_TRUE(InTree("b1"));
    EXPECT_LT(InTree("aaa")->min.y, InTree("bbb")->min.y);  // by name, as chosen before
    // By name the contents of bbb come between bbb and ccc, so b2 above ccc shows the folder is
    // open in its place.
    EXPECT_LT(InTree("b2")->min.y, InTree("ccc")->min.y);
    EXPECT_TRUE(InDetails("Select a folder from the tree to see details."));
}

// A folder of tens of thousands of files is drawn from a clipped list; a
// row chosen far below is scrolled into view.
TEST_F(FoldersTabTest, ARowFarDownIsScrolledIntoView)
{
    constexpr int kFiles = 50'000;
    auto tree = BuildFolderTree({"/data", 0});
    for (int i = 0; i < kFiles; ++i) {
        // Sizes fall from 50,000 to 1 as the names rise, so the opening order by size is also the
        // order of the names: f100000 is the first file and f149999 the last row.
        tree->KeepFile("f" + std::to_string(100'000 + i), FileOf(static_cast<std::uint64_t>(kFiles - i)));
    }
    PublishTree(app, tree);
    Draw();
    EXPECT_TRUE(InTree("f100000"));
    EXPECT_FALSE(InTree("f149999"));
    ASSERT_TRUE(RevealInFolders(app, "/data/f149999"));
    // One frame to ask for the scroll and one to draw the list at its new place.
    Draw();
    Draw();
    EXPECT_TRUE(InTree("f149999"));
    // The first file is gone from view, so the list really moved and did not merely grow.
    EXPECT_FALSE(InTree("f100000"));
    EXPECT_TRUE(InDetails("Path:        /data/f149999"));
}

} // namespace
