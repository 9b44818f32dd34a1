#pragma once
// Fetching the size of every file of the table, one query per file, spread
// over all processors.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/mft_enum.h"
#include "scan/model.h"

// The folders of the tree being rebuilt from the table, numbered in the
// order they were added, and found by reference number. One flat table
// instead of a node per folder: a lookup is one probe into memory for
// almost every file, and letting go of it is one release, with the folders
// themselves let go in the order they were made.
class FolderByRef {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // The number of the folder `ref` names, or kNone.
    std::uint32_t Find(std::uint64_t ref) const;
    // Gives `folder` the next number and makes `ref` name it. False, with
    // nothing kept, when `ref` names a folder already.
    bool Add(std::uint64_t ref, std::shared_ptr<FolderNode> folder);
    FolderNode& Folder(std::uint32_t number) const { return *folders_[number]; }
    const std::vector<std::shared_ptr<FolderNode>>& Folders() const { return folders_; }
    std::size_t Size() const { return folders_.size(); }

private:
    struct Slot {
        std::uint64_t ref = 0;
        std::uint32_t number = kNone;  // kNone: empty
    };
    std::size_t Home(std::uint64_t ref) const;
    void Grow();

    std::vector<Slot> slots_;  // a power of two in size, never more than half full
    std::vector<std::shared_ptr<FolderNode>> folders_;
};

// The size of one file by its full UTF-16 path; false on any failure.
using FileSizeQuery = std::function<bool(const std::u16string& path, std::uint64_t& size)>;

// The query path of a file: \\?\, its folder's path without one trailing
// backslash, a backslash, and the file's own name as the table gives it.
std::u16string FileQueryPath(const std::string& folderPath, std::u16string_view fileName);
void BuildFileQueryPath(std::u16string& path, const std::string& folderPath, std::u16string_view fileName);

// Sets every record's `fileSize`: its size, -2 when the query failed, or
// left at -1 when a stop came first. Reads the folders and records only.
void QueryFileSizes(const std::vector<MftRecord*>& fileRecords, const FolderByRef& folderByRef, const FolderNode& root,
                    const std::atomic<bool>& stopRequested, const FileSizeQuery& query);
