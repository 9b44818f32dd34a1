#include <cerrno>
#include <filesystem>
#include <memory>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tools/junk_cleaner.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A location list built from fixture folders, nothing read from the machine.
JunkFolderSet FixtureFolders(std::vector<JunkFolder> folders, std::vector<std::string> protectedFolders = {})
{
    JunkFolderSet set;
    set.folders = std::move(folders);
    set.protectedFolders = std::move(protectedFolders);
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

#ifdef _WIN32
// A file that cannot be removed while this object lives: held open without
// delete sharing, as a running program holds its files. Its folder cannot be
// removed either.
class UndeletableFile {
public:
    UndeletableFile(const TempTree& tree, const std::string& relative, std::uint64_t size)
        : handle_(::CreateFileW(tree.File(relative, size).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~UndeletableFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    bool Works() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};
#else
// A file that cannot be removed while this object lives: marked immutable when
// running with the right to do so, otherwise kept by a folder that may not be
// written. Either way its folder cannot be removed either.
class UndeletableFile {
public:
    UndeletableFile(const TempTree& tree, const std::string& relative, std::uint64_t size)
        : path_(tree.File(relative, size))
    {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (!immutable_) {
            readOnlyParent_ = ::chmod(path_.parent_path().c_str(), 0555) == 0 && ::geteuid() != 0;
        }
    }
    ~UndeletableFile()
    {
        if (immutable_) {
            const int fd = ::open(path_.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::chmod(path_.parent_path().c_str(), 0755);
    }
    bool Works() const { return immutable_ || readOnlyParent_; }

private:
    fs::path path_;
    bool immutable_ = false;
    bool readOnlyParent_ = false;
};
#endif

TEST(BuildJunkLocationsTest, CopiesFoldersUnmeasuredAndUnticked)
{
    CleanupState state;
    BuildJunkLocations(state, FixtureFolders({{"One", "/a", {}}, {"Two", "/b", {"lock"}}}, {"/home/ann"}));
    ASSERT_EQ(state.junkLocations.size(), 2u);
    EXPECT_EQ(state.junkLocations[0].label, "One");
    EXPECT_EQ(state.junkLocations[1].path, "/b");
    EXPECT_EQ(state.junkLocations[1].keptEntries, std::vector<std::string>{"lock"});
    for (const JunkLocation& location : state.junkLocations) {
        EXPECT_EQ(location.size, 0u);
        EXPECT_FALSE(location.measured);
    }
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 0}));
    EXPECT_FALSE(state.junkMeasured);
    EXPECT_EQ(state.protectedFolders, std::vector<std::string>{"/home/ann"});
}

TEST(MeasureJunkLocationsTest, SumsRegularFilesBelowEachFolder)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    TempTree tree;
    tree.File("cache/a.bin", 3 * kMiB);
    tree.File("cache/deep/er/b.bin", 5 * kMiB);
    tree.File("cache/.hidden", 100);
    tree.Dir("cache/empty");
    tree.File("outside/big.bin", 64 * kMiB);
    tree.File("outside/file.bin", 7);
    // A link to a folder is not walked into; a link to a file counts as the file.
    tree.Symlink("cache/linked-folder", tree.Root() / "outside");
    tree.Symlink("cache/linked-file", tree.Root() / "outside/file.bin");
    tree.Symlink("cache/dangling", tree.Root() / "nowhere");
    tree.File("other/c.bin", 1);

    CleanupState state = MeasuredState(FixtureFolders({
        {"Cache", (tree.Root() / "cache").string(), {}},
        {"Missing", (tree.Root() / "missing").string(), {}},
        {"Other", (tree.Root() / "other").string(), {}},
    }));
    EXPECT_TRUE(state.junkMeasured);
    EXPECT_EQ(state.junkLocations[0].size, 8 * kMiB + 100 + 7);
    EXPECT_EQ(state.junkLocations[1].size, 0u);
    EXPECT_EQ(state.junkLocations[2].size, 1u);
    for (const JunkLocation& location : state.junkLocations) {
        EXPECT_TRUE(location.measured) << location.label;
    }
}

TEST(MeasureJunkLocationsTest, MeasuresOnlyLocationsNotMeasuredYet)
{
    TempTree tree;
    tree.File("cache/a.bin", 10);
    CleanupState state = MeasuredState(FixtureFolders({{"Cache", (tree.Root() / "cache").string(), {}}}));
    tree.File("cache/b.bin", 20);
    MeasureJunkLocations(state);
    EXPECT_EQ(state.junkLocations[0].size, 10u);
}

TEST(MeasureJunkLocationsTest, LeavesKeptEntriesOut)
{
    TempTree tree;
    tree.File("archives/lock", 0);
    tree.File("archives/partial/half.deb", 2 * kMiB);
    tree.File("archives/tool.deb", 3 * kMiB);
    tree.File("archives/sub/partial", 5);  // only entries directly inside are kept
    EXPECT_EQ(MeasureFolder(tree.Root() / "archives", {"lock", "partial"}), 3 * kMiB + 5);
    EXPECT_EQ(MeasureFolder(tree.Root() / "archives", {}), 5 * kMiB + 5);
}

class EmptySelectedLocationsTest : public testing::Test {
protected:
    TempTree tree;
};

TEST_F(EmptySelectedLocationsTest, RemovesEverythingInsideTickedFoldersAndKeepsTheFolders)
{
    tree.File("temp/a.tmp", 3 * kMiB);
    tree.File("temp/sub/deeper/b.tmp", 2 * kMiB);
    tree.Dir("temp/empty-sub");
    tree.File("temp/.dotfile", 1);
    tree.File("keep/untouched.dat", 4 * kMiB);
    CleanupState state = MeasuredState(FixtureFolders({
        {"Temp", (tree.Root() / "temp").string(), {}},
        {"Keep", (tree.Root() / "keep").string(), {}},
    }));
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_TRUE(fs::is_directory(tree.Root() / "temp"));
    EXPECT_EQ(EntryCount(tree.Root() / "temp"), 0u);
    EXPECT_EQ(state.junkLocations[0].size, 0u);
    EXPECT_EQ(state.junkSelected[0], 0);
    // An unticked location is neither emptied nor changed.
    EXPECT_TRUE(fs::exists(tree.Root() / "keep/untouched.dat"));
    EXPECT_EQ(state.junkLocations[1].size, 4 * kMiB);
    EXPECT_EQ(state.junkSelected[1], 0);
}

TEST_F(EmptySelectedLocationsTest, MissingFolderStaysTickedWithItsOldSize)
{
    tree.File("temp/a.tmp", 10);
    CleanupState state = MeasuredState(FixtureFolders({{"Temp", (tree.Root() / "temp").string(), {}}}));
    fs::remove_all(tree.Root() / "temp");
    state.junkLocations[0].size = 123;  // as measured before the folder went away
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_EQ(state.junkLocations[0].size, 123u);
    EXPECT_EQ(state.junkSelected[0], 1);
    EXPECT_FALSE(fs::exists(tree.Root() / "temp"));
}

TEST_F(EmptySelectedLocationsTest, EntriesThatCannotBeRemovedStayAndAreShown)
{
    tree.File("temp/a.tmp", 3 * kMiB);
    tree.File("temp/z.tmp", 1 * kMiB);
    const UndeletableFile locked(tree, "temp/app/locked.dat", 2 * kMiB);
    if (!locked.Works()) {
        GTEST_SKIP() << "cannot make a file undeletable here";
    }
    CleanupState state = MeasuredState(FixtureFolders({{"Temp", (tree.Root() / "temp").string(), {}}}));
    ASSERT_EQ(state.junkLocations[0].size, 6 * kMiB);
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_FALSE(fs::exists(tree.Root() / "temp/a.tmp"));
    EXPECT_FALSE(fs::exists(tree.Root() / "temp/z.tmp"));
    EXPECT_TRUE(fs::exists(tree.Root() / "temp/app/locked.dat"));
    // The listing ran to its end, so the tick goes; the size is what is left.
    EXPECT_EQ(state.junkSelected[0], 0);
    EXPECT_EQ(state.junkLocations[0].size, 2 * kMiB);
}

TEST_F(EmptySelectedLocationsTest, LinksInsideAreRemovedAsLinksAndTheirTargetsSurvive)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    tree.File("outside/precious/photo.jpg", 5 * kMiB);
    tree.File("outside/notes.txt", 10);
    tree.File("temp/a.tmp", 1);
    tree.Symlink("temp/to-folder", tree.Root() / "outside");
    tree.Symlink("temp/nested/to-subfolder", tree.Root() / "outside/precious");
    tree.Symlink("temp/to-file", tree.Root() / "outside/notes.txt");
    CleanupState state = MeasuredState(FixtureFolders({{"Temp", (tree.Root() / "temp").string(), {}}}));
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_EQ(EntryCount(tree.Root() / "temp"), 0u);
    EXPECT_TRUE(fs::exists(tree.Root() / "outside/precious/photo.jpg"));
    EXPECT_EQ(fs::file_size(tree.Root() / "outside/precious/photo.jpg"), 5 * kMiB);
    EXPECT_TRUE(fs::exists(tree.Root() / "outside/notes.txt"));
    EXPECT_EQ(state.junkSelected[0], 0);
}

