// The real trim, on a child process this test starts and nothing else.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr std::size_t kMappedBytes = 32 * 1024 * 1024;

// The child maps a file, reads every page of it so the pages are resident
// in its memory, says so on one pipe and waits on the other until told to go.
class ResidentChild {
public:
    explicit ResidentChild(const std::string& file)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            RunChild(file, ready[1], release[0]);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char answer = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }

    ~ResidentChild()
    {
        if (releaseFd_ >= 0) {
            ::close(releaseFd_);  // the child's read ends, and so does the child
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    bool Ready() const { return ready_; }

private:
    [[noreturn]] static void RunChild(const std::string& file, int readyFd, int releaseFd)
    {
        const int fd = ::open(file.c_str(), O_RDONLY);
        void* memory = fd < 0 ? MAP_FAILED : ::mmap(nullptr, kMappedBytes, PROT_READ, MAP_SHARED, fd, 0);
        char answer = 'n';
        if (memory != MAP_FAILED) {
            volatile unsigned char sum = 0;
            const auto* bytes = static_cast<const unsigned char*>(memory);
            for (std::size_t at = 0; at < kMappedBytes; at += 4096) {
                sum = static_cast<unsigned char>(sum + bytes[at]);
            }
            answer = 'y';
        }
        if (::write(readyFd, &answer, 1) != 1) {
            ::_exit(1);
        }
        char ignored;
        while (::read(releaseFd, &ignored, 1) > 0) {
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool ready_ = false;
};

// Resident file-backed memory of a process, in kB, from /proc/PID/status.
long ResidentFileKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "RssFile:") {
            long kb = -1;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// The file is written with real bytes and flushed, so its pages are clean
// and the kernel may drop them from the child at once.
std::string WriteMappedFile(const TempTree& tree)
{
    const std::string path = (tree.Root() / "mapped.bin").string();
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::string block(1 << 20, 'q');
    for (std::size_t written = 0; fd >= 0 && written < kMappedBytes; written += block.size()) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            break;
        }
    }
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return path;
}

TEST(TrimProcessTest, ChildGivesUpItsResidentPages)
{
    TempTree tree;
    const std::string file = WriteMappedFile(tree);
    ResidentChild child(file);
    ASSERT_TRUE(child.Ready()) << "the child could not map its file";

    const long before = ResidentFileKb(child.Pid());
    ASSERT_GE(before, static_cast<long>(kMappedBytes / 1024));

    const int error = SystemProcessList().Trim(static_cast<std::uint32_t>(child.Pid()));
    if (error == EPERM || error == ENOSYS || error == EINVAL) {
        GTEST_SKIP() << "the kernel refuses to page out another process here: " << std::strerror(error);
    }
    ASSERT_EQ(error, 0) << std::strerror(error);

    const long after = ResidentFileKb(child.Pid());
    EXPECT_LT(after, before - static_cast<long>(kMappedBytes / 1024 / 2))
        << "resident file pages went from " << before << " kB to " << after << " kB";
}

} // namespace
