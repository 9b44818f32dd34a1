#include <cerrno>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/tools/clean_fixture.h"
#include "tools/junk_cleaner.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A location list built from fixture folders, judged against the fixture's
// home; nothing is read from the machine.
JunkFolderSet FixtureFolders(const TempTree& tree, std::vector<JunkFolder> folders)
{
    JunkFolderSet set;
    set.folders = std::move(folders);
    set.guard = FixtureGuard(tree);
    return set;
}

CleanupState MeasuredState(const JunkFolderSet& folders)
{
    CleanupState state;
    BuildJunkLocations(state, folders);
    MeasureJunkLocations(state);
    return state;
}

std::size_t EntryCount(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}


TEST(BuildJunkLocationsTest, CopiesFoldersUnmeasuredAndUnticked)
{
    TempTree tree;
    JunkFolder kept = FixedLocation("Two", "/b");
    kept.rules.keptEntries = {"lock"};
    CleanupState state;
    BuildJunkLocations(state, FixtureFolders(tree, {UserLocation("One", "/a"), kept}));
    ASSERT_EQ(state.junkLocations.size(), 2u);
    EXPECT_EQ(state.junkLocations[0].label, "One");
    EXPECT_TRUE(state.junkLocations[0].rules.insideHome);
    EXPECT_EQ(state.junkLocations[1].path, "/b");
    EXPECT_EQ(state.junkLocations[1].rules.keptEntries, std::vector<std::string>{"lock"});
    for (const JunkLocation& location : state.junkLocations) {
        EXPECT_EQ(location.size, 0u);
        EXPECT_FALSE(location.measured);
    }
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 0}));
    EXPECT_FALSE(state.junkMeasured);
    EXPECT_EQ(state.guard.home, (tree.Root() / "home").string());
}

class JunkCleanerTest : public testing::Test {
protected:
    fs::path Home(const std::string& relative = "") const { return tree.Root() / "home" / relative; }

    CleanupState Measured(std::vector<JunkFolder> folders) const
    {
        return MeasuredState(FixtureFolders(tree, std::move(folders)));
    }

    TempTree tree;
};

TEST_F(JunkCleanerTest, MeasuresWhatEmptyingWouldFree)
{
    tree.File("home/.cache/a.bin", 3 * kMiB);
    tree.File("home/.cache/deep/er/b.bin", 5 * kMiB);
    tree.File("home/.cache/.hidden", 100);
    tree.Dir("home/.cache/empty");
    tree.File("outside/big.bin", 64 * kMiB);
    tree.File("outside/file.bin", 7);
    if (TempTree::CanMakeSymlinks()) {
        // Emptying removes links as links, so they free nothing and count
        // nothing.
        tree.Symlink("home/.cache/linked-folder", tree.Root() / "outside");
        tree.Symlink("home/.cache/linked-file", tree.Root() / "outside/file.bin");
        tree.Symlink("home/.cache/dangling", tree.Root() / "nowhere");
    }
    tree.File("home/other/c.bin", 1);

    CleanupState state = Measured({
        UserLocation("Cache", Home(".cache")),
        UserLocation("Missing", Home("missing")),
        UserLocation("Other", Home("other")),
    });
    EXPECT_TRUE(state.junkMeasured);
    EXPECT_EQ(state.junkLocations[0].size, 8 * kMiB + 100);
    EXPECT_EQ(state.junkLocations[1].size, 0u);
    EXPECT_EQ(state.junkLocations[1].verdict, CleanVerdict::Missing);
    EXPECT_EQ(state.junkLocations[2].size, 1u);
    for (const JunkLocation& location : state.junkLocations) {
        EXPECT_TRUE(location.measured) << location.label;
    }
}

TEST_F(JunkCleanerTest, MeasuresOnlyLocationsNotMeasuredYet)
{
    tree.File("home/cache/a.bin", 10);
    CleanupState state = Measured({UserLocation("Cache", Home("cache"))});
    tree.File("home/cache/b.bin", 20);
    MeasureJunkLocations(state);
    EXPECT_EQ(state.junkLocations[0].size, 10u);
}

