#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>

#include "views/app_state.h"
#include "scan/directory_walk.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_figures.h"
#include "tests/tools/clean_fixture.h"
#include "views/cleanup_tab.h"

namespace fs = std::filesystem;

namespace {

constexpr float kWidth = 1200.0f;
constexpr float kHeight = 800.0f;
constexpr float kAvailableHeight = 742.0f;
constexpr std::uint64_t kMiB = 1024 * 1024;
// Only a guard against a hang: emptying 20,000 files under Wine on a busy
// machine has taken longer than a minute.
constexpr auto kWorkDeadline = std::chrono::seconds(240);

class CleanupTabTest : public testing::Test {
protected:
    CleanupTabTest()
    {
        tree.File("home/cache/a.bin", 3 * kMiB);
        tree.File("home/cache/sub/b.bin", 1 * kMiB);
        tree.File("home/trash/c.bin", 2 * kMiB);
        tree.File("protected/system.dll", 7 * kMiB);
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

    // Waits for the walk now running to end, then draws the frame that
    // takes its figures in.
    void FrameAfterWork()
    {
        ASSERT_TRUE(WaitForCleanupWork(state, std::chrono::steady_clock::now() + kWorkDeadline));
        Frame();
    }

    // Waits for the emptying to end and closes the confirmation, which
    // shows what it freed.
    void FinishEmptying()
    {
        FrameAfterWork();
        Click(Find("Close").Center());
        Frame();
    }

    // The first frame starts measuring; this one shows the figures.
    void FirstFrames()
    {
        Frame();
        FrameAfterWork();
    }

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
        const float box = ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2.0f;
        Click(ImVec2(hit.min.x - ImGui::GetStyle().ItemSpacing.x - box * 0.5f, hit.Center().y));
    }

    // Clicks "Clean Selected" and lets the popup appear.
    void OpenConfirmation()
    {
        Click(Find("Clean Selected").Center());
        Frame();
    }

    DataTree tree;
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
    FirstFrames();
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_TRUE(state.junkMeasured);
    EXPECT_TRUE(ui.HasText("4.0 MB"));
    EXPECT_TRUE(ui.HasText("2.0 MB"));
    EXPECT_TRUE(ui.HasText("0 B"));

    tree.File("home/cache/late.bin", 50 * kMiB);
    Frame();
    Frame();
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(state.junkLocations[0].size, 4 * kMiB);
    EXPECT_TRUE(ui.HasText("4.0 MB"));
}

TEST_F(CleanupTabTest, DrawsHeadingRowsAndTheirColours)
{
    FirstFrames();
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
    FirstFrames();
    Find("Space to free: 0 B");
    Click(Find("Clean Selected").Center());
    Frame();
    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_FALSE(app.openCleanupConfirm);
}

TEST_F(CleanupTabTest, TickingAddsTheSizeInTheSameFrameAndSurvivesFrames)
{
    FirstFrames();
    ClickTick("User Cache Folder");
    EXPECT_EQ(state.junkSelected[0], 1);
    Find("Space to free: 4.0 MB");
    ClickTick("Trash");
    Find("Space to free: 6.0 MB");
    ClickTick("User Cache Folder");
    EXPECT_EQ(state.junkSelected[0], 0);
    Find("Space to free: 2.0 MB");
}

TEST_F(CleanupTabTest, ConfirmationShowsTheSameTotalAndCancelChangesNothing)
{
    FirstFrames();
    ClickTick("User Cache Folder");
    ClickTick("Trash");
    OpenConfirmation();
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

// The confirmation names every folder it will empty, with its size, between
// the warning and the total; nothing it will not touch.
TEST_F(CleanupTabTest, TheConfirmationNamesEachFolderWithItsSize)
{
    FirstFrames();
    ClickTick("User Cache Folder");
    ClickTick("Trash");
    OpenConfirmation();
    const TextHit warning = Find("All files in the selected folders will be permanently deleted!");
    const TextHit total = Find("Total: 6.0 MB  -  Are you sure?");
    // What the frame drew between the two lines, in order.
    std::vector<std::string> listed;
    for (const DrawnLine& line : ui.Lines()) {
        if (line.top > warning.max.y && line.top < total.min.y) {
            listed.push_back(line.text);
        }
    }
    const std::vector<std::string> expected = {
        "User Cache Folder 4.0 MB",
        (tree.Root() / "home/cache").string(),
        "Trash 2.0 MB",
        (tree.Root() / "home/trash").string(),
    };
    EXPECT_EQ(listed, expected) << ui.AllText();
    EXPECT_EQ(FoldersToEmpty(state).size(), 2u);
}

// Escape answers the confirmation as "Cancel" does, and closes what the
// emptying freed as "Close" does.
TEST_F(CleanupTabTest, EscapeCancelsTheConfirmationAndClosesItsResults)
{
    FirstFrames();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    ui.PressKey(compat::Key::Escape, false, draw);
    Frame();
    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_TRUE(fs::exists(tree.Root() / "home/cache/a.bin"));
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{1, 0, 0}));

    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    FrameAfterWork();
    Find("User Cache Folder: Freed 4.0 MB");
    ui.PressKey(compat::Key::Escape, false, draw);
    Frame();
    EXPECT_FALSE(ui.HasText("Freed"));
    EXPECT_TRUE(fs::is_empty(tree.Root() / "home/cache"));
    EXPECT_EQ(state.confirmStep, ConfirmStep::Question);
}

