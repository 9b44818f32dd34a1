// Mount points inside a location, made in a private mount namespace of a
// child process so that the machine's own mounts never see them.

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folder_clean.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_tree.h"
#include "tests/tools/clean_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCannotMount = 77;

struct MountRun {
    CleanTally measured;
    CleanTally emptied;
};

// In a child: mounts `outside` and one of its files inside the location and a
// small file system of its own there, then measures and empties the
// location. The mounts end with the child.
bool RunWithMounts(const DataTree& tree, MountRun& run, std::string& why)
{
    int results[2];
    if (::pipe(results) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        const fs::path cache = tree.Root() / "home/cache";
        const fs::path outside = tree.Root() / "outside";
        if (!EnterPrivateMountNamespace()) {
            ::_exit(kCannotMount);
        }
        if (::mount(outside.c_str(), (cache / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((outside / "file00.txt").c_str(), (cache / "bound-file.txt").c_str(), nullptr, MS_BIND,
                    nullptr) != 0 ||
            ::mount("tmpfs", (cache / "scratch").c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::_exit(kCannotMount + 1);
        }
        std::ofstream(cache / "scratch/on-tmpfs.bin", std::ios::binary) << std::string(1000, 'x');
        CleanRules rules;
        rules.insideHome = true;
        MountRun done;
        done.measured = MeasureCleanFolder(cache.string(), rules, FixtureGuard(tree));
        done.emptied = EmptyCleanFolder(cache.string(), rules, FixtureGuard(tree));
        const bool sent = ::write(results[1], &done, sizeof done) == static_cast<ssize_t>(sizeof done);
        ::_exit(sent ? 0 : 1);
    }
    ::close(results[1]);
    const bool got = child > 0 && ::read(results[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    ::close(results[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        why = "no mount namespace may be made here";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount + 1) {
        why = "the mounts inside the fixture failed";
        return false;
    }
    if (!got) {
        why = "the child ended without a result";
    }
    return got;
}

TEST(FolderCleanMountTest, MountsInsideAreNeverEnteredNorEmptied)
{
    DataTree tree;
    tree.File("home/cache/own.bin", 10);
    tree.Dir("home/cache/bound");
    tree.File("home/cache/bound-file.txt", 0);
    tree.Dir("home/cache/scratch");
    tree.Dir("outside");
    std::uint64_t outsideBytes = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string name = (i < 10 ? "file0" : "file") + std::to_string(i) + ".txt";
        std::ofstream(tree.Root() / "outside" / name, std::ios::binary) << std::string(100 + i, 'o');
        outsideBytes += Taken(100 + i);
    }
    tree.File("outside/folder/inner.bin", 5000);
    tree.Dir("outside/empty");
    outsideBytes += Taken(5000);
    const std::string before = FolderDigest(tree.Root() / "outside");

    MountRun run;
    std::string why;
    if (!RunWithMounts(tree, run, why)) {
        if (why == "no mount namespace may be made here") {
            GTEST_SKIP() << why;
        }
        FAIL() << why;
    }

    EXPECT_EQ(FolderDigest(tree.Root() / "outside"), before);
    // Measured as emptying sees it: only what lies on the location's own mount.
    EXPECT_EQ(run.measured.verdict, CleanVerdict::Allowed);
    EXPECT_EQ(run.measured.bytes, Taken(10));
    EXPECT_EQ(run.emptied.bytes, Taken(10));
    EXPECT_TRUE(run.emptied.complete);
    EXPECT_EQ(run.emptied.keptElsewhereEntries, 3u);
    EXPECT_EQ(run.emptied.keptElsewhereBytes, outsideBytes + Taken(100) + Taken(1000));
    EXPECT_EQ(run.emptied.keptRefusedEntries, 0u);
    EXPECT_FALSE(fs::exists(tree.Root() / "home/cache/own.bin"));
    EXPECT_TRUE(fs::is_directory(tree.Root() / "home/cache/bound"));
    EXPECT_TRUE(fs::exists(tree.Root() / "home/cache/bound-file.txt"));
}

// A cache on a memory file system of its own, a common set-up: emptied when
// the mount is exactly where the row belongs and is the user's, refused
// anywhere else or when another user's.
struct OwnMountRun {
    CleanVerdict atItsPlace = CleanVerdict::Missing;
    CleanTally emptied;
    bool fileGone = false;
    CleanVerdict notItsPlace = CleanVerdict::Missing;
    CleanVerdict anotherUsers = CleanVerdict::Missing;
    bool anotherUsersMounted = false;
};

TEST(FolderCleanMountTest, ACacheThatIsItsOwnMountIsEmptiedOnlyAtItsPlaceAndWhenTheUsers)
{
    DataTree tree;
    const fs::path home = tree.Root() / "home";
    tree.Dir("home/.cache");
    tree.Dir("home/scratch");
    tree.Dir("home/theirs");
    OwnMountRun run;
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        if (!EnterPrivateMountNamespace()) {
            ::_exit(kCannotMount);
        }
        if (::mount("tmpfs", (home / ".cache").c_str(), "tmpfs", 0, "size=1m") != 0 ||
            ::mount("tmpfs", (home / "scratch").c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::_exit(kCannotMount + 1);
        }
        OwnMountRun done;
        done.anotherUsersMounted =
            ::mount("tmpfs", (home / "theirs").c_str(), "tmpfs", 0, "size=1m,uid=65534") == 0;
        std::ofstream(home / ".cache/thumb.png", std::ios::binary) << std::string(1000, 'x');
        CleanRules rules;
        rules.insideHome = true;
        rules.ownPlaces = {(home / ".cache").string()};
        done.atItsPlace = JudgeCleanFolder((home / ".cache").string(), rules, FixtureGuard(tree));
        done.emptied = EmptyCleanFolder((home / ".cache").string(), rules, FixtureGuard(tree));
        done.fileGone = !fs::exists(home / ".cache/thumb.png");
        done.notItsPlace = JudgeCleanFolder((home / "scratch").string(), rules, FixtureGuard(tree));
        rules.ownPlaces.push_back((home / "theirs").string());
        done.anotherUsers = JudgeCleanFolder((home / "theirs").string(), rules, FixtureGuard(tree));
        const bool sent = ::write(results[1], &done, sizeof done) == static_cast<ssize_t>(sizeof done);
        ::_exit(sent ? 0 : 1);
    }
    ::close(results[1]);
    const bool got = ::read(results[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    ::close(results[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        GTEST_SKIP() << "no mount namespace may be made here";
    }
    ASSERT_TRUE(got) << "the child ended without a result";

    EXPECT_EQ(run.atItsPlace, CleanVerdict::Allowed);
    EXPECT_EQ(run.emptied.verdict, CleanVerdict::Allowed);
    EXPECT_EQ(run.emptied.bytes, Taken(1000));
    EXPECT_TRUE(run.fileGone);
    EXPECT_EQ(run.notItsPlace, CleanVerdict::Protected);
    if (run.anotherUsersMounted) {
        EXPECT_EQ(run.anotherUsers, CleanVerdict::Protected);
    }
}

enum class HungRun : std::uint8_t { Answered, CannotMount, Waited, NoResult };

// In a child of its own mount namespace: a FUSE mount at `mountPoint` whose
// daemon never answers (the child holds its device and never reads it), as
// a stopped daemon or a lost network share behaves, and then `cache`
// measured and emptied as a user location. If that waits on the mount after
// all, the child is stopped when the deadline passes.
HungRun MeasureAndEmptyBesideAHungMount(const DataTree& tree, const fs::path& mountPoint, const fs::path& cache,
                                        MountRun& run)
{
    int results[2];
    if (::pipe(results) != 0) {
        return HungRun::NoResult;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        if (!EnterPrivateMountNamespace()) {
            ::_exit(kCannotMount);
        }
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=" +
                                    std::to_string(::geteuid()) + ",group_id=" + std::to_string(::getegid());
        if (device < 0 ||
            ::mount("hung", mountPoint.c_str(), "fuse.hung", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            ::_exit(kCannotMount);
        }
        CleanRules rules;
        rules.insideHome = true;
        MountRun done;
        done.measured = MeasureCleanFolder(cache.string(), rules, FixtureGuard(tree));
        done.emptied = EmptyCleanFolder(cache.string(), rules, FixtureGuard(tree));
        const bool sent = ::write(results[1], &done, sizeof done) == static_cast<ssize_t>(sizeof done);
        ::_exit(sent ? 0 : 1);
    }
    ::close(results[1]);
    pollfd answer{results[0], POLLIN, 0};
    const bool answered = ::poll(&answer, 1, 60'000) == 1;
    const bool got = answered && ::read(results[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    ::close(results[0]);
    if (!answered) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got && WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        return HungRun::CannotMount;
    }
    if (!answered) {
        return HungRun::Waited;
    }
    return got ? HungRun::Answered : HungRun::NoResult;
}

// The walks learn a hung mount inside the location from the mount table and
// never look at it, so measuring and emptying the folder that holds it end.
TEST(FolderCleanMountTest, AHungMountInsideIsNeverWaitedOn)
{
    DataTree tree;
    const fs::path cache = tree.Root() / "home/cache";
    tree.File("home/cache/own.bin", 10);
    tree.Dir("home/cache/remote");
    MountRun run;
    const HungRun outcome = MeasureAndEmptyBesideAHungMount(tree, cache / "remote", cache, run);
    if (outcome == HungRun::CannotMount) {
        GTEST_SKIP() << "no FUSE mount may be made here";
    }
    ASSERT_NE(outcome, HungRun::Waited) << "the walk waited on the hung mount";
    ASSERT_EQ(outcome, HungRun::Answered) << "the child ended without a result";

    EXPECT_EQ(run.measured.verdict, CleanVerdict::Allowed);
    EXPECT_EQ(run.measured.bytes, Taken(10));
    EXPECT_TRUE(run.emptied.complete);
    EXPECT_EQ(run.emptied.bytes, Taken(10));
    EXPECT_EQ(run.emptied.keptElsewhereEntries, 1u);
    EXPECT_EQ(run.emptied.keptElsewhereBytes, 0u);
    EXPECT_FALSE(fs::exists(cache / "own.bin"));
}

// The same silent mount on one of the user's own folders: the guard asks
// for every protected folder before judging a location, and one that does
// not answer is waited for a moment only, then once more not at all.
TEST(FolderCleanMountTest, AProtectedFolderOnAHungMountHoldsNoJudgement)
{
    DataTree tree;
    const fs::path cache = tree.Root() / "home/cache";
    tree.File("home/cache/own.bin", 10);
    tree.Dir("home/Music");
    MountRun run;
    const HungRun outcome = MeasureAndEmptyBesideAHungMount(tree, tree.Root() / "home/Music", cache, run);
    if (outcome == HungRun::CannotMount) {
        GTEST_SKIP() << "no FUSE mount may be made here";
    }
    ASSERT_NE(outcome, HungRun::Waited) << "the judgement waited on the hung mount";
    ASSERT_EQ(outcome, HungRun::Answered) << "the child ended without a result";

    EXPECT_EQ(run.measured.verdict, CleanVerdict::Allowed);
    EXPECT_EQ(run.measured.bytes, Taken(10));
    EXPECT_EQ(run.emptied.verdict, CleanVerdict::Allowed);
    EXPECT_EQ(run.emptied.bytes, Taken(10));
    EXPECT_FALSE(fs::exists(cache / "own.bin"));
}

} // namespace
