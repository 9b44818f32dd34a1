/*
 * These tests check which items may go to the Trash, how one gets there from a tab or a direct
 * request, and what the scan results say afterwards. The judging tests give JudgeRemovableItem a
 * path and a GuardPlaces. The others walk a temporary tree into an AppState, then move an item
 * either by clicks in drawn frames or through RequestTrash followed by TrashPromptedItem. They
 * then hold the results of that AppState against those of a separate, newly walked one. HOME and
 * XDG_DATA_HOME must point at the shared fixture home before anything is moved, so both fixtures
 * hold a FixtureHomeScope as their first member.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/folder_clean.h"
#include "platform/trash.h"
#include "scan/directory_walk.h"
#include "scan/results_removal.h"
#include "views/app_state.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_figures.h"
#include "tests/views/view_fixture.h"
#include "views/trash_action.h"
#include "views/folders_tab.h"
#include "views/large_files_tab.h"

namespace fs = std::filesystem;

namespace {

// A 64-bit constant, so products such as 60 * kMiB (62,914,560) are worked out in 64 bits.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Every trash test of a process shares this one fixture home, pointed at by
// HOME and XDG_DATA_HOME while a test runs, so nothing reaches the user's own
// Trash.
class FixtureHome {
public:
    // The home is built on the first call and lasts until the process exits, so it outlives each
    // test and scope. What one test trashes is therefore still in the Trash for the next: a test
    // that expects an exact name there, such as files/big.mkv, relies on no earlier test having
    // trashed an item of that name.
    static FixtureHome& Get()
    {
        static FixtureHome home;
        return home;
    }

    std::string Home() const { return tree_.Root().string() + "/home"; }
    // The value given to XDG_DATA_HOME. The Trash path is built on it, so the two have to change
    // together.
    std::string DataHome() const { return Home() + "/.local/share"; }
    std::string Trash() const { return DataHome() + "/Trash"; }

private:
    // Stops at .local/share: the Trash folder itself does not exist until a move or a test makes
    // it.
    FixtureHome()
    {
        tree_.Dir("home/.local/share");
    }

    TempTree tree_;
};

// HOME and XDG_DATA_HOME point at the fixture home while a test runs.
class FixtureHomeScope {
public:
    // Both old values are saved before either variable is overwritten, as the destructor has
    // nothing else to restore them from.
    FixtureHomeScope()
    {
        Save("HOME", home_);
        Save("XDG_DATA_HOME", dataHome_);
        ::setenv("HOME", FixtureHome::Get().Home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", FixtureHome::Get().DataHome().c_str(), 1);
    }
    ~FixtureHomeScope()
    {
        Restore("HOME", home_);
        Restore("XDG_DATA_HOME", dataHome_);
    }
    // A copy would put the old values back a second time, possibly while another scope is still in
    // force.
    FixtureHomeScope(const FixtureHomeScope&) = delete;
    FixtureHomeScope& operator=(const FixtureHomeScope&) = delete;

private:
    // Leaves `value` empty when the variable is not set, which Restore reads as "unset it again".
    // The text is copied into a string because the pointer from getenv may not survive a later
    // setenv.
    static void Save(const char* name, std::optional<std::string>& value)
    {
        if (const char* text = std::getenv(name)) {
            value = text;
        }
    }
    // A variable that was unset is removed rather than set to an empty text, since programs can
    // tell the two apart.
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> home_;
    std::optional<std::string> dataHome_;
};

// Gives an empty string for a file that cannot be opened, so a missing file shows up as a failed
// search in the caller and not as an error here.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Keeps the order of the results, so comparing two of these lists also compares how the large
// files are sorted. The session must have been walked first, as Results() is dereferenced
// unchecked.
std::vector<std::string> LargePaths(const AppState& app)
{
    std::vector<std::string> paths;
    for (const LargeFileEntry& entry : app.session.Results()->largeFiles) {
        paths.push_back(entry.path);
    }
    return paths;
}

// A protected place is refused itself, and so is a folder above it, but what lies inside a user
// folder may go: Documents is refused while Documents/letter.txt is allowed. The temporary root is
// refused only because home and system lie below it.
TEST(JudgeRemovableItemTest, ProtectedPlacesRootsAndWhatHoldsThemAreRefused)
{
    TempTree tree;
    const std::string root = tree.RootString();
    tree.File("home/Documents/letter.txt", 10);
    tree.File("system/core.bin", 10);
    tree.File("scan/big.iso", 10);
    tree.Dir("scan/folder");
    // Leads to a forbidden folder, so the case for it fails if the judging follows a link in the
    // last part of the path.
    tree.Symlink("scan/link", tree.Root() / "system");
    GuardPlaces guard;
    guard.home = root + "/home";
    guard.userFolders = {root + "/home/Documents"};
    guard.forbidden = {root + "/system"};
    const std::pair<std::string, CleanVerdict> cases[] = {
        {"/", CleanVerdict::Protected},
        {root + "/system", CleanVerdict::Protected},
        {root, CleanVerdict::Protected},  // holds a protected folder
        {root + "/home", CleanVerdict::Protected},
        {root + "/home/Documents", CleanVerdict::Protected},
        {root + "/home/Documents/letter.txt", CleanVerdict::Allowed},
        {root + "/scan/big.iso", CleanVerdict::Allowed},
        {root + "/scan/folder", CleanVerdict::Allowed},
        {root + "/scan/folder/", CleanVerdict::Allowed},
        {root + "/scan/link", CleanVerdict::Allowed},  // the link itself, not the folder it leads to
        {root + "/scan/missing", CleanVerdict::Missing},
        {root + "/absent/big.iso", CleanVerdict::Missing},
        {"relative/big.iso", CleanVerdict::Missing},
    };
    for (const auto& [path, verdict] : cases) {
        EXPECT_EQ(JudgeRemovableItem(path, guard), verdict) << path;
    }
}

// The system's own files are refused at any depth, and a merged-/usr link
// as itself as well as through what it leads to; what only holds a system
// folder's neighbours stays allowed.
TEST(JudgeRemovableItemTest, TheSystemsOwnFilesAreRefusedAtAnyDepth)
{
    TempTree tree;
    const std::string root = tree.RootString();
    tree.File("usr/lib/libc.so.6", 10);
    tree.File("usr/bin/sh", 10);
    tree.File("var/lib/dpkg/status", 10);
    tree.File("var/log/big.log", 10);
    tree.File("var/cache/app/blob", 10);
    tree.File("opt/tool/data.bin", 10);
    // Both links lead to the same usr/lib. Only lib64 is listed in guard.system, which is why it
    // is refused while opt/tool/runtime is allowed.
    tree.Symlink("lib64", tree.Root() / "usr/lib");
    tree.Symlink("opt/tool/runtime", tree.Root() / "usr/lib");
    GuardPlaces guard;
    // The two lists reach differently far. A forbidden place leaves its contents movable, so
    // var/log/big.log is allowed under var; a system place covers everything below it, so
    // usr/bin/sh is refused. The package database is a system place inside a forbidden one, and
    // var/lib is refused for holding it.
    guard.forbidden = {root + "/var", root + "/opt"};
    guard.system = {root + "/usr", root + "/lib64", root + "/var/lib/dpkg"};
    const std::pair<std::string, CleanVerdict> cases[] = {
        {root + "/usr", CleanVerdict::Protected},
        {root + "/usr/lib", CleanVerdict::Protected},
        {root + "/usr/lib/libc.so.6", CleanVerdict::Protected},
        {root + "/usr/bin/sh", CleanVerdict::Protected},
        {root + "/lib64", CleanVerdict::Protected},                  // the link itself
        {root + "/lib64/libc.so.6", CleanVerdict::Protected},        // through the link
        {root + "/var/lib/dpkg", CleanVerdict::Protected},
        {root + "/var/lib/dpkg/status", CleanVerdict::Protected},
        {root + "/var/lib", CleanVerdict::Protected},                // holds the package database
        {root + "/var/log/big.log", CleanVerdict::Allowed},
        {root + "/var/cache/app", CleanVerdict::Allowed},
        {root + "/opt/tool/data.bin", CleanVerdict::Allowed},
        {root + "/opt/tool/runtime", CleanVerdict::Allowed},         // another link, moved as a link
    };
    for (const auto& [path, verdict] : cases) {
        EXPECT_EQ(JudgeRemovableItem(path, guard), verdict) << path;
    }
}

// The program's own list, on this machine's real files: only judged, never
// moved.
TEST(JudgeRemovableItemTest, ThisMachinesSystemFilesAreRefused)
{
    const GuardPlaces guard = TrashGuardPlaces();
    for (const char* path : {"/usr/lib", "/usr/bin", "/etc/passwd", "/etc", "/bin", "/lib", "/sbin", "/boot",
                             "/var/lib/dpkg", "/usr/lib/x86_64-linux-gnu/libc.so.6", "/lib64"}) {
        // Paths this machine does not have are skipped, since they would be judged missing. lstat
        // looks at the link itself, so /bin or /lib counts as present where it is only a link.
        struct stat status {};
        if (::lstat(path, &status) == 0) {
            EXPECT_EQ(JudgeRemovableItem(path, guard), CleanVerdict::Protected) << path;
        }
    }
}

// A scanned folder with three large files and two small ones, plus a headless interface to draw
// the tabs in. The scan is done in the constructor, so each test starts with results that match
// the disk.
class TrashFlowTest : public testing::Test {
protected:
    TrashFlowTest()
    {
        // The sizes are picked up again in the tests: big.mkv is shown as 60.0 MB, and docs as
        // 125.0 MB, from 70 + 55 MiB and 300 bytes that vanish in the rounding.
        tree_.File("scan/media/big.mkv", 60 * kMiB);
        tree_.File("scan/media/small.mp4", 1000);
        tree_.File("scan/docs/report.pdf", 70 * kMiB);
        tree_.File("scan/docs/deep/disk.iso", 55 * kMiB);
        tree_.File("scan/docs/deep/notes.txt", 300);
        guard_.home = FixtureHome::Get().Home();
        // The fixture's files are sparse: listed by their lengths.
        app_.sizeBasis = SizeBasis::Apparent;
        // Comes after the files are made, as the results hold only what the walk finds.
        app_.session.WalkHere(ScanRoot());
    }

    std::string ScanRoot() const { return tree_.RootString() + "/scan"; }
    std::string Item(const std::string& relative) const { return ScanRoot() + "/" + relative; }

    // The figures a fresh scan of the fixture gives now.
    void ExpectSameAsAFreshScan()
    {
        // The state under test is not walked again here, so a figure the move failed to bring up
        // to date shows as a difference from this second one.
        AppState fresh;
        fresh.session.WalkHere(ScanRoot());
        ExpectSameTreeFigures(*app_.session.Results()->root, *fresh.session.Results()->root);
        EXPECT_EQ(LargePaths(app_), LargePaths(fresh));
        for (int i = 0; i < kCategoryCount; ++i) {
            EXPECT_EQ(app_.session.Results()->categories[i].totalBytes, fresh.session.Results()->categories[i].totalBytes) << i;
            EXPECT_EQ(app_.session.Results()->categories[i].fileCount, fresh.session.Results()->categories[i].fileCount) << i;
        }
    }

    // Draws one frame's worth of the chosen tab, the folders tab for true and the large files tab
    // for false. The tests pass it to the interface as the callback that each frame runs.
    void DrawTab(bool folders)
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 800));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        if (folders) {
            DrawFoldersTab(app_, 1200.0f, 742.0f);
        } else {
            DrawLargeFilesTab(app_, 1200.0f, 742.0f);
        }
        ImGui::End();
    }

    // The lowest place on screen where `text` was drawn: the modal's button
    // rather than its title.
    std::optional<ImVec2> Lowest(const std::string& text) const
    {
        // Each match overwrites the one before, so the last matching line in the order of Lines()
        // wins; with no match the result is empty. Lines holding two buttons side by side are why
        // the centre is taken of the matched words and not of the whole line.
        std::optional<ImVec2> found;
        for (const DrawnLine& line : ui_.Lines()) {
            if (const std::size_t at = line.text.find(text); at != std::string::npos) {
                found = HitIn(line, at, text.size()).Center();
            }
        }
        return found;
    }

    // Declared first so that the variables already point at the fixture home when the other
    // members are built, and are put back only after those are destroyed.
    FixtureHomeScope home_;
    TempTree tree_;
    // Goes to PlanTrash and TrashPromptedItem where a test calls them itself. The drawing
    // functions are not given it, so changing it does not affect a move made by clicks.
    GuardPlaces guard_;
    AppState app_;
    HeadlessUi ui_;
};

// Goes the whole way by mouse: right click on the row, menu entry, confirmation, button. It then
// checks the disk, the Trash, the results and the next drawn frame.
TEST_F(TrashFlowTest, ALargeFileGoesToTheTrashAndLeavesEveryFigure)
{
    const std::string big = Item("media/big.mkv");
    // Nothing is moved unless it would land in the fixture's own trash.
    ASSERT_EQ(PlanTrash(ScanRoot(), big, guard_).destination, FixtureHome::Get().Trash());
    auto draw = [&] { DrawTab(false); };
    ui_.Frame(draw);
    const auto row = ui_.FindText("big.mkv");
    ASSERT_TRUE(row.has_value());
    ImGuiIO& io = ImGui::GetIO();
    // ImGui takes in the mouse state once per frame, so hovering, pressing and releasing each need
    // a frame of their own; set within one frame, the press would be lost.
    io.MousePos = row->Center();
    ui_.Frame(draw);
    io.MouseDown[ImGuiMouseButton_Right] = true;
    ui_.Frame(draw);
    io.MouseDown[ImGuiMouseButton_Right] = false;
    ui_.Frame(draw);
    // One more frame lets the menu open and be laid out before its text is looked for. The same
    // goes for the frames after the click on the entry.
    ui_.Frame(draw);
    const auto menu = ui_.FindText("Move to Trash");
    ASSERT_TRUE(menu.has_value());
    ui_.Click(menu->Center(), draw);
    ui_.Frame(draw);
    ui_.Frame(draw);
    EXPECT_TRUE(ui_.HasText("Move this file to the Trash?"));
    EXPECT_TRUE(ui_.HasText(big));
    EXPECT_TRUE(ui_.HasText("Size:     60.0 MB"));
    EXPECT_TRUE(ui_.HasText("Goes to:  " + FixtureHome::Get().Trash()));

    const auto confirm = Lowest("Move to Trash");
    ASSERT_TRUE(confirm.has_value());
    ui_.Click(*confirm, draw);
    EXPECT_FALSE(fs::exists(big));
    // The item goes to files/ and the record of its origin to info/, under the same name with
    // .trashinfo added.
    const fs::path trashed = fs::path(FixtureHome::Get().Trash()) / "files" / "big.mkv";
    EXPECT_EQ(fs::file_size(trashed), 60 * kMiB);
    const std::string info = ReadText(fs::path(FixtureHome::Get().Trash()) / "info" / "big.mkv.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    // Searches for the path as it stands, which works as long as it has no characters that the
    // trash format percent-encodes.
    EXPECT_NE(info.find("Path=" + big), std::string::npos) << info;
    // An empty path means that the confirmation has let go of the item.
    EXPECT_TRUE(CurrentView(app_).trashPrompt.path.empty());
    ExpectSameAsAFreshScan();
    // The text searched is that of a drawn frame, so a new one is needed to see the list without
    // the row.
    ui_.Frame(draw);
    EXPECT_FALSE(ui_.HasText("big.mkv"));
    EXPECT_FALSE(ui_.HasText("Move this file"));
}

// The folder tab's way in: the button in the details of the selected folder, with no context menu.
// The selection has to be set before the first frame, or there are no details to click in.
TEST_F(TrashFlowTest, AFolderFromItsDetailsGoesWithEverythingInIt)
{
    const std::string docs = Item("docs");
    ASSERT_EQ(PlanTrash(ScanRoot(), docs, guard_).destination, FixtureHome::Get().Trash());
    CurrentView(app_).selectedFolder = FindFolderByPath(*app_.session.Results()->root, docs);
    ASSERT_NE(CurrentView(app_).selectedFolder, nullptr);
    auto draw = [&] { DrawTab(true); };
    ui_.Frame(draw);
    // Only the right half of the 1200 wide window is searched, so the same words drawn further
    // left cannot be taken for the button.
    const auto button = FindTextBetween(ui_, "Move to Trash", 600.0f, 1200.0f);
    ASSERT_TRUE(button.has_value());
    ui_.Click(button->Center(), draw);
    ui_.Frame(draw);
    ui_.Frame(draw);
    EXPECT_TRUE(ui_.HasText("Move this folder to the Trash?"));
    EXPECT_TRUE(ui_.HasText("Size:     125.0 MB"));
    ui_.Click(*Lowest("Move to Trash"), draw);
    EXPECT_FALSE(fs::exists(docs));
    EXPECT_TRUE(fs::exists(fs::path(FixtureHome::Get().Trash()) / "files" / "docs" / "deep" / "disk.iso"));
    EXPECT_TRUE(fs::exists(fs::path(FixtureHome::Get().Trash()) / "info" / "docs.trashinfo"));
    // The selected node left the tree with the folder, so a selection still set would point at a
    // node that is gone.
    EXPECT_EQ(CurrentView(app_).selectedFolder, nullptr);
    // The tree keeps no per-category file counts per folder, so those stay.
    ExpectSameAsAFreshScan();
}

// Runs four refusals or failures one after another against the same results. Each must return
// false, leave a reason in the prompt and change neither the disk nor the figures.
TEST_F(TrashFlowTest, ARefusalOrAFailureSaysWhyAndChangesNothing)
{
    const std::string report = Item("docs/report.pdf");
    // Walked before any attempt, as the reference that the results must still match after each
    // one.
    AppState before;
    before.session.WalkHere(ScanRoot());
    struct Case {
        std::string what;
        std::string path;
        bool folder;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string failure;  // part of the reason shown
    };
    // Whether the Trash exists at this point depends on the tests run before, so the last case
    // handles both: an existing one is renamed aside and brought back, a missing one stays
    // missing.
    const fs::path trash = FixtureHome::Get().Trash();
    const fs::path aside = trash.string() + ".aside";
    const Case cases[] = {
        {"a folder holding a protected one", Item("docs"), true,
         [&] { guard_.forbidden = {Item("docs/deep")}; }, [&] { guard_.forbidden.clear(); },
         "protected folder"},
        {"the scan root's own file system root", "/", true, [] {}, [] {}, "drive root"},
        {"a scan running", report, false, [&] { app_.session.SimulateScanning(true); }, [&] { app_.session.SimulateScanning(false); },
         "scan is running"},
        {"no trash folder can be made", report, false,
         [&] {
             if (fs::exists(trash)) {
                 fs::rename(trash, aside);
             }
             std::ofstream(trash) << "not a folder";
         },
         [&] {
             // The plain file has to go first, because a folder cannot be renamed over it.
             fs::remove(trash);
             if (fs::exists(aside)) {
                 fs::rename(aside, trash);
             }
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is made before the obstacle is set up, so the refusal has to come from the
        // move itself.
        RequestTrash(app_, c.path, 70 * kMiB, c.folder);
        c.arrange();
        EXPECT_FALSE(TrashPromptedItem(app_, guard_));
        // Undone before the checks, so that a failing check cannot leave the obstacle in place for
        // the next case or the next test.
        c.restore();
        EXPECT_FALSE(CurrentView(app_).trashPrompt.failure.empty());
        EXPECT_NE(CurrentView(app_).trashPrompt.failure.find(c.failure), std::string::npos) << CurrentView(app_).trashPrompt.failure;
        EXPECT_TRUE(fs::exists(report));
        ExpectSameTreeFigures(*app_.session.Results()->root, *before.session.Results()->root);
        EXPECT_EQ(LargePaths(app_), LargePaths(before));
    }
    // The reason is shown in the confirmation.
    auto draw = [&] { DrawTab(false); };
    // The prompt still holds the failed request of the last case, so drawing the tab is enough to
    // bring up the confirmation with its reason.
    ui_.Frame(draw);
    ui_.Frame(draw);
    // Only the first 20 characters are looked for, so the check does not depend on how the rest of
    // the reason is laid out.
    EXPECT_TRUE(ui_.HasText("Not moved: " + CurrentView(app_).trashPrompt.failure.substr(0, 20)));
}

} // namespace

// Moves after which taking the item out of the results is not exact: a file
// with other names, and a Trash inside the scanned folder. Afterwards every
// figure is what a fresh scan of the folder shows.
class TrashFiguresTest : public testing::Test {
protected:
    TrashFiguresTest() { guard_.home = FixtureHome::Get().Home(); }

    // Starts over for each case, dropping the results of the tree before. The root is remembered
    // in the spelling used here, so that the fresh scan walks the same one.
    void Scan(const std::string& root)
    {
        root_ = root;
        app_.session.Reset();
        app_.session.WalkHere(root_);
    }

    // `path` must be spelled as the tree spells it, since a folder is looked up there by its path.
    // A failed ASSERT ends only this helper and not the test that called it.
    void MoveToTrashFromResults(const std::string& path, bool folder)
    {
        // Read before the move, while the folder is still in the tree and the file still on the
        // disk.
        const std::uint64_t bytes =
            folder ? FindFolderByPath(*app_.session.Results()->root, path)->totalBytes : static_cast<std::uint64_t>(fs::file_size(path));
        RequestTrash(app_, path, bytes, folder);
        ASSERT_TRUE(TrashPromptedItem(app_, guard_)) << CurrentView(app_).trashPrompt.failure;
        ASSERT_FALSE(fs::exists(path));
    }

    void ExpectSameAsAFreshScan()
    {
        AppState fresh;
        fresh.session.WalkHere(root_);
        ASSERT_TRUE(fresh.session.Results()->root);
        ExpectSameTreeFigures(*app_.session.Results()->root, *fresh.session.Results()->root);
        EXPECT_EQ(LargePaths(app_), LargePaths(fresh));
        for (int i = 0; i < kCategoryCount; ++i) {
            EXPECT_EQ(app_.session.Results()->categories[i].totalBytes, fresh.session.Results()->categories[i].totalBytes) << i;
            EXPECT_EQ(app_.session.Results()->categories[i].fileCount, fresh.session.Results()->categories[i].fileCount) << i;
        }
    }

    FixtureHomeScope home_;
    GuardPlaces guard_;
    AppState app_;
    std::string root_;
};

// Removing one hard link frees no space while another name is left. Each pair of names is tried
// twice, in a new tree each time, trashing once the name the scan counted and once the other.
TEST_F(TrashFiguresTest, ANameOfAFileWithOtherNamesFreesNothing)
{
    struct Case {
        std::string what;
        std::string first;  // relative to the scan root
        std::string second;
    };
    const Case cases[] = {
        {"both names in the scanned folder itself", "one.mkv", "two.mkv"},
        {"both names in one folder below", "p/one.mkv", "p/two.mkv"},
        {"the names in two folders", "a/one.mkv", "b/two.mkv"},
    };
    for (const Case& c : cases) {
        // Either name may go: the one the scan counted leaves the file to be
        // counted under the other, wherever that lies.
        for (const bool trashCounted : {false, true}) {
            SCOPED_TRACE(c.what + (trashCounted ? ", the counted name" : ", the other name"));
            TempTree tree;
            tree.File("other/keep.txt", 500);
            const fs::path first = tree.File(c.first, 60 * kMiB);
            tree.HardLink(c.second, first);
            Scan(tree.RootString());
            // Two names of one file make one entry: the scan counts the file once.
            ASSERT_EQ(app_.session.Results()->largeFiles.size(), 1u);
            // Which of the two names gets counted is up to the walk, so it is read from the
            // results and not assumed.
            const std::string counted = app_.session.Results()->largeFiles[0].path;
            const std::string other =
                counted == first.string() ? (tree.Root() / c.second).string() : first.string();
            const std::string trashed = trashCounted ? counted : other;
            // A selection in the folder walked again follows it to its new node.
            FolderNode* holder = FindContainingFolder(*app_.session.Results()->root, trashed);
            CurrentView(app_).selectedFolder = holder;
            // Copied out before the move, because the node it belongs to may be replaced when its
            // folder is walked again.
            const std::string selected = holder->path;
            MoveToTrashFromResults(trashed, false);
            // 62,914,560 + 500 = 62,915,060 bytes, the same as before the move, whichever name
            // went.
            EXPECT_EQ(app_.session.Results()->root->totalBytes, 60 * kMiB + 500);
            ExpectSameAsAFreshScan();
            ASSERT_NE(CurrentView(app_).selectedFolder, nullptr);
            // Compares the pointers, so a selection left on the old node fails even if its path is
            // the same.
            EXPECT_EQ(CurrentView(app_).selectedFolder, FindFolderByPath(*app_.session.Results()->root, selected));
            EXPECT_TRUE(SelectionBelongsTo(CurrentView(app_).selectedFolder, app_.session.Results()->root.get()));
        }
    }
}

// A folder holding the name the scan counted of a file with another name
// elsewhere in the tree: the file now counts there.
TEST_F(TrashFiguresTest, AFolderHoldingOneNameOfAFileWithOtherNamesLeavesItCountedElsewhere)
{
    TempTree tree;
    tree.File("other/keep.txt", 500);
    const fs::path first = tree.File("a/one.mkv", 60 * kMiB);
    tree.HardLink("b/two.mkv", first);
    Scan(tree.RootString());
    ASSERT_EQ(app_.session.Results()->largeFiles.size(), 1u);
    const std::string counted = app_.session.Results()->largeFiles[0].path;
    // Either a or b, depending on which name was counted, so the move always takes the counted one
    // away.
    const std::string folder = fs::path(counted).parent_path().string();
    MoveToTrashFromResults(folder, true);
    EXPECT_EQ(app_.session.Results()->root->totalBytes, 60 * kMiB + 500);
    ExpectSameAsAFreshScan();
}

// The scanned folder holds the Trash, so a moved item only changes place within the tree and must
// be counted again there.
TEST_F(TrashFiguresTest, ATrashInsideTheScannedFolderKeepsTheBytesInTheTotals)
{
    // The fixture home holds the Trash the items go to. Scanned through a
    // link, the tree spells the Trash otherwise than its own path does.
    const std::string home = FixtureHome::Get().Home();
    fs::create_directories(FixtureHome::Get().Trash() + "/files");
    TempTree links;
    const std::string throughLink = links.Symlink("home", home).string();
    // The part below the home, "/.local/share/Trash". Added to the scanned root, it gives the
    // Trash in the tree's own spelling, also through the link.
    const std::string trashFromHome = FixtureHome::Get().Trash().substr(home.size());
    struct Case {
        std::string relative;
        bool folder;
        std::string scanned;
    };
    const Case cases[] = {
        {"figures/movie.mkv", false, home},
        {"figures/album", true, home},
        {"figures/movie.mkv", false, throughLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative + " scanned as " + c.scanned);
        const fs::path base = fs::path(home) / "figures";
        fs::create_directories(base / "album");
        // The file must exist before resize_file can stretch it to its length without writing any
        // data.
        std::ofstream(base / "movie.mkv").close();
        fs::resize_file(base / "movie.mkv", 70 * kMiB);
        std::ofstream(base / "album" / "song.mp3").close();
        fs::resize_file(base / "album" / "song.mp3", 80 * kMiB);
        Scan(c.scanned);
        // Taken afresh for each case, as the shared Trash already holds what earlier cases and
        // tests moved there.
        const std::uint64_t before = app_.session.Results()->root->totalBytes;
        MoveToTrashFromResults(c.scanned + "/" + c.relative, c.folder);
        // Only the small record of where it came from is new.
        EXPECT_GE(app_.session.Results()->root->totalBytes, before);
        EXPECT_LT(app_.session.Results()->root->totalBytes, before + 4096);
        const FolderNode* trash = FindFolderByPath(*app_.session.Results()->root, c.scanned + trashFromHome);
        ASSERT_NE(trash, nullptr);
        // A lower bound only: the Trash may hold earlier items besides the one just moved.
        EXPECT_GE(trash->totalBytes, c.folder ? 80 * kMiB : 70 * kMiB);
        ExpectSameAsAFreshScan();
        // Clears what the move left behind, such as the album after the first case, so that each
        // case starts from the same files.
        fs::remove_all(base);
    }
}