// Many folders: the list scrolls inside the confirmation, which keeps its
// total and its buttons on the screen.
TEST_F(CleanupTabTest, ALongListOfFoldersScrollsAndKeepsTheButtonsInView)
{
    for (int i = 0; i < 30; ++i) {
        const std::string name = "cache" + std::to_string(i);
        tree.File("home/many/" + name + "/f.bin", 1024);
        extraFolders.push_back(UserLocation("Many " + std::to_string(i), tree.Root() / "home/many" / name));
    }
    FirstFrames();
    std::fill(state.junkSelected.begin(), state.junkSelected.end(), 1);
    OpenConfirmation();
    Frame();
    EXPECT_EQ(FoldersToEmpty(state).size(), 33u);
    const TextHit warning = Find("All files in the selected folders will be permanently deleted!");
    const TextHit total = Find("Are you sure?");
    const TextHit yes = Find("Yes, Delete");
    EXPECT_LT(yes.max.y, kHeight);
    EXPECT_GT(yes.min.y, total.max.y);
    // The first folders are in the list; the last lies below its fold (as
    // it does below the rows' own).
    bool firstListed = false;
    for (const DrawnLine& line : ui.Lines()) {
        firstListed = firstListed || (line.top > warning.max.y && line.top < total.min.y &&
                                      line.text.rfind("Many 0 ", 0) == 0);
    }
    EXPECT_TRUE(firstListed) << ui.AllText();
    EXPECT_FALSE(ui.HasText("Many 29"));
}

TEST_F(CleanupTabTest, YesDeleteEmptiesTickedFoldersAndShowsWhatRemains)
{
    FirstFrames();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    FinishEmptying();

    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_TRUE(fs::is_directory(tree.Root() / "home/cache"));
    EXPECT_TRUE(fs::is_empty(tree.Root() / "home/cache"));
    EXPECT_TRUE(fs::exists(tree.Root() / "home/trash/c.bin"));
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 0, 0}));
    Find("Space to free: 0 B");
    EXPECT_FALSE(ui.HasText("4.0 MB"));
    EXPECT_EQ(sourceCalls, 1);
}

TEST_F(CleanupTabTest, RefusedAndMissingRowsSayWhyAndCannotBeTicked)
{
    extraFolders = {UserLocation("Home Itself", tree.Root() / "home"),
                    UserLocation("Somewhere Else", tree.Dir("elsewhere"))};
    FirstFrames();
    const ImU32 hint = ImGui::GetColorU32(ImVec4(0.5f, 0.5f, 0.5f, 1.0f));
    const struct {
        const char* label;
        const char* reason;
    } rows[] = {
        {"Crash Reports", "Not found"},
        {"Home Itself", "Not emptied: protected folder"},
        {"Somewhere Else", "Not emptied: outside your home folder"},
    };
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
    FirstFrames();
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
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 1, 0}));
    Find("Space to free: 2.0 MB");
}

