#include "platform/folder_fd_posix.h"

#include <atomic>

#include <fcntl.h>
#include <linux/openat2.h>

namespace {

FolderOpenResult ResultOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return FolderOpenResult::Missing;
    case EACCES:
    case EPERM:
        return FolderOpenResult::PermissionDenied;
    case EXDEV:  // a mount point, refused rather than crossed
        return FolderOpenResult::Replaced;
    case ELOOP:    // O_NOFOLLOW met a link
    case ENOTDIR:  // a file, or a link that O_DIRECTORY refused first
        return FolderOpenResult::NotAFolder;
    default:
        return FolderOpenResult::Failed;
    }
}

FileDescriptor Checked(FileDescriptor fd, const FileIdentity* expected, FolderOpenResult& result, FileIdentity* identity)
{
    if (!fd.IsOpen()) {
        result = ResultOfErrno(errno);
        return fd;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        result = FolderOpenResult::Failed;
        return FileDescriptor();
    }
    const FileIdentity opened = IdentityOf(status);
    if (expected != nullptr && opened != *expected) {
        result = FolderOpenResult::Replaced;
        return FileDescriptor();
    }
    if (identity != nullptr) {
        *identity = opened;
    }
    result = FolderOpenResult::Opened;
    return fd;
}

} // namespace

FileDescriptor OpenFolderAt(int parentFd, const char* name, const FileIdentity* expected, FolderOpenResult& result,
                            FileIdentity* identity)
{
    FileDescriptor fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    return Checked(std::move(fd), expected, result, identity);
}

FileDescriptor OpenFolderBeneath(int parentFd, const char* name, FolderOpenResult& result, BeneathOpen& how)
{
    // Once the kernel has said it has no such call, it is not asked again.
    static std::atomic<bool> unsupported{false};
    if (unsupported.load(std::memory_order_relaxed)) {
        how = BeneathOpen::Unsupported;
        return FileDescriptor();
    }
    struct open_how request {};
    request.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    request.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    FileDescriptor fd(static_cast<int>(::syscall(SYS_openat2, parentFd, name, &request, sizeof request)));
    if (fd.IsOpen()) {
        result = FolderOpenResult::Opened;
        how = BeneathOpen::Opened;
        return fd;
    }
    switch (errno) {
    case ENOSYS:  // an older kernel
    case E2BIG:   // one that knows the call but not these fields
    case EINVAL:
        unsupported.store(true, std::memory_order_relaxed);
        [[fallthrough]];
    case EPERM:  // a sandbox may refuse calls it does not know; the plain open tells the real answer
        how = BeneathOpen::Unsupported;
        return fd;
    default:
        result = ResultOfErrno(errno);
        how = BeneathOpen::Failed;
        return fd;
    }
}

namespace {

// Opens a folder whose path is longer than the system takes in one call,
// one name at a time from the top (or from the current folder), each
// relative to the one before. Links are followed as the system would follow
// them in the whole path, and ".." goes where it would go. The folders on
// the way are opened only to be passed through, which asks no more right
// than the whole path would. errno says why on failure.
FileDescriptor OpenFolderPartByPart(const std::string& path)
{
    FileDescriptor current;
    if (!path.empty() && path.front() == '/') {
        current.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current.IsOpen()) {
            return current;
        }
    }
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            continue;
        }
        const bool last = path.find_first_not_of('/', end) == std::string::npos;
        const int flags = last ? O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY : O_PATH | O_DIRECTORY | O_CLOEXEC;
        FileDescriptor next(::openat(current.IsOpen() ? current.Get() : AT_FDCWD, part.c_str(), flags));
        if (!next.IsOpen()) {
            const int error = errno;
            current.Reset();
            errno = error;
            return next;
        }
        if (last) {
            return next;
        }
        current = std::move(next);
    }
    errno = ENOENT;  // only separators: never too long for the plain open
    return FileDescriptor();
}

} // namespace

FileDescriptor OpenFolderPath(const std::string& path, FolderOpenResult& result, FileIdentity* identity)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen() && errno == ENAMETOOLONG) {
        fd = OpenFolderPartByPart(path);
    }
    return Checked(std::move(fd), nullptr, result, identity);
}

int FolderOpenErrno(FolderOpenResult result)
{
    switch (result) {
    case FolderOpenResult::Opened:
        return 0;
    case FolderOpenResult::Missing:
        return ENOENT;
    case FolderOpenResult::PermissionDenied:
        return EACCES;
    case FolderOpenResult::NotAFolder:
        return ENOTDIR;
    case FolderOpenResult::Replaced:
        return ESTALE;
    case FolderOpenResult::Failed:
        break;
    }
    return EIO;
}