TEST_F(JunkCleanerTest, KeptEntriesAreNeitherCountedNorRemoved)
{
    tree.File("home/archives/lock", 0);
    tree.File("home/archives/partial/half.deb", 2 * kMiB);
    tree.File("home/archives/tool.deb", 3 * kMiB);
    tree.File("home/archives/sub/partial", 5);  // only entries directly inside are kept
    JunkFolder archives = UserLocation("Package Downloads", Home("archives"));
    archives.rules.keptEntries = {"lock", "partial"};
    CleanupState state = Measured({archives});
    ASSERT_EQ(state.junkLocations[0].size, 3 * kMiB + 5);
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_FALSE(fs::exists(Home("archives/tool.deb")));
    EXPECT_FALSE(fs::exists(Home("archives/sub")));
    EXPECT_TRUE(fs::exists(Home("archives/lock")));
    EXPECT_TRUE(fs::exists(Home("archives/partial/half.deb")));
    EXPECT_EQ(state.junkLocations[0].size, 0u);
    EXPECT_EQ(state.junkSelected[0], 0);
}

TEST_F(JunkCleanerTest, KeptFoldersStayButAreEmptied)
{
    tree.File("home/Trash/files/old.txt", 2 * kMiB);
    tree.File("home/Trash/files/dir/inner.txt", 1);
    tree.File("home/Trash/info/old.txt.trashinfo", 60);
    tree.File("home/Trash/directorysizes", 10);
    JunkFolder trash = UserLocation("Trash", Home("Trash"));
    trash.rules.keptFolders = {"files", "info"};
    CleanupState state = Measured({trash});
    ASSERT_EQ(state.junkLocations[0].size, 2 * kMiB + 71);
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_TRUE(fs::is_directory(Home("Trash/files")));
    EXPECT_TRUE(fs::is_directory(Home("Trash/info")));
    EXPECT_EQ(EntryCount(Home("Trash/files")), 0u);
    EXPECT_EQ(EntryCount(Home("Trash/info")), 0u);
    EXPECT_EQ(EntryCount(Home("Trash")), 2u);
    EXPECT_EQ(state.junkSelected[0], 0);
}

TEST_F(JunkCleanerTest, RemovesEverythingInsideTickedFoldersAndKeepsTheFolders)
{
    tree.File("home/temp/a.tmp", 3 * kMiB);
    tree.File("home/temp/sub/deeper/b.tmp", 2 * kMiB);
    tree.Dir("home/temp/empty-sub");
    tree.File("home/temp/.dotfile", 1);
    tree.File("home/keep/untouched.dat", 4 * kMiB);
    CleanupState state = Measured({UserLocation("Temp", Home("temp")), UserLocation("Keep", Home("keep"))});
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_TRUE(fs::is_directory(Home("temp")));
    EXPECT_EQ(EntryCount(Home("temp")), 0u);
    EXPECT_EQ(state.junkLocations[0].size, 0u);
    EXPECT_EQ(state.junkSelected[0], 0);
    EXPECT_EQ(state.junkLocations[0].keptRefusedEntries, 0u);
    EXPECT_EQ(state.junkLocations[0].keptElsewhereEntries, 0u);
    // An unticked location is neither emptied nor changed.
    EXPECT_TRUE(fs::exists(Home("keep/untouched.dat")));
    EXPECT_EQ(state.junkLocations[1].size, 4 * kMiB);
    EXPECT_EQ(state.junkSelected[1], 0);
}

TEST_F(JunkCleanerTest, MissingFolderIsUntickedAndNotFound)
{
    tree.File("home/temp/a.tmp", 10);
    CleanupState state = Measured({UserLocation("Temp", Home("temp")), UserLocation("Never", Home("never"))});
    EXPECT_EQ(state.junkLocations[1].verdict, CleanVerdict::Missing);
    EXPECT_FALSE(IsTickable(state.junkLocations[1]));
    // Gone between measuring and emptying.
    fs::remove_all(Home("temp"));
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_EQ(state.junkLocations[0].verdict, CleanVerdict::Missing);
    EXPECT_EQ(state.junkLocations[0].size, 0u);
    EXPECT_EQ(state.junkSelected[0], 0);
    EXPECT_FALSE(fs::exists(Home("temp")));
}

