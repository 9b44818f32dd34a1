#pragma once
// Builds trees meant to trip a scanner up: names a shell or a terminal would
// act on, chains deeper than any path the system accepts, huge folders,
// links that loop, dangle or lead elsewhere, pipes, sockets and devices.
// Everything is made by descriptor, one name at a time, so depth is no
// obstacle. As it makes files the builder adds up what every folder must
// hold, from what it made and never by listing the tree, so a scan can be
// checked against figures it had no part in. POSIX only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_descriptor_posix.h"

struct FolderTotals {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;

    friend bool operator==(const FolderTotals&, const FolderTotals&) = default;
};

// A folder below the root, as its names from the top down; empty for the root.
using FolderNames = std::vector<std::string>;

class HostileTreeBuilder {
public:
    // `rootPath` is an existing, empty folder.
    explicit HostileTreeBuilder(std::string rootPath);

    // Makes the folder and any missing folder above it.
    void Folder(const FolderNames& folder);
    // A regular file of `size` bytes (sparse), counted in the folder and
    // every folder above it.
    void File(const FolderNames& folder, const std::string& name, std::uint64_t size);
    // `count` files named `prefix` and a number, `size` bytes each.
    void Files(const FolderNames& folder, const std::string& prefix, std::size_t count, std::uint64_t size);
    // A symbolic link: it counts nothing, whatever it leads to (what it
    // leads to counts where it lies).
    void Symlink(const FolderNames& folder, const std::string& name, const std::string& target);
    // A pipe, a socket and, where this process may make one, a character
    // device; none counts. Returns false when the device could not be made.
    bool SpecialFiles(const FolderNames& folder);
    // A chain of `levels` folders below `folder`, each named with `nameLength`
    // bytes, with a file of `fileSize` bytes every `fileEvery` levels and at
    // the bottom. Returns the bottom folder.
    FolderNames Chain(const FolderNames& folder, std::size_t levels, std::size_t nameLength, std::size_t fileEvery,
                      std::uint64_t fileSize);

    // A chain of `levels` folders below `folder`, each holding, beside the
    // next one, `leaves` folders with one file of `fileSize` bytes each. The
    // chain goes on through whichever folder the system lists first, so a
    // walk in listing order leaves every folder of the chain waiting for the
    // rest of its subfolders at once.
    void Comb(const FolderNames& folder, std::size_t levels, std::size_t leaves, std::uint64_t fileSize);

    // Opens a folder of the tree, never through a link.
    FileDescriptor Open(const FolderNames& folder) const;

    // Every folder made, with the totals of the files below it.
    std::map<FolderNames, FolderTotals> Expected() const;
    const std::string& RootPath() const { return rootPath_; }

private:
    // What was made in one folder itself; folders are numbered in the order
    // they were made, so every folder comes after the one that holds it.
    struct Made {
        std::size_t parent = 0;
        std::string name;
        std::string key;  // the names from the top, each after a '/', which no name holds
        FolderTotals own;
    };
    std::size_t Child(std::size_t parent, const std::string& name);
    std::size_t Find(const FolderNames& folder);
    void Count(std::size_t folder, std::uint64_t size) { made_[folder].own.bytes += size, ++made_[folder].own.files; }

    std::string rootPath_;
    std::vector<Made> made_;
    std::map<std::string, std::size_t> byKey_;
};

// Names that have hurt programs before: control characters, quotes, shell
// syntax, leading dashes, terminal escapes, bytes that are not UTF-8, the
// longest name a file system takes.
std::vector<std::string> HostileNames();
