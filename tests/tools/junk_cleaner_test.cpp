/*
 * Tests the cleaner's logic on real folders, without a user interface. A list of JunkFolder goes
 * with the fixture's guard through BuildJunkLocations and MeasureJunkLocations into a
 * CleanupState; a test then ticks rows in junkSelected, calls EmptySelectedLocations and compares
 * the disk and the state with what it expects. Locations and ticks are matched by index. Verdicts
 * are checked after measuring and again after emptying, because a folder can change in between.
 * Tests outside Windows fork a child where a second process or another user is needed, for locks
 * and for access rights.
 */
#include <cerrno>
#include <filesystem>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/tools/clean_fixture.h"
#include "tools/junk_cleaner.h"

namespace fs = std::filesystem;

namespace {

// Whole MiB are also whole blocks on a file system with blocks of, say, 4096 bytes, so some tests
// compare with plain multiples where odd lengths need Taken().
constexpr std::uint64_t kMiB = 1024 * 1024;

// A location list built from fixture folders, judged against the fixture's
// home; nothing is read from the machine.
JunkFolderSet FixtureFolders(const DataTree& tree, std::vector<JunkFolder> folders)
{
    JunkFolderSet set;
    set.folders = std::move(folders);
    set.guard = FixtureGuard(tree);
    return set;
}

// Building comes first: it fills the list with unmeasured rows, and measuring then gives sizes to
// the rows not measured yet. Rows come out unticked, in the order of the folders.
CleanupState MeasuredState(const JunkFolderSet& folders)
{
    CleanupState state;
    BuildJunkLocations(state, folders);
    MeasureJunkLocations(state);
    return state;
}

// Counts the entries directly inside, dot files included and a subfolder as one. A missing folder
// throws, so a count of zero also proves that the folder is still there.
std::size_t EntryCount(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}


TEST(BuildJunkLocationsTest, CopiesFoldersUnmeasuredAndUnticked)
{
    DataTree tree;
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
    // EmptySelectedLocations is given nothing but the state, so the guard has to be copied into it
    // here.
    EXPECT_EQ(state.guard.home, (tree.Root() / "home").string());
}

class JunkCleanerTest : public testing::Test {
protected:
    // Without an argument the path ends in a separator, since appending an empty path adds one.
    // The refusal test thus also covers a home folder written that way.
    fs::path Home(const std::string& relative = "") const { return tree.Root() / "home" / relative; }

    CleanupState Measured(std::vector<JunkFolder> folders) const
    {
        return MeasuredState(FixtureFolders(tree, std::move(folders)));
    }

