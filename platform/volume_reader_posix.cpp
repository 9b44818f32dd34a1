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

std::unique_ptr<VolumeReader> OpenVolumeReader(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + ErrnoText(errno);
        return nullptr;
    }
    struct stat status {};
    std::uint64_t size = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        size = static_cast<std::uint64_t>(status.st_size);
    } else if (S_ISBLK(status.st_mode)) {
        std::uint64_t deviceBytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &deviceBytes) == 0) {
            size = deviceBytes;
        }
    } else {
        ::close(fd);
        error = path + " is neither a device nor a file";
        return nullptr;
    }
    return std::make_unique<FileVolumeReader>(fd, size);
}

bool RawVolumeForRoot(const std::string& rootPath, std::string& devicePath, std::string& reason)
{
    char* resolved = ::realpath(rootPath.c_str(), nullptr);
    if (resolved == nullptr) {
        reason = "cannot resolve " + rootPath;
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
