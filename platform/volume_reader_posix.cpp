#include "platform/volume_reader.h"

#include "platform/volume_list.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace {

class FileVolumeReader final : public VolumeReader {
public:
    FileVolumeReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileVolumeReader() override { ::close(fd_); }
    FileVolumeReader(const FileVolumeReader&) = delete;
    FileVolumeReader& operator=(const FileVolumeReader&) = delete;

    bool Read(std::uint64_t offset, void* buffer, std::size_t bytes) override
    {
        auto* out = static_cast<char*>(buffer);
        while (bytes > 0) {
            if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
                return false;
            }
            const ssize_t got = ::pread(fd_, out, bytes, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            bytes -= static_cast<std::size_t>(got);
        }
        return true;
    }

    std::uint64_t Size() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

std::string ErrnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

bool IsNtfsMountType(const std::string& type, const std::string& source)
{
    if (type == "ntfs" || type == "ntfs3" || type == "fuseblk") {
        return true;
    }
    // ntfs-3g over an image file mounts as plain fuse with the image as its
    // source; the boot sector decides whether it really is NTFS.
    struct stat status {};
    return type == "fuse" && !source.empty() && source[0] == '/' && ::stat(source.c_str(), &status) == 0 &&
           S_ISREG(status.st_mode);
}

} // namespace

namespace {

// What a file that is neither a block device nor a regular file is, as a
// user would name it.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "neither a device nor a file";
}

bool IsReadableVolumeKind(mode_t mode)
{
    return S_ISBLK(mode) || S_ISREG(mode);
}

} // namespace

std::string VolumeFileProblem(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || IsReadableVolumeKind(status.st_mode)) {
        return {};  // opening it says what is wrong, if anything
    }
    return path + " is " + KindOf(status.st_mode) + ", not a block device or an image file";
}

std::unique_ptr<VolumeReader> OpenVolumeReader(const std::string& path, std::string& error)
{
    // Looked at before it is opened, and opened without waiting: opening a
    // FIFO for reading would otherwise wait for a writer forever. What was
    // opened is looked at again, in case the name changed meanwhile.
    if (std::string problem = VolumeFileProblem(path); !problem.empty()) {
        error = std::move(problem);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + ErrnoText(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !IsReadableVolumeKind(status.st_mode)) {
        error = path + " is " + KindOf(status.st_mode) + ", not a block device or an image file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::uint64_t size = 0;
    if (S_ISREG(status.st_mode)) {
        size = static_cast<std::uint64_t>(status.st_size);
    } else {
        std::uint64_t deviceBytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &deviceBytes) == 0) {
            size = deviceBytes;
        }
    }
    return std::make_unique<FileVolumeReader>(fd, size);
}

bool RawVolumeForRoot(const std::string& rootPath, std::string& devicePath, std::string& reason)
{
    char* resolved = ::realpath(rootPath.c_str(), nullptr);
    if (resolved == nullptr) {
        // No mount point is named by a path the system cannot resolve (too
        // long, or gone): the walk says what is wrong with the root, if
        // anything.
        return false;
    }
    const std::string root = resolved;
    std::free(resolved);
    bool found = false;
    // A later line for the same mount point is mounted over the earlier one.
    for (const MountEntry& entry : ParseMountTable(ReadMountTableText())) {
        if (entry.mountPoint != root) {
            continue;
        }
        found = IsNtfsMountType(entry.fileSystem, entry.source);
        devicePath = entry.source;
    }
    if (!found) {
        return false;  // not an NTFS volume's root: nothing to say
    }
    if (::access(devicePath.c_str(), R_OK) != 0) {
        reason = "cannot read " + devicePath + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}
