#include "tests/support/temp_tree.h"

#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

TempTree::TempTree()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillox-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    root_ = pattern;
}

TempTree::~TempTree()
{
    // Tests may take permissions away to make entries unreadable; give them
    // back so the whole tree can go.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) {
            ::chmod(it->path().c_str(), 0755);
        }
    }
    ::chmod(root_.c_str(), 0755);
    std::filesystem::remove_all(root_, error);
}

std::filesystem::path TempTree::Dir(const std::string& relative) const
{
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
}

std::filesystem::path TempTree::File(const std::string& relative, std::uint64_t size) const
{
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot create " + path.string());
    }
    ::close(fd);
    return path;
}

std::filesystem::path TempTree::Symlink(const std::string& relative, const std::filesystem::path& target) const
{
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
    return path;
}

std::filesystem::path TempTree::HardLink(const std::string& relative, const std::filesystem::path& target) const
{
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_hard_link(target, path);
    return path;
}
