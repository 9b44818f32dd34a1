// What the views show of the scan history, after two real scans of a small
// tree with changes in between. The history lives in the test's own folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "history/history_comparison.h"
#include "history/history_keeper.h"
#include "views/app_state.h"
#include "tests/support/temp_tree.h"
#include "tests/views/view_fixture.h"
#include "ui/view_style.h"

namespace fs = std::filesystem;

namespace {

constexpr float kWidth = 1200.0f;
constexpr float kHeight = 1000.0f;
constexpr float kTreeRight = kWidth * 0.62f;

class HistoryViewsTest : public testing::Test {
protected:
    HistoryViewsTest()
    {
        app.sizeBasis = SizeBasis::Apparent;  // the changes are counted in bytes of length
        // top: apps grows 100,000 -> 300,000; shr shrinks 50,000 -> 20,000;
        // same stays; new appears with 7,000. gone (2,000) is deleted.
        tree.File("top/apps/grow.bin", 100000);
        tree.File("top/shr/s.bin", 50000);
        tree.File("top/same/z.dat", 10000);
        tree.File("gone/x.txt", 2000);
        app.session.KeepHistoryIn((state.Root() / "history.sqlite3").string());
        Scan();
        tree.File("top/apps/grow.bin", 300000);
        tree.File("top/shr/s.bin", 20000);
        tree.File("top/new/y.txt", 7000);
        fs::remove_all(tree.Root() / "gone");
        Scan();
        previous = ShownPreviousScan(app.session);
    }
    ~HistoryViewsTest() override { app.session.Stop(); }

    void Scan()
    {
        app.session.Start(tree.RootString());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app.session.IsScanning() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_FALSE(app.session.IsScanning());
        app.historyKeeper->WaitUntilIdle();
    }
    void Draw() { ui.Frame([&] { DrawMainWindowFrame(app, tools, kWidth, kHeight); }); }
    void ClickAt(ImVec2 point) { ui.Click(point, [&] { DrawMainWindowFrame(app, tools, kWidth, kHeight); }); }
    std::optional<TextHit> InTree(const std::string& text) const { return FindTextBetween(ui, text, 0, kTreeRight); }
    std::optional<TextHit> InDetails(const std::string& text) const
    {
        return FindTextBetween(ui, text, kTreeRight, kWidth);
    }
    // A click on the arrow of "top", which opens and selects it.
    void OpenTop()
    {
        const auto top = InTree("top");
        ASSERT_TRUE(top.has_value());
        const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
        ClickAt(ImVec2(top->min.x - gap - ImGui::GetFontSize() * 0.5f, top->Center().y));
    }
    std::string Date() const { return FormatScanDate(previous->finishedAt); }

    TempTree tree;
    TempTree state;
    HeadlessUi ui{ImVec2(kWidth, kHeight)};
    AppState app;
    ToolTabs tools;
    std::shared_ptr<const PreviousScan> previous;
};

TEST_F(HistoryViewsTest, TreeRowsShowGrowthInAmberAndShrinkingInGreen)
{
    ASSERT_TRUE(previous);
    app.activeTab = 1;
    Draw();
    const auto top = InTree("top");
    ASSERT_TRUE(top.has_value());
    // 160,000 then 337,000 bytes.
    const auto topChange = InTree("+173 KB");
    ASSERT_TRUE(topChange.has_value());
    EXPECT_EQ(topChange->min.y, top->min.y);
    EXPECT_EQ(topChange->color, Packed(kGrewColor));
    EXPECT_LE(topChange->max.x, kTreeRight);
    // After the size.
    EXPECT_GT(topChange->min.x, InTree("329 KB")->max.x);

    OpenTop();
    Draw();
    const auto a = InTree("+195 KB");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->min.y, InTree("apps")->min.y);
    EXPECT_EQ(a->color, Packed(kGrewColor));
    const auto shrunk = InTree("-29 KB");
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(shrunk->min.y, InTree("shr")->min.y);
    EXPECT_EQ(shrunk->color, Packed(kShrankColor));
    // A new folder and an unchanged one show no change.
    const auto fresh = InTree("new");
    const auto same = InTree("same");
    ASSERT_TRUE(fresh && same);
    for (const DrawnLine& line : ui.Lines()) {
        if (line.top == fresh->min.y || line.top == same->min.y) {
            EXPECT_EQ(line.text.find('+'), std::string::npos) << line.text;
            // Dashes of the date aside: a change would read " -29 KB".
            EXPECT_EQ(line.text.find(" -"), std::string::npos) << line.text;
        }
    }
}