TEST_F(CleanupTabTest, AfterDeletingARowSaysWhatItKept)
{
    const UndeletableFile locked(tree, "home/cache/app/locked.dat", 2 * kMiB);
    if (!locked.Works()) {
        GTEST_SKIP() << "cannot make a file undeletable here";
    }
    FirstFrames();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    EXPECT_FALSE(ui.HasText("Kept"));
    Click(Find("Yes, Delete").Center());
    FinishEmptying();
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
    app.session.WalkHere(scanned);
    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    FirstFrames();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    FinishEmptying();
    ASSERT_TRUE(fs::is_empty(tree.Root() / "home/cache"));

    AppState fresh;
    fresh.session.WalkHere(scanned);
    ExpectSameTreeFigures(*app.session.Results()->root, *fresh.session.Results()->root);
    EXPECT_TRUE(app.session.Results()->largeFiles.empty());
    for (int i = 0; i < kCategoryCount; ++i) {
        EXPECT_EQ(app.session.Results()->categories[i].totalBytes, fresh.session.Results()->categories[i].totalBytes) << i;
        EXPECT_EQ(app.session.Results()->categories[i].fileCount, fresh.session.Results()->categories[i].fileCount) << i;
    }
}

// A scan that runs while the folders are emptied holds no results to walk
// again; the refresh waits for the next results there are.
TEST_F(CleanupTabTest, AnEmptyingThatEndsDuringAScanRefreshesTheResultsThatFollow)
{
    tree.File("home/cache/sub/video.mkv", 60 * kMiB);
    const std::string scanned = (tree.Root() / "home").string();
    app.session.WalkHere(scanned);
    FirstFrames();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    app.session.SimulateScanning(true);
    FinishEmptying();
    ASSERT_TRUE(fs::is_empty(tree.Root() / "home/cache"));
    app.session.SimulateScanning(false);
    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);  // not walked again yet
    Frame();
    EXPECT_TRUE(app.session.Results()->largeFiles.empty());
    AppState fresh;
    fresh.session.WalkHere(scanned);
    ExpectSameTreeFigures(*app.session.Results()->root, *fresh.session.Results()->root);
}

// Lets the walk into one folder at a time, as the test allows: the walks
// ask the probe before they open each folder.
class Turnstile {
public:
    void Pass()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || permits_ > 0; });
        if (!open_) {
            --permits_;
        }
        --waiting_;
        ++passed_;
        changed_.notify_all();
    }
    void Allow(int folders)
    {
        std::lock_guard lock(mutex_);
        permits_ += folders;
        changed_.notify_all();
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once `passed` folders went through and the walk waits at the next.
    bool WaitUntilHeldAfter(int passed)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, std::chrono::steady_clock::now() + kWorkDeadline,
                                   [&] { return passed_ == passed && waiting_ == 1; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
    int waiting_ = 0;
    int passed_ = 0;
    bool open_ = false;
};

// The probe through a turnstile for as long as the test runs; opened and
// taken away however the test ends, after the walk it holds has ended.
class HeldWalks {
public:
    HeldWalks()
    {
        SetCleanProbe([turnstile = turnstile_](const std::string&) { turnstile->Pass(); });
    }
    ~HeldWalks()
    {
        turnstile_->Open();
        SetCleanProbe(nullptr);
    }
    Turnstile& Gate() { return *turnstile_; }

private:
    std::shared_ptr<Turnstile> turnstile_ = std::make_shared<Turnstile>();
};

std::uint64_t BytesBelow(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += Taken(entry.file_size());
        }
    }
    return bytes;
}

std::size_t EntriesBelow(const fs::path& folder)
{
    return static_cast<std::size_t>(
        std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()));
}

// A cache of many small files: `folders` folders of 100 files, of 1 to 100
// bytes each.
class BulkCleanupTest : public CleanupTabTest {
protected:
    static constexpr int kFolders = 200;
    static constexpr int kFilesPerFolder = 100;
    // Each folder's files, of 1 to 100 bytes, as the disk holds them.
    static std::uint64_t FolderBytes()
    {
        std::uint64_t bytes = 0;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            bytes += Taken(static_cast<std::uint64_t>(file + 1));
        }
        return bytes;
    }

    BulkCleanupTest()
    {
        for (int folder = 0; folder < kFolders; ++folder) {
            const fs::path dir = tree.Dir("home/bulk/d" + std::to_string(folder));
            for (int file = 0; file < kFilesPerFolder; ++file) {
                std::ofstream(dir / ("f" + std::to_string(file))) << std::string(file + 1, 'x');
            }
        }
        extraFolders = {UserLocation("Bulk Cache", tree.Root() / "home/bulk")};
    }

    // After the first frames, which measure it.
    void EmptyBulk()
    {
        ClickTick("Bulk Cache");
        OpenConfirmation();
        Click(Find("Yes, Delete").Center());
    }

    // "Removed N files and folders, S" as this frame drew it.
    std::string ProgressLine() const
    {
        for (const DrawnLine& line : ui.Lines()) {
            if (line.text.rfind("Removed ", 0) == 0) {
                return line.text;
            }
        }
        return {};
    }

    static std::string ProgressAfter(int folders)
    {
        const std::uint64_t entries = static_cast<std::uint64_t>(folders) * (kFilesPerFolder + 1);
        return "Removed " + std::to_string(entries) + " files and folders, " + FormatSize(folders * FolderBytes());
    }

    fs::path Bulk() const { return tree.Root() / "home/bulk"; }
};

