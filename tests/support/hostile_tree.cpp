/*
 * Builds awkward folder trees on disk and keeps a record of what each folder should add up to.
 * Every method that makes something first ensures its folder exists, then works relative to an
 * open folder descriptor, and counts a file only after it was made. The records form a flat list
 * in which a parent comes before its children, and Expected turns them into totals per folder. The
 * root folder itself has to exist already.
 */
#include "tests/support/hostile_tree.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Takes the cause from errno, so it belongs right after the call that failed.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Opens one name relative to its parent, so the depth of a tree is not bound by the longest path
// the system accepts. A symbolic link under that name makes it fail instead of leading out of the
// tree.
FileDescriptor OpenChildFolder(int parent, const std::string& name)
{
    FileDescriptor child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.IsOpen()) {
        Fail("cannot open folder " + name);
    }
    return child;
}

// An existing name is an error, so a file cannot be counted twice. The size is set without writing
// data, which keeps large files cheap where the file system supports holes.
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
    // Record 0 is the root, with an empty key. Expected relies on it being the only one without a
    // parent.
    made_.push_back({});
    byKey_[""] = 0;
}

// Finds or adds a record without touching the disk. Names cannot contain a slash, so joined keys
// such as "/a/b" are unique. A new record goes to the end, after its parent.
std::size_t HostileTreeBuilder::Child(std::size_t parent, const std::string& name)
{
    std::string key = made_[parent].key + "/" + name;
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        return found->second;
    }
    made_.push_back({parent, name, key, {}});
    byKey_.emplace(std::move(key), made_.size() - 1);
    return made_.size() - 1;
}

std::size_t HostileTreeBuilder::Find(const FolderNames& folder)
{
    std::size_t at = 0;
    for (const std::string& name : folder) {
        at = Child(at, name);
    }
    return at;
}

std::map<FolderNames, FolderTotals> HostileTreeBuilder::Expected() const
{
    std::vector<FolderTotals> totals(made_.size());
    // Runs from last to first, so each folder is complete before it is added to its parent. With
    // root 0, a 1 and a/b 2, a 10-byte file in a/b gives 10 to record 2, then 1, then 0. No
    // recursion is needed, however deep the tree.
    for (std::size_t i = made_.size(); i-- > 0;) {
        totals[i].bytes += made_[i].own.bytes;
        totals[i].files += made_[i].own.files;
        if (i > 0) {
            totals[made_[i].parent].bytes += totals[i].bytes;
            totals[made_[i].parent].files += totals[i].files;
        }
    }
    std::vector<FolderNames> names(made_.size());
    std::map<FolderNames, FolderTotals> expected;
    // Runs forwards this time, because a folder's name list extends that of its parent, which must
    // be ready.
    for (std::size_t i = 0; i < made_.size(); ++i) {
        if (i > 0) {
            names[i] = names[made_[i].parent];
            names[i].push_back(made_[i].name);
        }
        expected.emplace(names[i], totals[i]);
    }
    return expected;
}

