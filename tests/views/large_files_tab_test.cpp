#include <string>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "app/main_window.h"
#include "tests/views/view_fixture.h"
#include "views/large_files_tab.h"
#include "views/overview_tab.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Paths of exactly 70 and 71 bytes.
const std::string kPath70 = "/data/" + std::string(58, 'a') + "/x.iso";
const std::string kPath71 = "/data/" + std::string(58, 'b') + "/xy.iso";

TEST(LargeFilesPureTest, PathsAreShortenedBeyondSeventyBytes)
{
    ASSERT_EQ(kPath70.size(), 70u);
    ASSERT_EQ(kPath71.size(), 71u);
    EXPECT_EQ(ShortenLargeFilePath(kPath70), kPath70);
    const std::string shown = ShortenLargeFilePath(kPath71);
    EXPECT_EQ(shown, std::string("...") + kPath71.substr(4));
    EXPECT_EQ(shown.size(), 70u);
}

TEST(LargeFilesPureTest, CategoryNamesWithUnknownValuesAsOther)
{
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Application), "Application");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Media), "Media");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Document), "Document");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Junk), "Junk");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Other), "Other");
    EXPECT_STREQ(LargeFileCategoryName(static_cast<FileCategory>(-1)), "Other");
}

class LargeFilesTabTest : public testing::Test {
protected:
    LargeFilesTabTest() { app.activeTab = 2; }

    // Two frames: legacy columns clip to the widths they had when the frame
    // began, so widths set in a table's very first frame show from the next.
    void Draw()
    {
        for (int frame = 0; frame < 2; ++frame) {
            ui.Frame([&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
        }
    }
    void DoubleClickAt(ImVec2 point)
    {
        ui.DoubleClick(point, [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
    }
    void ClickAt(ImVec2 point) { ui.Click(point, [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); }); }
    void PublishSample()
    {
        app.session.Results()->largeFiles = {
            {"/data/movie.mkv", 3ull << 30, FileCategory::Media},
            {kPath71, 100 * kMiB, FileCategory::Application},
            {kPath70, 60 * kMiB, FileCategory::Document},
            {"/data/odd.bin", 55 * kMiB, static_cast<FileCategory>(7)},
        };
        PublishTree(app, BuildFolderTree({"/data", (3ull << 30) + 215 * kMiB}));
    }
    bool HasHint() const { return ui.HasText("Run a scan first (files 50 MB+ will be listed here)."); }

    HeadlessUi ui;
    AppState app;
    ToolTabs tools;
    RecordingFileManager fileManager;
};

TEST_F(LargeFilesTabTest, HintOnlyBeforeAScanAndAfterOneThatFoundNothing)
{
    Draw();
    const auto hint = ui.FindText("Run a scan first (files 50 MB+ will be listed here).");
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->color, Packed(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
    EXPECT_FALSE(ui.HasText("LARGE FILES"));
    EXPECT_FALSE(ui.HasText("FILE PATH"));

    PublishTree(app, BuildFolderTree({"/data", 4096}));
    Draw();
    EXPECT_TRUE(HasHint());
    EXPECT_FALSE(ui.HasText("FILE PATH"));
}

TEST_F(LargeFilesTabTest, WhileScanningTheTitledTableHasNoRows)
{
    PublishSample();
    app.session.SimulateScanning(true);
    Draw();
    EXPECT_FALSE(HasHint());
    const auto heading = ui.FindText("LARGE FILES (0 found, 50 MB+)");
    ASSERT_TRUE(heading.has_value());
    const ImU32 grey = Packed(ImVec4(0.7f, 0.7f, 0.7f, 1.0f));
    EXPECT_EQ(heading->color, grey);
    for (const char* title : {"FILE PATH", "SIZE", "CATEGORY"}) {
        const auto hit = ui.FindText(title);
        ASSERT_TRUE(hit.has_value()) << title;
        EXPECT_EQ(hit->color, grey) << title;
    }
    EXPECT_FALSE(ui.HasText("movie.mkv"));
    EXPECT_FALSE(ui.HasText("3.00 GB"));
    app.session.SimulateScanning(false);
}

TEST_F(LargeFilesTabTest, RowsInListOrderWithSizesAndCategoryColours)
{
    PublishSample();
    Draw();
    EXPECT_TRUE(ui.HasText("LARGE FILES (4 found, 50 MB+)"));
    const auto path = ui.FindText("/data/movie.mkv");
    const auto size = ui.FindText("3.00 GB");
    const auto category = ui.FindText("Media");
    ASSERT_TRUE(path && size && category);
    EXPECT_EQ(path->color, Packed(ImVec4(0.85f, 0.85f, 0.85f, 1.0f)));
    EXPECT_EQ(size->color, Packed(ImVec4(0.6f, 0.9f, 0.6f, 1.0f)));
    EXPECT_EQ(category->color, Packed(CategoryColor(FileCategory::Media)));
    EXPECT_EQ(size->min.y, path->min.y);
    EXPECT_EQ(category->min.y, path->min.y);
    // The path column is the width less 260; then two columns of 110.
    EXPECT_GT(size->min.x, 1200.0f - 260.0f);
    EXPECT_GT(category->min.x, 1200.0f - 260.0f + 110.0f);

    const auto shortened = ui.FindText("..." + kPath71.substr(4));
    const auto whole = ui.FindText(kPath70);
    const auto odd = ui.FindText("/data/odd.bin");
    ASSERT_TRUE(shortened && whole && odd);
    EXPECT_FALSE(ui.HasText(kPath71));
    EXPECT_LT(path->min.y, shortened->min.y);
    EXPECT_LT(shortened->min.y, whole->min.y);
    EXPECT_LT(whole->min.y, odd->min.y);
    for (const char* text : {"100.0 MB", "60.0 MB", "55.0 MB", "Application", "Document"}) {
        EXPECT_TRUE(ui.HasText(text)) << text;
    }
    const auto other = FindTextBetween(ui, "Other", 1200.0f - 260.0f + 110.0f, 1200.0f);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->min.y, odd->min.y);
    EXPECT_EQ(other->color, Packed(CategoryColor(FileCategory::Other)));
}

TEST_F(LargeFilesTabTest, TooltipCarriesTheFullPath)
{
    PublishSample();
    Draw();
    const auto shortened = ui.FindText("..." + kPath71.substr(4));
    ASSERT_TRUE(shortened.has_value());
    ui.MoveMouse(shortened->Center());
    Draw();
    Draw();
    EXPECT_TRUE(ui.HasText("Double-click to show in Explorer"));
    EXPECT_TRUE(ui.HasText(kPath71));
}

TEST_F(LargeFilesTabTest, DoubleClickOnThePathRevealsTheFullPathAndNothingElseDoes)
{
    PublishSample();
    Draw();
    const auto shortened = ui.FindText("..." + kPath71.substr(4));
    const auto size = ui.FindText("100.0 MB");
    const auto category = ui.FindText("Application");
    ASSERT_TRUE(shortened && size && category);

    ClickAt(shortened->Center());
    DoubleClickAt(size->Center());
    DoubleClickAt(category->Center());
    EXPECT_TRUE(fileManager.calls.empty());

    DoubleClickAt(shortened->Center());
    ASSERT_EQ(fileManager.calls.size(), 1u);
    EXPECT_EQ(fileManager.calls[0], (RecordingFileManager::Call{FileManagerRequest::RevealFile, kPath71}));
}

} // namespace