TEST_F(HistoryViewsTest, DetailsShowTheChangeSinceThePreviousScanAndWhatGrewMost)
{
    ASSERT_TRUE(previous);
    app.activeTab = 1;
    Draw();
    OpenTop();
    Draw();
    ASSERT_EQ(CurrentView(app).selectedFolder, ChildNamed(*app.session.Results()->root, "top"));
    const auto since = InDetails("Since " + Date() + ": +173 KB");
    ASSERT_TRUE(since.has_value()) << ui.AllText();
    EXPECT_EQ(since->color, Packed(kGrewColor));
    const auto heading = InDetails("Grew most");
    ASSERT_TRUE(heading.has_value());
    const auto firstGrowth = InDetails("+195 KB");
    const auto second = InDetails("new (new)");
    const auto secondGrowth = InDetails("+7 KB");
    ASSERT_TRUE(firstGrowth && second && secondGrowth) << ui.AllText();
    EXPECT_GT(firstGrowth->min.y, heading->min.y);
    EXPECT_LT(firstGrowth->min.y, second->min.y);
    EXPECT_EQ(secondGrowth->min.y, second->min.y);
    // Shrunk and unchanged folders are not in the list: only the two.
    std::size_t grown = 0;
    for (const DrawnLine& line : ui.Lines()) {
        if (line.top > heading->min.y && line.charLeft.front() >= kTreeRight && line.text.find('+') != std::string::npos) {
            ++grown;
        }
    }
    EXPECT_EQ(grown, 2u);

    // A folder without subfolders: its own change, and nothing below.
    ClickAt(InTree("shr")->Center());
    Draw();
    EXPECT_TRUE(InDetails("Since " + Date() + ": -29 KB")) << ui.AllText();
    EXPECT_TRUE(InDetails("Nothing below this folder grew."));
    ClickAt(InTree("new")->Center());
    Draw();
    EXPECT_TRUE(InDetails("Since " + Date() + ": new folder"));
}

TEST_F(HistoryViewsTest, OverviewShowsTheChangeOfTheWholeScanUnderTheBreakdown)
{
    ASSERT_TRUE(previous);
    app.activeTab = 0;
    Draw();
    // 162,000 then 337,000 bytes.
    const auto line = ui.FindText("Since the last scan (" + Date() + "): +171 KB");
    ASSERT_TRUE(line.has_value()) << ui.AllText();
    EXPECT_EQ(line->color, Packed(kGrewColor));
    const auto breakdown = ui.FindText("CATEGORY BREAKDOWN");
    ASSERT_TRUE(breakdown.has_value());
    EXPECT_GT(line->min.y, breakdown->min.y);
    EXPECT_FALSE(ui.HasText("History not saved"));
}

TEST_F(HistoryViewsTest, OverviewSaysWhyTheHistoryWasNotSaved)
{
    // The history's folder is taken by a file.
    TempTree other;
    other.File("blocked", 1);
    app.session.KeepHistoryIn((other.Root() / "blocked" / "history.sqlite3").string());
    Scan();
    app.activeTab = 0;
    Draw();
    // Wrapped within the panel: the folder's path may begin the next line.
    const auto line = ui.FindText("History not saved: cannot create the folder");
    ASSERT_TRUE(line.has_value()) << ui.AllText();
    EXPECT_EQ(line->color, Packed(kHintColor));
    EXPECT_TRUE(ui.HasText("CATEGORY BREAKDOWN"));
    EXPECT_FALSE(ui.HasText("Since the last scan"));
}

} // namespace