TEST_F(BulkCleanupTest, EmptyingRunsWhileFramesAreDrawnAndFreesWhatLeftTheDisk)
{
    const std::uint64_t before = BytesBelow(Bulk());
    ASSERT_EQ(before, kFolders * FolderBytes());
    FirstFrames();
    EmptyBulk();
    const auto deadline = std::chrono::steady_clock::now() + kWorkDeadline;
    while (CurrentActivity(state) != CleanupActivity::Idle && std::chrono::steady_clock::now() < deadline) {
        Frame();
    }
    ASSERT_EQ(CurrentActivity(state), CleanupActivity::Idle);
    Frame();
    EXPECT_FALSE(ui.HasText("Removed "));
    EXPECT_TRUE(fs::is_directory(Bulk()));
    EXPECT_TRUE(fs::is_empty(Bulk()));
    // One line for the one location emptied.
    Find("Bulk Cache: Freed " + FormatSize(before - 0));
    EXPECT_EQ(ui.AllText().find("Freed"), ui.AllText().rfind("Freed"));
    Click(Find("Close").Center());
    Frame();
    EXPECT_FALSE(ui.HasText("Freed"));
    EXPECT_EQ(state.junkSelected.back(), 0);
    Find("Space to free: 0 B");
}

TEST_F(BulkCleanupTest, ProgressGrowsBetweenFramesAndCancelLeavesTheRestInPlace)
{
    const std::uint64_t before = BytesBelow(Bulk());
    FirstFrames();
    HeldWalks held;
    EmptyBulk();
    ASSERT_TRUE(held.Gate().WaitUntilHeldAfter(0));
    Frame();
    Find("Emptying Bulk Cache...");
    EXPECT_EQ(ProgressLine(), ProgressAfter(0));
    EXPECT_FALSE(ui.HasText("Are you sure?"));

    held.Gate().Allow(1);
    ASSERT_TRUE(held.Gate().WaitUntilHeldAfter(1));
    Frame();
    EXPECT_EQ(ProgressLine(), ProgressAfter(1));
    held.Gate().Allow(9);
    ASSERT_TRUE(held.Gate().WaitUntilHeldAfter(10));
    Frame();
    EXPECT_EQ(ProgressLine(), ProgressAfter(10));

    // Asked while the walk waits at the eleventh folder: it goes no further.
    Click(Find("Cancel").Center());
    Frame();
    Find("Stopping...");
    held.Gate().Open();
    FrameAfterWork();
    EXPECT_FALSE(ui.HasText("Removed "));
    EXPECT_EQ(EntriesBelow(Bulk()), static_cast<std::size_t>((kFolders - 10) * (kFilesPerFolder + 1)));
    const std::uint64_t after = BytesBelow(Bulk());
    EXPECT_EQ(after, (kFolders - 10) * FolderBytes());
    Find("Bulk Cache: Freed " + FormatSize(before - after) + ", then stopped");
    // Still ticked, and measured again for what is left.
    EXPECT_EQ(state.junkSelected.back(), 1);
    if (CurrentActivity(state) == CleanupActivity::Measuring) {
        Find("Measuring...");
    }
    FrameAfterWork();
    Click(Find("Close").Center());
    Frame();
    EXPECT_EQ(state.junkLocations.back().size, after);
    Find(FormatSize(after));
    EXPECT_TRUE(ui.HasText("Space to free: " + FormatSize(after)));
}

