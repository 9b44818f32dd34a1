#pragma once
// Fetching the size of every file of the table, one query per file, spread
// over all processors.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntfs/mft_enum.h"
#include "scan/model.h"

// A folder of the tree being rebuilt from the table, and its place in the
// scan's own per-folder tallies.
struct MftFolder {
    std::shared_ptr<FolderNode> node;
    std::uint32_t ordinal = 0;
};
using FolderByRef = std::unordered_map<std::uint64_t, MftFolder>;

// The size of one file by its full UTF-16 path; false on any failure.
using FileSizeQuery = std::function<bool(const std::u16string& path, std::uint64_t& size)>;

// The query path of a file: \\?\, its folder's path without one trailing
// backslash, a backslash, and the file's own name as the table gives it.
std::u16string FileQueryPath(const std::string& folderPath, const std::u16string& fileName);
void BuildFileQueryPath(std::u16string& path, const std::string& folderPath, const std::u16string& fileName);

// Sets every record's `fileSize`: its size, -2 when the query failed, or
// left at -1 when a stop came first. Reads the folders and records only.
void QueryFileSizes(const std::vector<MftRecord*>& fileRecords, const FolderByRef& folderByRef, const FolderNode& root,
                    const std::atomic<bool>& stopRequested, const FileSizeQuery& query);
