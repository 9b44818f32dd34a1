#include "tests/support/temp_tree.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Only the owner may get at the tree, as mkdtemp would leave it.
constexpr fs::perms kOwnerOnly = fs::perms::owner_all;

std::string RandomSuffix(std::mt19937_64& random)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix(10, ' ');
    for (char& c : suffix) {
        c = kAlphabet[pick(random)];
    }
    return suffix;
}

#ifdef _WIN32
// Removes a file, a link (never what it points to) or a folder with all it
// holds. Works on extended-length paths with the system's own calls: the C++
// library here cannot list folders past 260 characters, and tests make
// folder chains longer than that.
void RemoveTree(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isFolder) {
        ::DeleteFileW(path.c_str());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data{};
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..") {
                    names.push_back(name);
                }
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        for (const std::wstring& name : names) {
            RemoveTree(path + L"\\" + name);
        }
    }
    ::RemoveDirectoryW(path.c_str());
}
#else
// Removes the folder `path` and everything in it, going by descriptor one
// name at a time, so that chains far past the system's path length limit go
// too. Permissions that tests took away are given back on the way. Only one
// descriptor is open at a time: the walk climbs back up through "..".
void RemoveTree(const std::string& path)
{
    constexpr mode_t kOpen = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    ::chmod(path.c_str(), kOpen);
    int current = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> below;  // names from `path` down to `current`
    while (current >= 0) {
        DIR* listing = ::fdopendir(::dup(current));
        if (listing == nullptr) {
            break;
        }
        std::string subfolder;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat status {};
            if (::fstatat(current, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
                if (subfolder.empty()) {
                    subfolder = name;
                }
            } else {
                ::unlinkat(current, name.c_str(), 0);
            }
        }
        ::closedir(listing);
        if (!subfolder.empty()) {
            ::fchmodat(current, subfolder.c_str(), kOpen, 0);
            const int next = ::openat(current, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(current);
            current = next;
            below.push_back(subfolder);
            continue;
        }
        if (below.empty()) {
            ::close(current);
            ::rmdir(path.c_str());
            return;
        }
        const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        current = parent;
        if (current >= 0 && ::unlinkat(current, below.back().c_str(), AT_REMOVEDIR) != 0) {
            break;  // something that will not go: leave the rest rather than loop
        }
        below.pop_back();
    }
    if (current >= 0) {
        ::close(current);
    }
}
#endif

// Sparse, so that gigabytes cost no disk. POSIX files are sparse when they
// are extended; on Windows the file has to be marked first, and a file
// system without sparse files simply gets a plain one.
void MarkSparse([[maybe_unused]] const fs::path& path)
{
#ifdef _WIN32
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD returned = 0;
    ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    ::CloseHandle(file);
#endif
}

} // namespace

TempTree::TempTree()
{
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    const fs::path base = fs::temp_directory_path();
    // create_directory makes the folder only where nothing of that name
    // exists, so a name somebody else has taken is never used.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = (base / ("quillox-test-" + RandomSuffix(random))).make_preferred();
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, kOwnerOnly, error);
            root_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempTree::~TempTree()
{
#ifdef _WIN32
    RemoveTree(L"\\\\?\\" + root_.native());
#else
    RemoveTree(root_.string());
#endif
}

std::filesystem::path TempTree::Dir(const std::string& relative) const
{
    const fs::path path = (root_ / relative).make_preferred();
    fs::create_directories(path);
    return path;
}

std::filesystem::path TempTree::File(const std::string& relative, std::uint64_t size) const
{
    const fs::path path = (root_ / relative).make_preferred();
    fs::create_directories(path.parent_path());
    // Created (or cut to nothing), then extended: the length costs no blocks.
#ifdef _WIN32
    std::FILE* file = ::_wfopen(path.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path.string());
    }
    std::fclose(file);
    MarkSparse(path);
    std::error_code error;
    fs::resize_file(path, size, error);
    if (error) {
        throw std::runtime_error("cannot size " + path.string() + ": " + error.message());
    }
    return path;
}

std::filesystem::path TempTree::Symlink(const std::string& relative, const std::filesystem::path& target) const
{
    const fs::path path = (root_ / relative).make_preferred();
    fs::create_directories(path.parent_path());
#ifdef _WIN32
    // The C++ library here has no symbolic links. A link to a folder must
    // say so when it is made.
    const fs::path resolved = target.is_absolute() ? target : path.parent_path() / target;
    std::error_code error;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (fs::is_directory(resolved, error)) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    const fs::path linkTarget = fs::path(target).make_preferred();
    const bool made = ::CreateSymbolicLinkW(path.c_str(), linkTarget.c_str(), flags) != 0;
    // Some systems report success and make nothing: the link must be there.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        throw fs::filesystem_error("cannot create symlink", target, path,
                                   std::make_error_code(std::errc::operation_not_supported));
    }
#else
    fs::create_symlink(target, path);
#endif
    return path;
}

bool TempTree::CanMakeSymlinks()
{
    static const bool canMake = [] {
        try {
            const TempTree tree;
            tree.Symlink("link", tree.Dir("target"));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return canMake;
}

std::filesystem::path TempTree::HardLink(const std::string& relative, const std::filesystem::path& target) const
{
    const fs::path path = (root_ / relative).make_preferred();
    fs::create_directories(path.parent_path());
    fs::create_hard_link(target, path);
    return path;
}
