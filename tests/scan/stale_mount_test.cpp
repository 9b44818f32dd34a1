// A scan of a folder that holds a mount whose server has stopped answering:
// an NTFS image mounted through ntfs-3g whose daemon is then stopped, so
// that any status call on the mount waits until it runs again. Made in a
// child process with a mount namespace of its own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "tests/ntfs/ntfs3g_volume.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_tree.h"
#include "views/scan_target.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

struct StaleScan {
    bool finished = false;  // within the deadline, without the daemon running
    std::uint64_t rootBytes = 0;
    std::uint64_t rootFiles = 0;
    bool staleShown = false;  // the mount point, as a folder with nothing counted
    bool holderAccepted = false;    // as a folder to scan
    bool staleRefusedAsSilent = false;
};

constexpr int kCannotMount = 77;

// In the child: mounts, stops the daemon, scans `holder` and waits for the
// scan up to a deadline. Whatever it finds, the daemon runs again before
// the child ends, so the scan then ends too.
int ScanBesideStaleMount(const std::string& image, const std::string& holder, int resultFd)
{
    if (!EnterPrivateMountNamespace() || !Ntfs3gVolume::Format(image, 16)) {
        return kCannotMount;
    }
    Ntfs3gVolume volume;
    if (!volume.Mount(image, holder + "/stale", false) || !volume.Freeze()) {
        return kCannotMount;
    }
    StaleScan seen;
    {
        AppState app;
        app.session.Start(holder);
        const auto deadline = steady_clock::now() + seconds(20);
        while (app.session.IsScanning() && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        seen.finished = !app.session.IsScanning();
        // Checked as a typed folder is before its scan: the folder beside
        // the mount answers, the mount is refused once its time is up.
        seen.holderAccepted = CheckScanFolderWithin(holder, seconds(20)).empty();
        seen.staleRefusedAsSilent =
            CheckScanFolderWithin(holder + "/stale", std::chrono::milliseconds(50)) == kFolderNotResponding;
        volume.Unmount();
        app.session.Stop();
        if (seen.finished && app.session.Results()->root) {
            seen.rootBytes = app.session.Results()->root->totalBytes;
            seen.rootFiles = app.session.Results()->root->fileCount;
            for (const auto& child : app.session.Results()->root->children) {
                seen.staleShown = seen.staleShown || (child->name == "stale" && child->fileCount == 0);
            }
        }
    }
    return ::write(resultFd, &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen) ? 0 : 1;
}

// The walk never asks the mount point for its status: the scan ends with
// the folder's own file, and shows the mount as a folder it did not enter.
// A folder typed to be scanned is checked off the interface thread.
TEST(StaleMountTest, ScanOfAFolderHoldingAMountThatDoesNotAnswerEnds)
{
    if (const std::string why = Ntfs3gVolume::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempTree tree;
    tree.File("holder/notes.txt", 1234);
    tree.Dir("holder/stale");
    const std::string image = (tree.Root() / "volume.img").string();
    const std::string holder = (tree.Root() / "holder").string();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        ::_exit(ScanBesideStaleMount(image, holder, pipeFds[1]));
    }
    ::close(pipeFds[1]);
    StaleScan seen;
    const bool got = ::read(pipeFds[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        GTEST_SKIP() << "no ntfs-3g mount in a mount namespace of our own may be made here";
    }
    ASSERT_TRUE(got) << "the child sent nothing back";
    EXPECT_TRUE(seen.finished) << "the scan waited on the mount that does not answer";
    EXPECT_EQ(seen.rootBytes, 1234u);
    EXPECT_EQ(seen.rootFiles, 1u);
    EXPECT_TRUE(seen.staleShown);
    EXPECT_TRUE(seen.holderAccepted);
    EXPECT_TRUE(seen.staleRefusedAsSilent);
}

} // namespace
