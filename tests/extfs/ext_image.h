#pragma once
// ext2/3/4 images for tests, made from a folder with mke2fs -d (no mount
// needed), and the few edits of one that mke2fs and debugfs cannot make
// quickly or at all.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ExtImageOptions {
    std::string type = "ext4";             // ext2, ext3 or ext4
    std::vector<std::string> features;     // for -O, such as "^metadata_csum"
    std::uint64_t extraInodes = 64;        // beyond the entries of the folder
};

// Makes `image` from everything in `folder`, sized from what the folder
// holds. Empty when it was made; otherwise what mke2fs said.
std::string MakeExtImage(const std::filesystem::path& folder, const std::filesystem::path& image,
                         const ExtImageOptions& options = {});

// Indexes every folder of `image` that spans more than a block (e2fsck
// -fyD). Empty when e2fsck found nothing amiss but the missing indexes.
std::string IndexFolders(const std::filesystem::path& image);

// Runs debugfs on `image` with one request; `write` opens it for writing.
// What it printed, errors included.
std::string Debugfs(const std::filesystem::path& image, const std::string& request, bool write = false);

// The blocks of `path` inside `image`, as debugfs lists them (data blocks
// and the extent tree's own).
std::vector<std::uint64_t> BlocksOf(const std::filesystem::path& image, const std::string& path);

// The inode number of `path` inside `image`; 0 when it is not there.
std::uint64_t InodeOf(const std::filesystem::path& image, const std::string& path);

// The file system's block size in bytes.
std::uint32_t BlockSizeOf(const std::filesystem::path& image);

// Adds empty regular files named `names` to the folder `folder` of `image`
// through e2fsprogs' library. mke2fs -d and debugfs look each name up in
// the folder before adding it, which makes a folder of 100,000 names take
// many minutes; an indexed folder takes each new name in a few steps.
// Empty when done; otherwise why not.
std::string AddEmptyFiles(const std::filesystem::path& image, const std::string& folder,
                          const std::vector<std::string>& names);

// Overwrites bytes of `image` at `offset`.
void PatchBytes(const std::filesystem::path& image, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
// Reads `count` bytes of `image` at `offset`.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& image, std::uint64_t offset, std::size_t count);

// Little-endian helpers for patches.
std::vector<std::uint8_t> Le16(std::uint16_t value);
std::vector<std::uint8_t> Le32(std::uint32_t value);
