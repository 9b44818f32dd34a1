/*
 * Runs the mkntfs and ntfs-3g programs so that tests can work on a real NTFS image. Format makes
 * the image file; Mount starts ntfs-3g as a child process and polls the kernel's mount table until
 * the folder appears there, the child ends or time runs out. The child's pid in daemon_ is what
 * Freeze and Unmount act on, and -1 means that no child is left to reap. Format and Mount rely on
 * Unavailable having returned an empty string, as they don't check whether the programs were
 * found.
 */
#include "tests/ntfs/ntfs3g_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

extern char** environ;

namespace {

bool OnPath(const std::string& program, std::string& found)
{
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
        const std::string candidate = std::string(dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            return true;
        }
    }
    return false;
}

bool IsMounted(const std::string& mountPoint)
{
    // The mount table lists resolved absolute paths, so a symbolic link on the way to the folder
    // would keep the comparison below from ever matching. A path that doesn't resolve counts as
    // not mounted.
    char* resolved = ::realpath(mountPoint.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    const std::string wanted = resolved;
    std::free(resolved);
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // The table writes a space, tab, newline or backslash as an octal
        // escape.
        for (const auto& [escape, plain] : {std::pair{"\\040", " "}, {"\\011", "\t"}, {"\\012", "\n"}, {"\\134", "\\"}}) {
            // The backslash escape comes last in the list: decoded first, a folder really named
            // \040, which the table writes as \134040, would turn into a space.
            for (std::size_t at = point.find(escape); at != std::string::npos; at = point.find(escape, at + 1)) {
                point.replace(at, 4, plain);
            }
        }
        if (point == wanted) {
            return true;
        }
    }
    return false;
}

// Waits for `condition` with a deadline, looking again every few
// milliseconds: a mount and a daemon's end give nothing to wait on.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

std::string Ntfs3gVolume::Unavailable()
{
    std::string path;
    if (!OnPath("mkntfs", path) || !OnPath("ntfs-3g", path)) {
        return "mkntfs or ntfs-3g is not installed (Debian package ntfs-3g)";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse is not available, so no NTFS image can be mounted";
    }
    return {};
}

bool Ntfs3gVolume::Format(const std::string& image, unsigned megabytes)
{
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
    }
    // The file is empty at this point and truncate lengthens it without writing data, so 64
    // megabytes give a hole of 67,108,864 bytes.
    if (::truncate(image.c_str(), static_cast<off_t>(megabytes) << 20) != 0) {
        return false;
    }
    std::string mkntfs;
    OnPath("mkntfs", mkntfs);
    return RunProgram({mkntfs, "-F", "-f", "-q", image}).exitCode == 0;
}

bool Ntfs3gVolume::Mount(const std::string& image, const std::string& mountPoint, bool readOnly)
{
    // Ends an earlier mount of this object first, because its pid is overwritten below.
    Unmount();
    std::string ntfs3g;
    OnPath("ntfs-3g", ntfs3g);
    // In the foreground, so that its end can be waited for: after an
    // unmount it still writes what it held.
    std::vector<std::string> arguments{ntfs3g, "-o", readOnly ? "ro,no_detach" : "rw,no_detach", image, mountPoint};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ntfs3g.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    daemon_ = pid;
    mountPoint_ = mountPoint;
    bool ended = false;
    const bool mounted = WaitFor(
        [&] {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. Getting the pid back means
            // that the child is reaped, and the pid must not be signalled or waited for again.
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || IsMounted(mountPoint);
        },
        std::chrono::seconds(20));
    if (ended) {
        daemon_ = -1;
    }
    // After a timeout daemon_ is still set, so Unmount stops the child; after an early end it is
    // -1 and Unmount returns at once.
    if (!mounted || ended) {
        Unmount();
        return false;
    }
    return true;
}

bool Ntfs3gVolume::Freeze()
{
    return daemon_ >= 0 && ::kill(daemon_, SIGSTOP) == 0;
}

bool Ntfs3gVolume::Unmount()
{
    if (daemon_ < 0) {
        return true;
    }
    // A stopped daemon would leave the unmount waiting for ever.
    ::kill(daemon_, SIGCONT);
    std::string umount;
    bool clean = OnPath("umount", umount) && RunProgram({umount, mountPoint_}).exitCode == 0;
    if (!clean) {
        ::kill(daemon_, SIGTERM);
    }
    int status = 0;
    // waitpid stands first in the chain so that the child is reaped even when umount failed.
    clean = ::waitpid(daemon_, &status, 0) == daemon_ && clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    daemon_ = -1;
    return clean;
}
