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
    // Asks for the memory a Find or Add of `ref` reads first, ahead of it.
    void Prefetch(std::uint64_t ref) const
    {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[Home(ref)]);
        }
    }
    // Gives `folder` the next number and makes `ref` name it. False, with
    // nothing kept, when `ref` names a folder already.
    bool Add(std::uint64_t ref, std::shared_ptr<FolderNode> folder);
    // Lets go of the index by reference once every lookup is done; the
    // folders stay, by number, and Find answers kNone from then on.
    void DropIndex() { std::vector<Slot>().swap(slots_); }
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

// What the system says of one file, by its full UTF-16 path: its length,
// the space it takes, its attributes and time. `placeholder` tells the query
// that the enumeration already knows the file's data is not here, so that
// nothing may open it even for its attributes' sake beyond a metadata
// query. False on any failure.
using FileSizeQuery = std::function<bool(const std::u16string& path, bool placeholder, FileFacts& facts)>;

// A record's size, space on the disk, time and marks from what the query
// said of it. A mark the enumeration gave stays.
void ApplyFileFacts(const FileFacts& facts, MftRecord& record);

// The files of the table, grouped by the folder that holds them, each
// folder's files in record order. Built once, so that a folder's path is
// turned into UTF-16 once per run of its files instead of once per file.
struct FilesByFolder {
    std::vector<std::uint32_t> records;  // indices into the table's records, folder after folder
    std::vector<std::uint32_t> firstOf;  // folder n's files begin at firstOf[n]; one more entry ends the last
};

// Adds one component to a query path: one trailing backslash dropped, then
// a backslash and `name`.
void AppendQueryComponent(std::u16string& path, std::u16string_view name);

// The query path of a folder of the tree being built: \\?\, then the root's
// path and the names down to the folder, joined as folder paths are. Needs
// only names and parents, not composed paths.
void BuildFolderQueryPath(std::u16string& path, const FolderNode& folder);

// Sets the `fileSize` of every grouped record: its size, -2 when the query
// failed, or left at -1 when a stop came first; and with a size, its space
// on the disk, time and marks. `folders` are by number as
// in `files`. Reads the folders and names only; each record is written by
// one work item.
void QueryFileSizes(std::vector<MftRecord>& records, const FilesByFolder& files,
                    const std::vector<std::shared_ptr<FolderNode>>& folders, const std::atomic<bool>& stopRequested,
                    const FileSizeQuery& query);