// Escape while the folders are emptied does what "Cancel" does there: the
// walk stops where it is and the rest stays in place.
TEST_F(BulkCleanupTest, EscapeWhileEmptyingStopsTheWalkAsCancelDoes)
{
    FirstFrames();
    HeldWalks held;
    EmptyBulk();
    held.Gate().Allow(3);
    ASSERT_TRUE(held.Gate().WaitUntilHeldAfter(3));
    Frame();
    Find("Emptying Bulk Cache...");
    ui.PressKey(compat::Key::Escape, false, draw);
    Find("Stopping...");
    held.Gate().Open();
    FrameAfterWork();
    EXPECT_EQ(EntriesBelow(Bulk()), static_cast<std::size_t>((kFolders - 3) * (kFilesPerFolder + 1)));
    Find("Bulk Cache: Freed " + FormatSize(3 * FolderBytes()) + ", then stopped");
}

TEST_F(BulkCleanupTest, ClosingWhileEmptyingStopsTheWalkAndLeavesTheRestInPlace)
{
    FirstFrames();
    HeldWalks held;
    EmptyBulk();
    held.Gate().Allow(5);
    ASSERT_TRUE(held.Gate().WaitUntilHeldAfter(5));
    const std::atomic<bool>& cancel = state.work->progress.cancel;
    // The state goes with the window: its destruction asks the walk to stop
    // and waits for it, here while the walk is held at the sixth folder.
    std::thread closing([this] { state = CleanupState(); });
    const auto deadline = std::chrono::steady_clock::now() + kWorkDeadline;
    while (!cancel.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(cancel.load());
    held.Gate().Open();
    closing.join();
    EXPECT_EQ(EntriesBelow(Bulk()), static_cast<std::size_t>((kFolders - 5) * (kFilesPerFolder + 1)));
    EXPECT_EQ(BytesBelow(Bulk()), (kFolders - 5) * FolderBytes());
}

TEST_F(CleanupTabTest, RowsShowMeasuringUntilTheirFiguresArriveAndMeasureAgainRefreshesThem)
{
    {
        HeldWalks held;
        Frame();
        ASSERT_TRUE(held.Gate().WaitUntilHeldAfter(0));  // at home/cache/sub
        Frame();
        const TextHit measuring = Find("Measuring...");
        EXPECT_NEAR(measuring.Center().y, Find("User Cache Folder").Center().y, 0.5f);
        EXPECT_FALSE(ui.HasText("4.0 MB"));
        // Neither button works while a walk runs.
        Click(Find("Measure again").Center());
        ClickTick("User Cache Folder");
        Click(Find("Clean Selected").Center());
        Frame();
        EXPECT_FALSE(app.openCleanupConfirm);
        EXPECT_FALSE(ui.HasText("Are you sure?"));
        Find("Space to free: 0 B");
        held.Gate().Open();
        FrameAfterWork();
    }
    EXPECT_FALSE(ui.HasText("Measuring..."));
    Find("4.0 MB");
    // The tick made while measuring counts once the figure is in.
    Find("Space to free: 4.0 MB");

    tree.File("home/cache/late.bin", 50 * kMiB);
    Click(Find("Measure again").Center());
    FrameAfterWork();
    Find("54.0 MB");
    Find("Space to free: 54.0 MB");
    EXPECT_EQ(sourceCalls, 1);
}

TEST_F(CleanupTabTest, AWalkThatCannotStartLeavesTheTabIdleAndSaysWhy)
{
    state.work->worker.launch = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Frame();
    Frame();
    EXPECT_EQ(CurrentActivity(state), CleanupActivity::Idle);
    Find("Could not start measuring: ");
    EXPECT_FALSE(ui.HasText("Measuring..."));
    Find("Not measured");

    state.work->worker.launch = nullptr;
    Click(Find("Measure again").Center());
    FrameAfterWork();
    EXPECT_FALSE(ui.HasText("Could not start"));
    Find("4.0 MB");

    ClickTick("User Cache Folder");
    OpenConfirmation();
    state.work->worker.launch = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Click(Find("Yes, Delete").Center());
    Frame();
    EXPECT_FALSE(ui.HasText("Are you sure?"));
    Find("Could not start emptying: ");
    EXPECT_EQ(CurrentActivity(state), CleanupActivity::Idle);
    EXPECT_TRUE(fs::exists(tree.Root() / "home/cache/a.bin"));
    EXPECT_EQ(state.junkSelected[0], 1);
    Find("Space to free: 4.0 MB");
}

} // namespace
