/*
 * Draws the cleanup tab in a headless window and checks what it shows as well as what it does to
 * folders on the disk. A test's first frame asks the source for its folders and measures them into
 * `state`. The test then finds texts on the screen, clicks at places worked out from them, and
 * reads the outcome from the screen, `state` or the disk. That first frame has to come before a
 * click, which needs the place of a text already drawn. `app` carries the scan session for the
 * test that compares results with a fresh scan.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "views/app_state.h"
#include "scan/directory_walk.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_figures.h"
#include "tests/tools/clean_fixture.h"
#include "tools/cleanup_tab.h"

namespace fs = std::filesystem;

namespace {

constexpr float kWidth = 1200.0f;
constexpr float kHeight = 800.0f;
constexpr float kAvailableHeight = 742.0f;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Rows follow the order in which `source` lists them: 0 is the cache, 1 the trash, 2 the crash
// reports, and extra folders start at 3. Tests index junkLocations and junkSelected by these
// numbers, so a new folder belongs at the end.
class CleanupTabTest : public testing::Test {
protected:
    CleanupTabTest()
    {
        tree.File("home/cache/a.bin", 3 * kMiB);
        tree.File("home/cache/sub/b.bin", 1 * kMiB);
        tree.File("home/trash/c.bin", 2 * kMiB);
        tree.File("protected/system.dll", 7 * kMiB);
        // Reads extraFolders when it is called, not when the fixture is built, so a test can add
        // rows as long as it does so before its first Frame().
        source = [this] {
            ++sourceCalls;
            JunkFolderSet set;
            set.folders = {
                UserLocation("User Cache Folder", tree.Root() / "home/cache"),
                UserLocation("Trash", tree.Root() / "home/trash"),
                FixedLocation("Crash Reports", tree.Root() / "no-crashes"),
            };
            set.folders.insert(set.folders.end(), extraFolders.begin(), extraFolders.end());
            set.guard = FixtureGuard(tree);
            return set;
        };
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
            DrawCleanupTab(app, state, source, kWidth, kAvailableHeight);
            ImGui::End();
        };
    }

    void Frame() { ui.Frame(draw); }
    void Click(ImVec2 point) { ui.Click(point, draw); }

    // A missing text is a non-fatal failure that prints everything drawn, and the empty hit lets
    // the test run on. A bare call therefore serves as a check that the text is there.
    TextHit Find(const std::string& text)
    {
        const auto hit = ui.FindText(text);
        EXPECT_TRUE(hit.has_value()) << "not drawn: " << text << "\n" << ui.AllText();
        return hit.value_or(TextHit{});
    }

    // The tick box stands left of the row's label, one item gap away.
    void ClickTick(const std::string& label)
    {
        const TextHit hit = Find(label);
        // The height of a framed item in ImGui: the font size plus the padding above and below.
        // With a font of 13, padding of 3 and spacing of 8, the box is 19 wide and the click lands
        // 17.5 left of the label.
        const float box = ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2.0f;
        Click(ImVec2(hit.min.x - ImGui::GetStyle().ItemSpacing.x - box * 0.5f, hit.Center().y));
    }

    // Clicks "Clean Selected" and lets the popup appear.
    void OpenConfirmation()
    {
        Click(Find("Clean Selected").Center());
        Frame();
    }

    TempTree tree;
    HeadlessUi ui;
    AppState app;
    CleanupState state;
    int sourceCalls = 0;
    std::vector<JunkFolder> extraFolders;
    JunkFolderSource source;
    std::function<void()> draw;
};

TEST_F(CleanupTabTest, FirstFrameMeasuresAndLaterFramesDoNot)
{
    Frame();
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_TRUE(state.junkMeasured);
    EXPECT_TRUE(ui.HasText("4.0 MB"));
    EXPECT_TRUE(ui.HasText("2.0 MB"));
    EXPECT_TRUE(ui.HasText("0 B"));

    // Had the tab measured again, the row would read 54.0 MB.
    tree.File("home/cache/late.bin", 50 * kMiB);
    Frame();
    Frame();
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(state.junkLocations[0].size, 4 * kMiB);
    EXPECT_TRUE(ui.HasText("4.0 MB"));
}

TEST_F(CleanupTabTest, DrawsHeadingRowsAndTheirColours)
{
    Frame();
    const TextHit heading = Find("JUNK FILE CLEANER");
    EXPECT_EQ(heading.color, ImGui::GetColorU32(ImVec4(0.7f, 0.7f, 0.7f, 1.0f)));
    Find("The locations below can be safely cleaned.");
    const TextHit label = Find("User Cache Folder");
    EXPECT_EQ(label.color, ImGui::GetColorU32(ImVec4(0.9f, 0.9f, 0.9f, 1.0f)));
    const TextHit size = Find("4.0 MB");
    EXPECT_EQ(size.color, ImGui::GetColorU32(ImVec4(0.9f, 0.5f, 0.3f, 1.0f)));
    // The size column stands 200 pixels short of the available width.
    EXPECT_NEAR(size.min.x, ImGui::GetStyle().WindowPadding.x + kWidth - 200.0f, 1.0f);
    EXPECT_NEAR(Find("2.0 MB").min.x, size.min.x, 0.5f);
    EXPECT_NEAR(size.Center().y, label.Center().y, 0.5f);
    // The path on the line below, three blanks in from the row's start.
    const TextHit path = Find((tree.Root() / "home/cache").string());
    EXPECT_GT(path.min.y, label.max.y);
    EXPECT_NEAR(path.min.x, ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("   ").x, 0.5f);
    EXPECT_LT(Find("Trash").min.y, Find("Crash Reports").min.y);
}

TEST_F(CleanupTabTest, StartsWithNothingTickedAndTheButtonDisabled)
{
    Frame();
    Find("Space to free: 0 B");
    Click(Find("Clean Selected").Center());
    Frame();
    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_FALSE(app.openCleanupConfirm);
}

TEST_F(CleanupTabTest, TickingAddsTheSizeInTheSameFrameAndSurvivesFrames)
{
    Frame();
    ClickTick("User Cache Folder");
    EXPECT_EQ(state.junkSelected[0], 1);
    // The total is looked for right after the click, with no further Frame(): 4, then 4 + 2 = 6,
    // then 2 once the cache is unticked.
    Find("Space to free: 4.0 MB");
    ClickTick("Trash");
    Find("Space to free: 6.0 MB");
    ClickTick("User Cache Folder");
    EXPECT_EQ(state.junkSelected[0], 0);
    Find("Space to free: 2.0 MB");
}

TEST_F(CleanupTabTest, ConfirmationShowsTheSameTotalAndCancelChangesNothing)
{
    Frame();
    ClickTick("User Cache Folder");
    ClickTick("Trash");
    OpenConfirmation();
    // The flag is a request to open the popup. It has been cleared by the time the popup shows, so
    // the popup does not come back after Cancel.
    EXPECT_FALSE(app.openCleanupConfirm);
    Find("All files in the selected folders will be permanently deleted!");
    Find("Total: 6.0 MB  -  Are you sure?");
    Find("Space to free: 6.0 MB");

    Click(Find("Cancel").Center());
    Frame();
    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_TRUE(fs::exists(tree.Root() / "home/cache/a.bin"));
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{1, 1, 0}));
    Find("Space to free: 6.0 MB");
}

TEST_F(CleanupTabTest, YesDeleteEmptiesTickedFoldersAndShowsWhatRemains)
{
    Frame();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    Frame();

    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_TRUE(fs::is_directory(tree.Root() / "home/cache"));
    EXPECT_TRUE(fs::is_empty(tree.Root() / "home/cache"));
    EXPECT_TRUE(fs::exists(tree.Root() / "home/trash/c.bin"));
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 0, 0}));
    Find("Space to free: 0 B");
    // The old size must be gone from the row as well as from the total. The tab brings the rows it
    // has up to date and does not ask the source again.
    EXPECT_FALSE(ui.HasText("4.0 MB"));
    EXPECT_EQ(sourceCalls, 1);
}

TEST_F(CleanupTabTest, RefusedAndMissingRowsSayWhyAndCannotBeTicked)
{
    // Both folders exist, so these rows are refused for where they are and not as missing: "home"
    // is the guard's own home folder, and "elsewhere" lies beside it.
    extraFolders = {UserLocation("Home Itself", tree.Root() / "home"),
                    UserLocation("Somewhere Else", tree.Dir("elsewhere"))};
    Frame();
    const ImU32 hint = ImGui::GetColorU32(ImVec4(0.5f, 0.5f, 0.5f, 1.0f));
    const struct {
        const char* label;
        const char* reason;
    } rows[] = {
        {"Crash Reports", "Not found"},
        {"Home Itself", "Not emptied: protected folder"},
        {"Somewhere Else", "Not emptied: outside your home folder"},
    };
    // Each reason belongs to one row, so finding it by its text is enough to compare it with that
    // row's label. The click on the tick box must then change nothing.
    for (const auto& row : rows) {
        const TextHit reason = Find(row.reason);
        EXPECT_EQ(reason.color, hint) << row.reason;
        EXPECT_GT(reason.min.y, Find(row.label).max.y) << row.reason;
        ClickTick(row.label);
    }
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
    Find("Space to free: 0 B");
    // The tickable rows say nothing of the kind.
    EXPECT_FALSE(ui.HasText("Kept"));
}

// A row only an administrator may empty shows its size but cannot be
// ticked and adds nothing to what can be freed; a row whose lock another
// program held says so and may be ticked again.
TEST_F(CleanupTabTest, HeldRowsSayWhyAndOnlyTheLockedOneMayBeTickedAgain)
{
    Frame();
    // Set by hand after the first frame, which is the one that measures; later frames draw these
    // values without replacing them.
    state.junkLocations[0].hold = CleanHold::NeedsAdministrator;
    state.junkLocations[1].hold = CleanHold::LockHeld;
    Frame();
    const ImU32 hint = ImGui::GetColorU32(ImVec4(0.5f, 0.5f, 0.5f, 1.0f));
    const TextHit admin = Find("Needs administrator rights");
    EXPECT_EQ(admin.color, hint);
    EXPECT_GT(admin.min.y, Find("User Cache Folder").max.y);
    EXPECT_LT(admin.min.y, Find("Trash").min.y);
    EXPECT_EQ(Find("Not emptied: the package manager is running").color, hint);
    EXPECT_TRUE(ui.HasText("4.0 MB"));

    ClickTick("User Cache Folder");
    ClickTick("Trash");
    // Row 0 ignores its click, so the total is the 2 MiB of row 1 alone.
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 1, 0}));
    Find("Space to free: 2.0 MB");
}

TEST_F(CleanupTabTest, AfterDeletingARowSaysWhatItKept)
{
    const UndeletableFile locked(tree, "home/cache/app/locked.dat", 2 * kMiB);
    if (!locked.Works()) {
        GTEST_SKIP() << "cannot make a file undeletable here";
    }
    Frame();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    // The hint about leftovers belongs to a finished run, so it must not show while the question
    // is still open.
    EXPECT_FALSE(ui.HasText("Kept"));
    Click(Find("Yes, Delete").Center());
    Frame();
    const TextHit kept = Find("Kept 2.0 MB: in use or not permitted");
    EXPECT_EQ(kept.color, ImGui::GetColorU32(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
    EXPECT_GT(kept.min.y, Find("User Cache Folder").max.y);
    EXPECT_FALSE(fs::exists(tree.Root() / "home/cache/a.bin"));
    EXPECT_EQ(state.junkSelected[0], 0);
}

TEST_F(CleanupTabTest, EmptiedFoldersInsideTheScannedTreeShowWhatAFreshScanShows)
{
    // Big enough to be listed among the large files, until it is emptied.
    tree.File("home/cache/sub/video.mkv", 60 * kMiB);
    tree.File("home/notes.txt", 100);
    const std::string scanned = (tree.Root() / "home").string();
    // The scan has to run before the folder is emptied, so that its results hold files which the
    // emptying must take out of them.
    app.session.WalkHere(scanned);
    // Without this the check for an empty list at the end would prove nothing.
    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    Frame();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    ASSERT_TRUE(fs::is_empty(tree.Root() / "home/cache"));

    // A second state scans the same folder after the deletion and gives the expected figures. The
    // test itself starts no new scan in the first session.
    AppState fresh;
    fresh.session.WalkHere(scanned);
    ExpectSameTreeFigures(*app.session.Results()->root, *fresh.session.Results()->root);
    EXPECT_TRUE(app.session.Results()->largeFiles.empty());
    // Category totals are held apart from the folder tree, so ExpectSameTreeFigures does not cover
    // them.
    for (int i = 0; i < kCategoryCount; ++i) {
        EXPECT_EQ(app.session.Results()->categories[i].totalBytes, fresh.session.Results()->categories[i].totalBytes) << i;
        EXPECT_EQ(app.session.Results()->categories[i].fileCount, fresh.session.Results()->categories[i].fileCount) << i;
    }
}

} // namespace
