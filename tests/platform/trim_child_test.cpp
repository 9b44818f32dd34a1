// The real trim, on child processes this test starts and nothing else. Each
// child maps a file of its own and reads it, so its pages are resident.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Where a child reads its mapping: offset and length.
using Region = std::pair<std::uint64_t, std::uint64_t>;

// The child maps `mappedBytes` of the file, reads every page of the regions,
// says so, then follows orders from the parent: 't' trims itself and answers
// with the error number; the end of the pipe ends it.
class ResidentChild {
public:
    ResidentChild(const std::string& file, std::uint64_t mappedBytes, const std::vector<Region>& regions)
    {
        int toParent[2];
        int toChild[2];
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            RunChild(file, mappedBytes, regions, toParent[1], toChild[0]);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        fromChild_ = toParent[0];
        toChild_ = toChild[1];
        char answer = 0;
        ready_ = pid_ > 0 && ::read(fromChild_, &answer, 1) == 1 && answer == 'y';
    }

    ~ResidentChild()
    {
        if (toChild_ >= 0) {
            ::close(toChild_);
        }
        if (fromChild_ >= 0) {
            ::close(fromChild_);
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    bool Ready() const { return ready_; }

    // The child runs the trim on itself: a process may always page out its
    // own memory, so this needs no privilege.
    int TrimItself()
    {
        const char order = 't';
        int error = -1;
        if (::write(toChild_, &order, 1) != 1 || ::read(fromChild_, &error, sizeof error) != sizeof error) {
            return -1;
        }
        return error;
    }

private:
    [[noreturn]] static void RunChild(const std::string& file, std::uint64_t mappedBytes,
                                      const std::vector<Region>& regions, int toParent, int fromParent)
    {
        const int fd = ::open(file.c_str(), O_RDONLY);
        void* memory = fd < 0 ? MAP_FAILED : ::mmap(nullptr, mappedBytes, PROT_READ, MAP_SHARED, fd, 0);
        char answer = 'n';
        if (memory != MAP_FAILED) {
            volatile unsigned char sum = 0;
            const auto* bytes = static_cast<const unsigned char*>(memory);
            for (const auto& [offset, length] : regions) {
                for (std::uint64_t at = offset; at < offset + length; at += 4096) {
                    sum = static_cast<unsigned char>(sum + bytes[at]);
                }
            }
            answer = 'y';
        }
        if (::write(toParent, &answer, 1) != 1) {
            ::_exit(1);
        }
        char order;
        while (::read(fromParent, &order, 1) == 1) {
            const int error = SystemProcessList().Trim(static_cast<std::uint32_t>(::getpid()));
            if (::write(toParent, &error, sizeof error) != sizeof error) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
    bool ready_ = false;
};

// Resident file-backed memory of a process, in bytes, from /proc/PID/status.
std::int64_t ResidentFileBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "RssFile:") {
            std::int64_t kb = -1;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// The regions are written with real bytes and flushed, so their pages are
// clean and the kernel may drop them from the child at once; the rest of the
// file is a hole.
std::string WriteMappedFile(const TempTree& tree, std::uint64_t size, const std::vector<Region>& regions)
{
    const std::string path = (tree.Root() / "mapped.bin").string();
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const std::string block(kMiB, 'q');
    bool written = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& [offset, length] : regions) {
        for (std::uint64_t at = offset; written && at < offset + length; at += block.size()) {
            written = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) ==
                      static_cast<ssize_t>(block.size());
        }
    }
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return written ? path : std::string();
}

struct TrimCase {
    const char* what;
    std::uint64_t mappedBytes;
    std::vector<Region> regions;
};

const TrimCase kSmallMapping{"32 MiB mapping", 32 * kMiB, {{0, 32 * kMiB}}};
// Half of what is read lies past the most one request may cover, in the same
// mapping: it is paged out only if the request is cut where the cap falls.
const TrimCase kMappingPastTheCap{"mapping past the per-call cap", 2 * kGiB + 512 * kMiB,
                                  {{0, 16 * kMiB}, {2 * kGiB + 256 * kMiB, 16 * kMiB}}};

std::uint64_t RegionBytes(const TrimCase& c)
{
    std::uint64_t bytes = 0;
    for (const auto& region : c.regions) {
        bytes += region.second;
    }
    return bytes;
}

TEST(TrimProcessTest, ChildTrimsItselfWithoutPrivilege)
{
    for (const TrimCase* c : {&kSmallMapping, &kMappingPastTheCap}) {
        TempTree tree;
        const std::string file = WriteMappedFile(tree, c->mappedBytes, c->regions);
        ASSERT_FALSE(file.empty()) << c->what;
        ResidentChild child(file, c->mappedBytes, c->regions);
        ASSERT_TRUE(child.Ready()) << c->what << ": the child could not map its file";
        const std::int64_t read = static_cast<std::int64_t>(RegionBytes(*c));
        const std::int64_t before = ResidentFileBytes(child.Pid());
        ASSERT_GE(before, read) << c->what;

        const int error = child.TrimItself();
        if (error == ENOSYS) {
            GTEST_SKIP() << "this kernel has no process_madvise";
        }
        ASSERT_EQ(error, 0) << c->what << ": " << std::strerror(error);

        // Nearly all that was read is gone; the child's own code pages come
        // back as it runs.
        const std::int64_t after = ResidentFileBytes(child.Pid());
        EXPECT_LT(after, before - read * 3 / 4) << c->what << ": resident file pages went from " << before
                                                 << " to " << after << " bytes";
    }
}

TEST(TrimProcessTest, TrimsAnotherProcess)
{
    TempTree tree;
    const std::string file = WriteMappedFile(tree, kSmallMapping.mappedBytes, kSmallMapping.regions);
    ASSERT_FALSE(file.empty());
    ResidentChild child(file, kSmallMapping.mappedBytes, kSmallMapping.regions);
    ASSERT_TRUE(child.Ready()) << "the child could not map its file";
    const std::int64_t before = ResidentFileBytes(child.Pid());
    ASSERT_GE(before, static_cast<std::int64_t>(32 * kMiB));

    const int error = SystemProcessList().Trim(static_cast<std::uint32_t>(child.Pid()));
    if (error == EPERM || error == ENOSYS) {
        GTEST_SKIP() << "paging out another process needs CAP_SYS_NICE and a kernel with process_madvise: "
                     << std::strerror(error);
    }
    ASSERT_EQ(error, 0) << std::strerror(error);

    const std::int64_t after = ResidentFileBytes(child.Pid());
    EXPECT_LT(after, before - static_cast<std::int64_t>(16 * kMiB))
        << "resident file pages went from " << before << " to " << after << " bytes";
}

} // namespace