TEST_F(EmptySelectedLocationsTest, KeptEntriesStayInPlace)
{
    tree.File("archives/lock", 0);
    tree.File("archives/partial/half.deb", 100);
    tree.File("archives/tool.deb", 3 * kMiB);
    CleanupState state = MeasuredState(
        FixtureFolders({{"Package Downloads", (tree.Root() / "archives").string(), {"lock", "partial"}}}));
    ASSERT_EQ(state.junkLocations[0].size, 3 * kMiB);
    state.junkSelected[0] = 1;

    EmptySelectedLocations(state);

    EXPECT_FALSE(fs::exists(tree.Root() / "archives/tool.deb"));
    EXPECT_TRUE(fs::exists(tree.Root() / "archives/lock"));
    EXPECT_TRUE(fs::exists(tree.Root() / "archives/partial/half.deb"));
    EXPECT_EQ(state.junkLocations[0].size, 0u);
    EXPECT_EQ(state.junkSelected[0], 0);
}

// The fixture's "home" stands in for the user's home folder.
TEST_F(EmptySelectedLocationsTest, ProtectedFoldersAndFoldersAboveThemAreNeverEmptied)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    tree.File("home/ann/thesis.doc", 2 * kMiB);
    tree.File("home/ann/.cache/thumb.png", 1 * kMiB);
    tree.File("home/bob.txt", 5);
    tree.Symlink("temp-link", tree.Root() / "home/ann");
    const std::string home = (tree.Root() / "home/ann").string();
    CleanupState state = MeasuredState(FixtureFolders(
        {
            {"Home itself", home, {}},
            {"Above home", (tree.Root() / "home").string(), {}},
            {"Home written oddly", (tree.Root() / "home/./ann/").string(), {}},
            {"A link to home", (tree.Root() / "temp-link").string(), {}},
            {"Below home", (tree.Root() / "home/ann/.cache").string(), {}},
        },
        {home}));
    const std::vector<std::uint64_t> before = {state.junkLocations[0].size, state.junkLocations[1].size,
                                               state.junkLocations[2].size, state.junkLocations[3].size};
    state.junkSelected.assign(5, 1);

    EmptySelectedLocations(state);

    EXPECT_TRUE(fs::exists(tree.Root() / "home/ann/thesis.doc"));
    EXPECT_TRUE(fs::exists(tree.Root() / "home/bob.txt"));
    EXPECT_TRUE(fs::is_symlink(tree.Root() / "temp-link"));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(state.junkSelected[i], 1) << state.junkLocations[i].label;
        EXPECT_EQ(state.junkLocations[i].size, before[i]) << state.junkLocations[i].label;
    }
    // Inside the home folder is fair game.
    EXPECT_FALSE(fs::exists(tree.Root() / "home/ann/.cache/thumb.png"));
    EXPECT_TRUE(fs::is_directory(tree.Root() / "home/ann/.cache"));
    EXPECT_EQ(state.junkSelected[4], 0);
}