FileDescriptor HostileTreeBuilder::Open(const FolderNames& folder) const
{
    FileDescriptor at(::open(rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.IsOpen()) {
        Fail("cannot open " + rootPath_);
    }
    for (const std::string& name : folder) {
        // The child is opened while the parent's descriptor is still held, and only then takes its
        // place.
        at = OpenChildFolder(at.Get(), name);
    }
    return at;
}

// Makes the missing folders along the way and accepts those already there, so it may be called
// repeatedly. If a name is taken by a file or link, opening it fails.
void HostileTreeBuilder::Folder(const FolderNames& folder)
{
    FileDescriptor at = Open({});
    for (const std::string& name : folder) {
        if (::mkdirat(at.Get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            Fail("cannot make folder " + name);
        }
        at = OpenChildFolder(at.Get(), name);
    }
    Find(folder);
}

void HostileTreeBuilder::File(const FolderNames& folder, const std::string& name, std::uint64_t size)
{
    Folder(folder);
    MakeFile(Open(folder).Get(), name, size);
    Count(Find(folder), size);
}

// Numbers the files from 0 and opens the folder once for all of them. A count of 0 still leaves
// the empty folder.
void HostileTreeBuilder::Files(const FolderNames& folder, const std::string& prefix, std::size_t count,
                               std::uint64_t size)
{
    Folder(folder);
    const FileDescriptor at = Open(folder);
    const std::size_t made = Find(folder);
    for (std::size_t i = 0; i < count; ++i) {
        MakeFile(at.Get(), prefix + std::to_string(i), size);
        Count(made, size);
    }
}

// The target is not checked, so it may be missing or lead back up the tree. Links are not counted
// in the expected totals.
void HostileTreeBuilder::Symlink(const FolderNames& folder, const std::string& name, const std::string& target)
{
    Folder(folder);
    const FileDescriptor at = Open(folder);
    if (::symlinkat(target.c_str(), at.Get(), name.c_str()) != 0) {
        Fail("cannot make link " + name);
    }
    Find(folder);
}

// Failing to make the pipe or socket throws, but the device only affects the return value, since
// making one usually needs privileges. None of them is counted.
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
    // The order matters: the working folder is changed only once there is an open descriptor to
    // return to. The change affects the whole process, so no other thread should use relative
    // paths meanwhile.
    const bool bound = here.IsOpen() && socketFd.IsOpen() && ::fchdir(at.Get()) == 0 &&
                       ::bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Goes back before the result is looked at, so a failed bind does not leave the process in
    // another folder.
    if (here.IsOpen() && ::fchdir(here.Get()) != 0) {
        Fail("cannot return to the working folder");
    }
    if (!bound) {
        Fail("cannot make a socket");
    }
    return ::mknodat(at.Get(), "null-device", S_IFCHR | 0644, makedev(1, 3)) == 0;
}

// Makes one folder inside another and returns the path of the deepest. `fileEvery` must not be 0,
// and `nameLength` must have room for the level number and its dash, or the subtraction below
// wraps round. Level 1 with length 5 is named "1-bbb".
FolderNames HostileTreeBuilder::Chain(const FolderNames& folder, std::size_t levels, std::size_t nameLength,
                                      std::size_t fileEvery, std::uint64_t fileSize)
{
    Folder(folder);
    FileDescriptor at = Open(folder);
    FolderNames path = folder;
    std::size_t made = Find(folder);
    for (std::size_t level = 1; level <= levels; ++level) {
        std::string name = std::to_string(level) + "-";
        name.append(nameLength - name.size(), static_cast<char>('a' + level % 26));
        if (::mkdirat(at.Get(), name.c_str(), 0755) != 0) {
            Fail("cannot make chain folder");
        }
        at = OpenChildFolder(at.Get(), name);
        path.push_back(name);
        made = Child(made, name);
        // The last level gets a file whatever the interval: 5 levels with a file every 2 have
        // files at 2, 4 and 5.
        if (level % fileEvery == 0 || level == levels) {
            MakeFile(at.Get(), "level.bin", fileSize);
            Count(made, fileSize);
        }
    }
    return path;
}

// Each level has `leaves` + 1 folders: one carries the chain on and the others hold a file each.
// With 3 levels and 2 leaves that makes 9 folders and 6 files.
void HostileTreeBuilder::Comb(const FolderNames& folder, std::size_t levels, std::size_t leaves,
                              std::uint64_t fileSize)
{
    Folder(folder);
    FileDescriptor at = Open(folder);
    std::size_t made = Find(folder);
    for (std::size_t level = 1; level <= levels; ++level) {
        for (std::size_t sibling = 0; sibling <= leaves; ++sibling) {
            const std::string name = "s" + std::to_string(sibling);
            if (::mkdirat(at.Get(), name.c_str(), 0755) != 0) {
                Fail("cannot make comb folder");
            }
        }
        // The chain goes on through the folder listed first, so that a walk
        // in listing order goes deep while the others wait at every level.
        std::string next;
        // Lists through a duplicate, because closedir closes the descriptor it was given and `at`
        // is still needed.
        DIR* listing = ::fdopendir(::dup(at.Get()));
        while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
            // Passes over the entries "." and "..", which a listing also returns.
            if (entry->d_name[0] == 's') {
                next = entry->d_name;
                break;
            }
        }
        if (listing != nullptr) {
            ::closedir(listing);
        }
        // A second pass, since the files can be placed only once it is known which folder the
        // chain takes.
        for (std::size_t sibling = 0; sibling <= leaves; ++sibling) {
            const std::string name = "s" + std::to_string(sibling);
            if (name != next) {
                MakeFile(OpenChildFolder(at.Get(), name).Get(), "x", fileSize);
                Count(Child(made, name), fileSize);
            }
        }
        at = OpenChildFolder(at.Get(), next);
        // Records the folder the chain goes through, so the deepest one appears in the expected
        // totals although it is empty.
        made = Child(made, next);
    }
}

std::vector<std::string> HostileNames()
{
    // None of these contains a slash, so each works as a single file or folder name. The last has
    // 255 bytes, the longest name that common Linux file systems accept.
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