TEST_F(JunkCleanerTest, EntriesThatCannotBeRemovedStayAndAreShown)
{
    tree.File("home/temp/a.tmp", 3 * kMiB);
    tree.File("home/temp/z.tmp", 1 * kMiB);
    const UndeletableFile locked(tree, "home/temp/app/locked.dat", 2 * kMiB);
    if (!locked.Works()) {
        GTEST_SKIP() << "cannot make a file undeletable here";
    }
    CleanupState state = Measured({UserLocation("Temp", Home("temp"))});
    ASSERT_EQ(state.junkLocations[0].size, 6 * kMiB);
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_FALSE(fs::exists(Home("temp/a.tmp")));
    EXPECT_FALSE(fs::exists(Home("temp/z.tmp")));
    EXPECT_TRUE(fs::exists(Home("temp/app/locked.dat")));
    // The listing ran to its end, so the tick goes; the size is what is left.
    EXPECT_EQ(state.junkSelected[0], 0);
    EXPECT_EQ(state.junkLocations[0].size, 2 * kMiB);
    EXPECT_EQ(state.junkLocations[0].keptRefusedBytes, 2 * kMiB);
    EXPECT_GE(state.junkLocations[0].keptRefusedEntries, 1u);
}

TEST_F(JunkCleanerTest, LinksInsideAreRemovedAsLinksAndTheirTargetsSurvive)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    tree.File("outside/precious/photo.jpg", 5 * kMiB);
    tree.File("outside/notes.txt", 10);
    tree.File("home/temp/a.tmp", 1);
    tree.Symlink("home/temp/to-folder", tree.Root() / "outside");
    tree.Symlink("home/temp/nested/to-subfolder", tree.Root() / "outside/precious");
    tree.Symlink("home/temp/to-file", tree.Root() / "outside/notes.txt");
    const std::string outside = FolderDigest(tree.Root() / "outside");
    CleanupState state = Measured({UserLocation("Temp", Home("temp"))});
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_EQ(EntryCount(Home("temp")), 0u);
    EXPECT_EQ(FolderDigest(tree.Root() / "outside"), outside);
    EXPECT_EQ(state.junkSelected[0], 0);
}