TEST(WouldWipeProtectedFolderTest, RootsProtectedFoldersAndTheirAncestors)
{
    const std::vector<fs::path> guarded = {"/", "/usr", "/etc", "/var", "/home/ann"};
    struct Case {
        const char* path;
        bool refused;
    };
    const Case cases[] = {
        {"", true},
        {"/", true},
        {"//", true},
        {"/usr", true},
        {"/usr/", true},
        {"/etc", true},
        {"/var", true},
        {"/home", true},
        {"/home/ann", true},
        {"/HOME/Ann", true},  // folder names compare without case, as Windows needs
        {"/home/ann/.cache", false},
        {"/home/annex", false},
        {"/var/crash", false},
        {"/var/cache/apt/archives", false},
        {"/usr/share/doc", false},
        {"/tmp", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WouldWipeProtectedFolder(c.path, guarded), c.refused) << c.path;
    }
}

TEST(SelectedBytesTest, AddsTickedSizesOnly)
{
    CleanupState state;
    state.junkLocations = {{"a", "/a", 10, true, {}}, {"b", "/b", 200, true, {}}, {"c", "/c", 3000, true, {}}};
    state.junkSelected = {1, 0, 1};
    EXPECT_EQ(SelectedBytes(state), 3010u);
}

} // namespace
