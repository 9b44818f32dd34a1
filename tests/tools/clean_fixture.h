#pragma once
// Fixture pieces for the cleaner's tests: a home folder inside a temporary
// tree, locations judged against it, and a digest of a folder so a test can
// show that nothing outside a location changed.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/folder_clean.h"
#include "platform/junk_locations.h"
#include "tests/support/temp_tree.h"

// Every entry below `folder` with its type, size and a hash of its bytes (a
// link by its target text, never followed), sorted: equal digests mean
// nothing there was added, removed or changed.
inline std::string FolderDigest(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        std::string line = fs::relative(path, folder).generic_string();
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            line += " -> " + fs::read_symlink(path).generic_string();
        } else if (fs::is_directory(status)) {
            line += "/";
        } else {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            line += " " + std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
        }
        lines.push_back(std::move(line));
    }
    if (error) {
        lines.push_back("unreadable: " + error.message());
    }
    std::sort(lines.begin(), lines.end());
    std::string digest;
    for (const std::string& line : lines) {
        digest += line + "\n";
    }
    return digest;
}

// The cleaner counts what removing a file gives back: the blocks it takes
// on the disk. Its fixtures' files hold real data, written out, so that
// figure is real; a file made by setting a length has no blocks at all.
class DataTree : public TempTree {
public:
    std::filesystem::path File(const std::string& relative, std::uint64_t size) const
    {
        const std::filesystem::path path = TempTree::File(relative, 0);
        std::ofstream out(path, std::ios::binary);
        const std::string chunk(64 * 1024, 'q');
        for (std::uint64_t written = 0; written < size; written += chunk.size()) {
            out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - written)));
        }
        return path;
    }
};

// What a file of `length` bytes of data takes on the disk where the tests
// run: whole blocks of the temporary folder's file system (a length where
// the system does not tell it).
inline std::uint64_t Taken(std::uint64_t length)
{
#ifdef _WIN32
    return length;
#else
    static const std::uint64_t block = [] {
        const DataTree probe;
        struct stat status {};
        ::stat(probe.File("probe", 1).c_str(), &status);
        return std::max<std::uint64_t>(512, static_cast<std::uint64_t>(status.st_blocks) * 512);
    }();
    return (length + block - 1) / block * block;
#endif
}

// "home" inside the tree stands in for the user's home folder, with its
// document folders; "protected" for a system folder.
inline GuardPlaces FixtureGuard(const TempTree& tree)
{
    GuardPlaces guard;
    guard.home = (tree.Root() / "home").string();
    guard.userFolders = LinuxUserFolders(guard.home, {});
    guard.forbidden = {(tree.Root() / "protected").string()};
    return guard;
}

inline JunkFolder UserLocation(const std::string& label, const std::filesystem::path& path)
{
    JunkFolder folder{label, path.string(), {}};
    folder.rules.insideHome = true;
    return folder;
}

inline JunkFolder FixedLocation(const std::string& label, const std::filesystem::path& path)
{
    JunkFolder folder{label, path.string(), {}};
    folder.rules.knownPlaces = {folder.path};
    return folder;
}

#ifdef _WIN32
// A file that cannot be removed while this object lives: held open without
// delete sharing, as a running program holds its files. Its folder cannot be
// removed either.
class UndeletableFile {
public:
    UndeletableFile(const DataTree& tree, const std::string& relative, std::uint64_t size)
        : handle_(::CreateFileW(tree.File(relative, size).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~UndeletableFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    bool Works() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};
#else
// A file that cannot be removed while this object lives: marked immutable when
// running with the right to do so, otherwise kept by a folder that may not be
// written. Either way its folder cannot be removed either.
class UndeletableFile {
public:
    UndeletableFile(const DataTree& tree, const std::string& relative, std::uint64_t size)
        : path_(tree.File(relative, size))
    {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (!immutable_) {
            readOnlyParent_ = ::chmod(path_.parent_path().c_str(), 0555) == 0 && ::geteuid() != 0;
        }
    }
    ~UndeletableFile()
    {
        if (immutable_) {
            const int fd = ::open(path_.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::chmod(path_.parent_path().c_str(), 0755);
    }
    bool Works() const { return immutable_ || readOnlyParent_; }

private:
    std::filesystem::path path_;
    bool immutable_ = false;
    bool readOnlyParent_ = false;
};
#endif