// Each location below must be refused, whatever it holds, and the folders it
// points at must come through unchanged.
TEST_F(JunkCleanerTest, RefusedLocationsAreNeverTouched)
{
    const bool links = TempTree::CanMakeSymlinks();
    tree.File("home/thesis.doc", 2 * kMiB);
    tree.File("home/Documents/letter.txt", 10);
    tree.File("home/.cache/thumb.png", 1 * kMiB);
    tree.File("protected/system.dll", 100);
    tree.File("protected/sub/driver.sys", 100);
    tree.File("elsewhere/data.bin", 1);
    if (links) {
        tree.Symlink("home/.cache/link-to-home", Home());
        tree.Symlink("home/link-to-protected", tree.Root() / "protected");
        tree.Symlink("home/link-to-documents", Home("Documents"));
        tree.Symlink("home/link-to-elsewhere", tree.Root() / "elsewhere");
    }
    struct Case {
        const char* label;
        fs::path path;
        CleanVerdict verdict;
    };
    std::vector<Case> cases = {
        {"the home folder", Home(), CleanVerdict::Protected},
        {"home written oddly", tree.Root() / "home/./", CleanVerdict::Protected},
        {"above the home", tree.Root(), CleanVerdict::Protected},
        {"a document folder", Home("Documents"), CleanVerdict::Protected},
        {"a protected folder", tree.Root() / "protected", CleanVerdict::Protected},
        {"below a protected folder", tree.Root() / "protected/sub", CleanVerdict::OutsideHome},
        {"outside the home", tree.Root() / "elsewhere", CleanVerdict::OutsideHome},
    };
    if (links) {
        cases.push_back({"a link to the home", Home(".cache/link-to-home"), CleanVerdict::Protected});
        cases.push_back({"a link to a protected folder", Home("link-to-protected"), CleanVerdict::Protected});
        cases.push_back({"a link to a document folder", Home("link-to-documents"), CleanVerdict::Protected});
        cases.push_back({"a link out of the home", Home("link-to-elsewhere"), CleanVerdict::OutsideHome});
    }
    const std::string before = FolderDigest(tree.Root());
    std::vector<JunkFolder> folders;
    for (const Case& c : cases) {
        folders.push_back(UserLocation(c.label, c.path));
    }
    CleanupState state = Measured(folders);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(state.junkLocations[i].verdict, cases[i].verdict) << cases[i].label;
        EXPECT_EQ(state.junkLocations[i].size, 0u) << cases[i].label;
        EXPECT_FALSE(IsTickable(state.junkLocations[i])) << cases[i].label;
    }
    // Even ticked by force, nothing happens.
    state.junkSelected.assign(cases.size(), 1);

    EmptySelectedLocations(state);

    EXPECT_EQ(FolderDigest(tree.Root()), before);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(state.junkSelected[i], 0) << cases[i].label;
        EXPECT_EQ(state.junkLocations[i].verdict, cases[i].verdict) << cases[i].label;
    }
}

TEST_F(JunkCleanerTest, FixedLocationMustBeExactlyAtItsPlace)
{
    tree.File("place/crash.txt", 5);
    tree.File("home/other-place/crash.txt", 5);
    JunkFolder moved = FixedLocation("Moved", tree.Root() / "place");
    moved.path = Home("other-place").string();
    std::vector<JunkFolder> folders = {FixedLocation("At its place", tree.Root() / "place"), moved};
    if (TempTree::CanMakeSymlinks()) {
        tree.Symlink("linked-place", Home("other-place"));
        folders.push_back(FixedLocation("A link at its place", tree.Root() / "linked-place"));
    }
    CleanupState state = Measured(folders);
    EXPECT_EQ(state.junkLocations[0].verdict, CleanVerdict::Allowed);
    EXPECT_EQ(state.junkLocations[0].size, 5u);
    for (std::size_t i = 1; i < folders.size(); ++i) {
        EXPECT_EQ(state.junkLocations[i].verdict, CleanVerdict::Protected) << folders[i].label;
    }
}

// A location that is replaced by a link to something precious after it was
// measured is judged again when it is emptied.
TEST_F(JunkCleanerTest, LocationReplacedByALinkAfterMeasuringIsRefused)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    tree.File("home/.cache/a.bin", 10);
    tree.File("protected/system.dll", 100);
    CleanupState state = Measured({UserLocation("Cache", Home(".cache"))});
    ASSERT_EQ(state.junkLocations[0].verdict, CleanVerdict::Allowed);
    state.junkSelected[0] = 1;
    fs::rename(Home(".cache"), Home("old-cache"));
    tree.Symlink("home/.cache", tree.Root() / "protected");
    const std::string before = FolderDigest(tree.Root() / "protected");

    EmptySelectedLocations(state);

    EXPECT_EQ(FolderDigest(tree.Root() / "protected"), before);
    EXPECT_EQ(state.junkLocations[0].verdict, CleanVerdict::Protected);
    EXPECT_EQ(state.junkSelected[0], 0);
}

TEST(SelectedBytesTest, AddsTickedSizesOnly)
{
    CleanupState state;
    for (const std::uint64_t size : {10u, 200u, 3000u}) {
        JunkLocation location;
        location.size = size;
        location.measured = true;
        state.junkLocations.push_back(location);
    }
    state.junkSelected = {1, 0, 1};
    EXPECT_EQ(SelectedBytes(state), 3010u);
}

} // namespace