    // File() is not virtual: the version that writes real data is reached because this is declared
    // as a DataTree. Through a TempTree reference the sparse version would run, and the sizes
    // expected below would not come out.
    DataTree tree;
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
    // With blocks of 4096 bytes this is 3145728 + 5242880 + 4096 = 8392704: the 100 bytes of the
    // hidden file take a whole block, while the empty folder and the links add nothing.
    EXPECT_EQ(state.junkLocations[0].size, Taken(3 * kMiB) + Taken(5 * kMiB) + Taken(100));
    EXPECT_EQ(state.junkLocations[1].size, 0u);
    EXPECT_EQ(state.junkLocations[1].verdict, CleanVerdict::Missing);
    EXPECT_EQ(state.junkLocations[2].size, Taken(1));
    for (const JunkLocation& location : state.junkLocations) {
        EXPECT_TRUE(location.measured) << location.label;
    }
}

TEST_F(JunkCleanerTest, MeasuresOnlyLocationsNotMeasuredYet)
{
    tree.File("home/cache/a.bin", 10);
    CleanupState state = Measured({UserLocation("Cache", Home("cache"))});
    // Added after the first measuring. The second call must leave the row alone, so the size stays
    // that of the 10 bytes and does not grow by Taken(20).
    tree.File("home/cache/b.bin", 20);
    MeasureJunkLocations(state);
    EXPECT_EQ(state.junkLocations[0].size, Taken(10));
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
    // The 2 MiB in partial are left out because that name is kept; the 5 bytes count because
    // sub/partial lies one level too deep to match.
    ASSERT_EQ(state.junkLocations[0].size, Taken(3 * kMiB) + Taken(5));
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
    // Unlike keptEntries, keptFolders protects the folder itself and not what is in it, so the
    // files inside are counted and removed.
    trash.rules.keptFolders = {"files", "info"};
    CleanupState state = Measured({trash});
    ASSERT_EQ(state.junkLocations[0].size, Taken(2 * kMiB) + Taken(1) + Taken(60) + Taken(10));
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
    // Made before measuring, so the size is 3 + 1 + 2 = 6 MiB. As a local it is destroyed before
    // the fixture's tree, which lifts the protection in time for the tree to be removed.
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
    // At least one, because the folder app cannot be removed either and may be counted besides the
    // file.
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
    // The folder nested is a real one, so the cleaner goes down into it and meets a link there,
    // not just at the top.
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
    // The cases are judged as user locations, which must lie inside the home. A place the guard
    // names, or one holding the home, is Protected. A folder merely outside the home is
    // OutsideHome, and that includes protected/sub, since the guard's list names protected itself
    // and not what is below it.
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
        // Each link stands inside the home, so its own path would pass; the verdict has to come
        // from where it leads.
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
    // FixedLocation records the path it is given as the known place, so changing the path
    // afterwards makes a location whose path and known place differ.
    JunkFolder moved = FixedLocation("Moved", tree.Root() / "place");
    moved.path = Home("other-place").string();
    std::vector<JunkFolder> folders = {FixedLocation("At its place", tree.Root() / "place"), moved};
    if (TempTree::CanMakeSymlinks()) {
        tree.Symlink("linked-place", Home("other-place"));
        // Here the path equals the known place as text, but what stands there is a link to another
        // folder, which has to be refused as well.
        folders.push_back(FixedLocation("A link at its place", tree.Root() / "linked-place"));
    }
    CleanupState state = Measured(folders);
    EXPECT_EQ(state.junkLocations[0].verdict, CleanVerdict::Allowed);
    EXPECT_EQ(state.junkLocations[0].size, Taken(5));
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
    // The real folder moves aside first, because a link cannot be made under a name in use. The
    // path in the state stays the same; what it leads to has changed.
    fs::rename(Home(".cache"), Home("old-cache"));
    tree.Symlink("home/.cache", tree.Root() / "protected");
    const std::string before = FolderDigest(tree.Root() / "protected");

    EmptySelectedLocations(state);

    EXPECT_EQ(FolderDigest(tree.Root() / "protected"), before);
    EXPECT_EQ(state.junkLocations[0].verdict, CleanVerdict::Protected);
    EXPECT_EQ(state.junkSelected[0], 0);
}

#ifndef _WIN32
// Whether a write lock on the whole file could be taken by another process
// now: fcntl locks belong to processes, so a child asks.
bool LockIsFree(const fs::path& file)
{
    // Asking from this process would succeed even while it holds the lock itself, and closing the
    // file would drop its own fcntl lock. The child answers by its exit code, 0 when it got the
    // lock, and gives the lock up by exiting. It leaves with _exit so that no destructor or exit
    // handler of the test program runs in it. A file that cannot be opened counts as not free.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDWR);
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &request) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds a write lock on a file from a child process, as a running package
// manager holds its lock, until the object goes.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file)
    {
        // The child writes its answer, y or n, into ready. No data goes through release_: the
        // closing of the parent's end is the signal to let go.
        int ready[2];
        // On failure child_ stays -1 and held_ false, so Held() tells the test and Release() has
        // nothing to do.
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) {
            return;
        }
        // The child closes its copy of the writing end of release_. While that copy stayed open,
        // its own read would not see the end of the pipe and the child would wait for good.
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0640);
            struct flock request {};
            request.l_type = F_WRLCK;
            request.l_whence = SEEK_SET;
            const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &request) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char done = 0;
            (void)!::read(release_[0], &done, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char held = 'n';
        // The read blocks until the child has tried for the lock, so the lock is in place when the
        // constructor returns. If the child dies first, the read gives 0 bytes, because the parent
        // has closed its own writing end, and Held() is false.
        held_ = child_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool Held() const { return held_; }
    // Closing the writing end ends the child's read; the child exits and the system drops its
    // lock. Waiting for the child means the lock is free on return, and child_ = -1 makes a second
    // call, such as the destructor's, do nothing.
    void Release()
    {
        if (child_ > 0) {
            ::close(release_[1]);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// Package Downloads takes the package manager's lock before emptying and
// holds it throughout; while another process holds it, nothing is touched.
TEST_F(JunkCleanerTest, PackageDownloadsWaitForThePackageManagersLock)
{
    tree.File("archives/tool.deb", 3 * kMiB);
    tree.File("archives/sub/other.deb", 1 * kMiB);
    tree.File("archives/partial/half.deb", 2 * kMiB);
    JunkFolder archives = FixedLocation("Package Downloads", tree.Root() / "archives");
    archives.rules.keptEntries = {"lock", "partial"};
    archives.rules.lockFile = "lock";
    CleanupState state = Measured({archives});
    ASSERT_EQ(state.junkLocations[0].size, 4 * kMiB);
    state.junkSelected[0] = 1;
    const fs::path lock = tree.Root() / "archives/lock";
    {
        LockHolder packageManager(lock);
        ASSERT_TRUE(packageManager.Held());
        // Taken after the holder has made the lock file, which would otherwise count as a change.
        const std::string whileHeld = FolderDigest(tree.Root() / "archives");

        EmptySelectedLocations(state);

        EXPECT_EQ(FolderDigest(tree.Root() / "archives"), whileHeld);
        EXPECT_EQ(state.junkLocations[0].hold, CleanHold::LockHeld);
        EXPECT_EQ(state.junkLocations[0].size, 4 * kMiB);
        EXPECT_EQ(state.junkSelected[0], 0);
        // It may be tried again once the package manager is done.
        EXPECT_TRUE(IsTickable(state.junkLocations[0]));
    }

    // Starts false, so it ends up true just when the probe was called and found the lock taken.
    // Each call overwrites the answer, so the last one counts.
    bool heldWhileEmptying = false;
    SetCleanProbe([&](const std::string&) { heldWhileEmptying = !LockIsFree(lock); });
    state.junkSelected[0] = 1;
    EmptySelectedLocations(state);
    // The probe refers to local variables and has to be gone before they are.
    SetCleanProbe({});

    EXPECT_TRUE(heldWhileEmptying);
    EXPECT_EQ(state.junkLocations[0].hold, CleanHold::None);
    EXPECT_FALSE(fs::exists(tree.Root() / "archives/tool.deb"));
    EXPECT_FALSE(fs::exists(tree.Root() / "archives/sub"));
    EXPECT_TRUE(fs::exists(tree.Root() / "archives/partial/half.deb"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_TRUE(LockIsFree(lock));
    EXPECT_EQ(state.junkLocations[0].size, 0u);
}

// A lock file that is a link is never opened through: a link planted there
// could point anywhere.
TEST_F(JunkCleanerTest, ALockFileThatIsALinkIsNotFollowed)
{
    tree.File("archives/tool.deb", 10);
    tree.File("elsewhere/target", 5);
    // The name is that of the rule's lock file, but it leads out of the location to a file that
    // exists, so opening it through the link would work.
    tree.Symlink("archives/lock", tree.Root() / "elsewhere/target");
    JunkFolder archives = FixedLocation("Package Downloads", tree.Root() / "archives");
    archives.rules.keptEntries = {"lock", "partial"};
    archives.rules.lockFile = "lock";
    CleanupState state = Measured({archives});
    state.junkSelected[0] = 1;
    const std::string before = FolderDigest(tree.Root());

    EmptySelectedLocations(state);

    EXPECT_EQ(FolderDigest(tree.Root()), before);
    EXPECT_EQ(state.junkSelected[0], 1);  // cannot be done now: kept as it was
}
#endif

#ifndef _WIN32
// What an ordinary user may free: nothing in a folder they may not write,
// and in a sticky folder only their own files. Measured in a child process
// that runs as an ordinary user (nobody, when the tests run as root).
TEST_F(JunkCleanerTest, WhatOnlyAnAdministratorCouldFreeIsNotOffered)
{
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    // Mode 0755, which lets the child reach the folders below when it runs as another user.
    fs::permissions(tree.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    tree.File("locked/report.crash", 3 * kMiB);
    tree.File("locked/sub/core", 1 * kMiB);
    // Others may look into this folder but not write in it, so a child run as another user can
    // measure the files yet not remove an entry from it.
    fs::permissions(tree.Root() / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                                fs::perms::group_read | fs::perms::group_exec);
    tree.File("own/mine.bin", 5 * kMiB);
    std::vector<JunkFolder> folders = {FixedLocation("Locked", tree.Root() / "locked"),
                                       FixedLocation("Own", tree.Root() / "own")};
    if (root) {
        // Everyone may write a sticky folder, but remove only their own files.
        tree.File("sticky/roots.crash", 2 * kMiB);
        tree.File("shared/roots.crash", 2 * kMiB);
        const fs::path mine = tree.File("shared/mine.crash", 7);
        for (const char* folder : {"sticky", "shared"}) {
            ::chmod((tree.Root() / folder).c_str(), 01777);
            folders.push_back(FixedLocation(folder, tree.Root() / folder));
        }
        ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((tree.Root() / "own").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((tree.Root() / "own/mine.bin").c_str(), kNobody, kNobody), 0);
    } else {
        // An ordinary user owns the folder here, so the owner's own write permission has to go for
        // the same effect.
        fs::permissions(tree.Root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    struct Row {
        CleanHold hold;
        std::uint64_t size;
        bool tickable;
    };
    std::vector<Row> rows(folders.size());
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        // The user comes last: after setuid the process may no longer change its groups. A failure
        // ends the child, since one still running as root would measure with root's rights.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(1);
        }
        const CleanupState state = Measured(folders);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The child has its own copy of memory, so its rows reach the parent as raw bytes;
            // both sides are the same program and share the layout.
            rows[i] = {state.junkLocations[i].hold, state.junkLocations[i].size, IsTickable(state.junkLocations[i])};
        }
        const auto bytes = static_cast<ssize_t>(rows.size() * sizeof(Row));
        ::_exit(::write(results[1], rows.data(), rows.size() * sizeof(Row)) == bytes ? 0 : 1);
    }
    ::close(results[1]);
    // The parent has closed its writing end, so a child that dies without writing makes this read
    // return 0 rather than hang.
    const bool got = ::read(results[0], rows.data(), rows.size() * sizeof(Row)) ==
                     static_cast<ssize_t>(rows.size() * sizeof(Row));
    ::close(results[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Done before the ASSERT, which may leave the test: without write permission on the folder, an
    // ordinary user could not remove its files when the tree goes.
    fs::permissions(tree.Root() / "locked", fs::perms::owner_all);
    ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Shown with what an administrator would free, never ticked.
    EXPECT_EQ(rows[0].hold, CleanHold::NeedsAdministrator);
    EXPECT_EQ(rows[0].size, 4 * kMiB);
    EXPECT_FALSE(rows[0].tickable);
    EXPECT_EQ(rows[1].hold, CleanHold::None);
    EXPECT_EQ(rows[1].size, 5 * kMiB);
    EXPECT_TRUE(rows[1].tickable);
    if (root) {
        EXPECT_EQ(rows[2].hold, CleanHold::NeedsAdministrator);
        EXPECT_EQ(rows[2].size, 2 * kMiB);
        EXPECT_FALSE(rows[2].tickable);
        // The user's own report may go; root's is not counted.
        EXPECT_EQ(rows[3].hold, CleanHold::None);
        EXPECT_EQ(rows[3].size, Taken(7));
        EXPECT_TRUE(rows[3].tickable);
    }
}
#endif

#ifndef _WIN32
// Trash folders on fixture "volumes" named by a mount table: the user's own
// is emptied with its layout kept; one that is a link, or another user's,
// is refused and what it leads to is untouched.
TEST_F(JunkCleanerTest, EachVolumesTrashFolderIsARowWithItsOwnGuard)
{
    const std::string uid = std::to_string(::geteuid());
    tree.File("usb/.Trash-" + uid + "/files/photo.jpg", 3 * kMiB);
    tree.File("usb/.Trash-" + uid + "/info/photo.jpg.trashinfo", 60);
    tree.File("usb/kept-on-the-volume.txt", 10);
    tree.File("linked/elsewhere/precious.txt", 5 * kMiB);
    tree.Symlink("linked/.Trash-" + uid, tree.Root() / "linked/elsewhere");
    // Lines in the form of Linux's mountinfo: the fifth field is the mount point, and the file
    // system type follows the dash.
    std::string table = "1 0 8:1 / " + tree.Root().string() + "/usb rw - vfat /dev/sdz1 rw\n" +
                        "2 0 8:2 / " + tree.Root().string() + "/linked rw - ext4 /dev/sdz2 rw\n";
    const bool root = ::geteuid() == 0;
    if (root) {
        // Named for user 0 but handed to user 65534: name and owner disagree, which makes it
        // another user's folder. Changing the owner needs root.
        tree.File("other/.Trash-0/files/theirs.txt", 7);
        ASSERT_EQ(::chown((tree.Root() / "other/.Trash-0").c_str(), 65534, 65534), 0);
        table += "3 0 8:3 / " + tree.Root().string() + "/other rw - ext4 /dev/sdz3 rw\n";
    }
    const std::vector<JunkFolder> folders =
        VolumeTrashFolders(table, ::geteuid(), [](const std::string& path) {
            PathLook look;
            struct stat status {};
            // lstat describes the link itself; with stat the linked folder would pass as a plain
            // folder. A path that does not exist leaves look at its defaults.
            if (::lstat(path.c_str(), &status) == 0) {
                look = {true, S_ISDIR(status.st_mode), S_ISLNK(status.st_mode), (status.st_mode & S_ISVTX) != 0,
                        status.st_uid};
            }
            return look;
        });
    ASSERT_EQ(folders.size(), root ? 3u : 2u);
    EXPECT_EQ(folders[0].label, "Trash on " + (tree.Root() / "usb").string());
    // Without root there is no folder named other; FolderDigest then gives its unreadable line
    // both times, so the comparison still holds.
    const std::string before = FolderDigest(tree.Root() / "linked") + FolderDigest(tree.Root() / "other");
    CleanupState state = Measured(folders);
    EXPECT_EQ(state.junkLocations[0].verdict, CleanVerdict::Allowed);
    EXPECT_EQ(state.junkLocations[0].size, Taken(3 * kMiB) + Taken(60));
    for (std::size_t i = 1; i < folders.size(); ++i) {
        EXPECT_EQ(state.junkLocations[i].verdict, CleanVerdict::Protected) << folders[i].path;
    }
    state.junkSelected.assign(folders.size(), 1);

    EmptySelectedLocations(state);

    EXPECT_EQ(FolderDigest(tree.Root() / "linked") + FolderDigest(tree.Root() / "other"), before);
    // is_empty throws for a missing folder, so these two checks also show that files and info were
    // kept.
    EXPECT_TRUE(fs::is_empty(tree.Root() / ("usb/.Trash-" + uid + "/files")));
    EXPECT_TRUE(fs::is_empty(tree.Root() / ("usb/.Trash-" + uid + "/info")));
    EXPECT_TRUE(fs::exists(tree.Root() / "usb/kept-on-the-volume.txt"));
    EXPECT_EQ(state.junkLocations[0].size, 0u);
}
#endif

TEST(SelectedBytesTest, AddsTickedSizesOnly)
{
    CleanupState state;
    for (const std::uint64_t size : {10u, 200u, 3000u}) {
        JunkLocation location;
        location.size = size;
        location.measured = true;
        state.junkLocations.push_back(location);
    }
    // 10 + 3000 = 3010: the 200 has no tick.
    state.junkSelected = {1, 0, 1};
    EXPECT_EQ(SelectedBytes(state), 3010u);
}

} // namespace
