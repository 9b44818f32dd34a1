#include "tests/support/hostile_tree.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

FileDescriptor OpenChildFolder(int parent, const std::string& name)
{
    FileDescriptor child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.IsOpen()) {
        Fail("cannot open folder " + name);
    }
    return child;
}

void MakeFile(int folder, const std::string& name, std::uint64_t size)
{
    const FileDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.IsOpen() || ::ftruncate(file.Get(), static_cast<off_t>(size)) != 0) {
        Fail("cannot make file " + name);
    }
}

} // namespace

HostileTreeBuilder::HostileTreeBuilder(std::string rootPath) : rootPath_(std::move(rootPath))
{
    expected_[{}] = {};
}

FileDescriptor HostileTreeBuilder::Open(const FolderNames& folder) const
{
    FileDescriptor at(::open(rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.IsOpen()) {
        Fail("cannot open " + rootPath_);
    }
    for (const std::string& name : folder) {
        at = OpenChildFolder(at.Get(), name);
    }
    return at;
}

void HostileTreeBuilder::Folder(const FolderNames& folder)
{
    FileDescriptor at = Open({});
    FolderNames made;
    for (const std::string& name : folder) {
        if (::mkdirat(at.Get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            Fail("cannot make folder " + name);
        }
        at = OpenChildFolder(at.Get(), name);
        made.push_back(name);
        expected_.try_emplace(made);
    }
}

void HostileTreeBuilder::Count(const FolderNames& folder, std::uint64_t size)
{
    for (std::size_t depth = 0; depth <= folder.size(); ++depth) {
        FolderTotals& totals = expected_[FolderNames(folder.begin(), folder.begin() + static_cast<long>(depth))];
        totals.bytes += size;
        totals.files += 1;
    }
}

void HostileTreeBuilder::File(const FolderNames& folder, const std::string& name, std::uint64_t size)
{
    Folder(folder);
    MakeFile(Open(folder).Get(), name, size);
    Count(folder, size);
}

void HostileTreeBuilder::Files(const FolderNames& folder, const std::string& prefix, std::size_t count,
                               std::uint64_t size)
{
    Folder(folder);
    const FileDescriptor at = Open(folder);
    for (std::size_t i = 0; i < count; ++i) {
        MakeFile(at.Get(), prefix + std::to_string(i), size);
        Count(folder, size);
    }
}

void HostileTreeBuilder::Symlink(const FolderNames& folder, const std::string& name, const std::string& target)
{
    Folder(folder);
    const FileDescriptor at = Open(folder);
    if (::symlinkat(target.c_str(), at.Get(), name.c_str()) != 0) {
        Fail("cannot make link " + name);
    }
    struct stat status {};
    if (::fstatat(at.Get(), name.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode)) {
        Count(folder, static_cast<std::uint64_t>(status.st_size));
    }
}

bool HostileTreeBuilder::SpecialFiles(const FolderNames& folder)
{
    Folder(folder);
    const FileDescriptor at = Open(folder);
    if (::mkfifoat(at.Get(), "pipe", 0644) != 0) {
        Fail("cannot make a pipe");
    }
    // A socket is bound by path, and socket paths are short: bind inside the
    // folder by making it the working folder for a moment.
    const FileDescriptor here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor socketFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "socket");
    const bool bound = here.IsOpen() && socketFd.IsOpen() && ::fchdir(at.Get()) == 0 &&
                       ::bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (here.IsOpen() && ::fchdir(here.Get()) != 0) {
        Fail("cannot return to the working folder");
    }
    if (!bound) {
        Fail("cannot make a socket");
    }
    return ::mknodat(at.Get(), "null-device", S_IFCHR | 0644, makedev(1, 3)) == 0;
}

FolderNames HostileTreeBuilder::Chain(const FolderNames& folder, std::size_t levels, std::size_t nameLength,
                                      std::size_t fileEvery, std::uint64_t fileSize)
{
    Folder(folder);
    FileDescriptor at = Open(folder);
    FolderNames path = folder;
    for (std::size_t level = 1; level <= levels; ++level) {
        std::string name = std::to_string(level) + "-";
        name.append(nameLength - name.size(), static_cast<char>('a' + level % 26));
        if (::mkdirat(at.Get(), name.c_str(), 0755) != 0) {
            Fail("cannot make chain folder");
        }
        at = OpenChildFolder(at.Get(), name);
        path.push_back(name);
        expected_.try_emplace(path);
        if (level % fileEvery == 0 || level == levels) {
            MakeFile(at.Get(), "level.bin", fileSize);
            Count(path, fileSize);
        }
    }
    return path;
}

std::vector<std::string> HostileNames()
{
    return {
        "new\nline",
        "carriage\rreturn",
        "tab\tbed",
        "\"double\" and 'single'",
        "$(touch pwned)",
        "`id`; rm -rf ~",
        "-rf",
        "--help",
        "\x1b[31mred\x1b[0m\x1b]0;title\x07",
        "not utf-8 \xff\xfe\xc0\x80",
        "back\\slash",
        " leading and trailing ",
        "%s%n%x",
        "##hidden",
        "*?[glob]",
        std::string(255, 'L'),
    };
}
