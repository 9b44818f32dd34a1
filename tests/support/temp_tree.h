#pragma once
// A directory tree built in a fresh temporary folder and removed with
// everything in it when the fixture goes. Files are written sparse, so a
// test can hold files of many gigabytes without using the disk.

#include <cstdint>
#include <filesystem>
#include <string>

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::string RootString() const { return root_.string(); }

    // Each creates missing parent folders and returns the full path.
    std::filesystem::path Dir(const std::string& relative) const;
    std::filesystem::path File(const std::string& relative, std::uint64_t size) const;
    std::filesystem::path Symlink(const std::string& relative, const std::filesystem::path& target) const;
    // False where symbolic links cannot be made (Windows without the right
    // to make them, Wine): tests of links skip there.
    static bool CanMakeSymlinks();
    std::filesystem::path HardLink(const std::string& relative, const std::filesystem::path& target) const;

private:
    std::filesystem::path root_;
};
