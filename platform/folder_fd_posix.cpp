#include "platform/folder_fd_posix.h"

#include <fcntl.h>

namespace {

FolderOpenResult ResultOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return FolderOpenResult::Missing;
    case EACCES:
    case EPERM:
        return FolderOpenResult::PermissionDenied;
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

FileDescriptor OpenFolderPath(const std::string& path, FolderOpenResult& result, FileIdentity* identity)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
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
