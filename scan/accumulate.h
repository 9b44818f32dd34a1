#pragma once
// What every scanner shares: counting a file into its folder chain and the
// large-file rule. Everything here runs on the scan worker.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dir_reader.h"
#include "scan/model.h"

inline constexpr std::uint64_t kLargeFileThreshold = 52428800;  // 50 MiB; listed when strictly greater
inline constexpr std::size_t kMaxLargeFiles = 100;

// Points at which a test may act inside a running scan, so that stops can be
// placed exactly instead of racing a timer. Empty in the program.
struct ScanProbe {
    std::function<void(std::string_view entryPath)> beforeEntry;  // before the stop check of each entry
    std::function<void()> afterStatusText;                        // after publication has set the final text
    // The walk: after a folder is listed, before any of its subfolders is
    // opened; may run on any of the walk's threads.
    std::function<void(const DirListing& listing)> afterListing;
    // At the start of each pass of the table scan over its records or its
    // folders, named as in kMftSteps.
    std::function<void(std::string_view step)> beforeStep;
};

// A scan's results: private to the scan until published, then the
// published results themselves.
struct ScanResults {
    std::map<int, CategoryStats> categories;  // every category, labelled
    std::vector<LargeFileEntry> largeFiles;   // in the order counted; sorted and cut when published
    std::shared_ptr<FolderNode> root;
    std::string rootError;  // why the root itself could not be listed; empty when it could
    // Why the faster ways of reading an NTFS volume were passed over for
    // the one that counted (the raw table, then the change journal), in
    // order. Filled by whoever chose among the scanners.
    std::vector<std::string> fallbackReasons;
    // How the tree was read ("directory walk" and the like), named by
    // whoever chose the scanner; empty when no scanner could run.
    std::string scanMethod;
    // The scan was stopped before its end: every figure covers only what it
    // had reached.
    bool stopped = false;
};

class ScanProgress;

// The five labelled categories, all empty.
std::map<int, CategoryStats> EmptyCategories();

// A fresh result set for a scan of `rootPath`: the root node named after
// the path and the labelled, empty categories.
ScanResults BeginScanResults(const std::string& rootPath);

// The space a counted file takes on the disk, as every total counts it:
// none for a file whose data is not here, whatever its allocation says.
inline std::uint64_t CountedDiskSize(const FileRecord& file)
{
    return DiskSizeOf(file.diskSize, file.flags);
}

// Counts a file into its category totals and the large-file list (not into
// the folder tree: each scanner rolls it up its own way). The record gives
// both sizes, the category, the time and the flags; its name is not read.
// `path` is built only when the file is large.
void CountFile(ScanProgress& progress, ScanResults& results, const FileRecord& file,
               const std::function<std::string()>& path);

// The same for a scanner that knows a file's length only: its space on the
// disk is taken to be its length.
void CountFile(ScanProgress& progress, ScanResults& results, std::uint64_t size, FileCategory category,
               const std::function<std::string()>& path);

// Adds one counted file to `folder` and every folder above it, both sizes.
// `extension` is lowered and may be empty. The dominant extension is one
// with the most bytes; among equals, the one that reached that figure first.
void AddFileToFolderChain(FolderNode* folder, const FileRecord& file, const std::string& extension);

// The same for a file whose length is all that is known (see CountFile).
void AddFileToFolderChain(FolderNode* folder, std::uint64_t size, FileCategory category, const std::string& extension);

// A record of a counted file, its name left for FolderNode::KeepFile.
FileRecord MakeFileRecord(std::uint64_t size, std::uint64_t diskSize, FileCategory category, std::int64_t modified,
                          std::uint8_t flags);

// The largest first, at most kMaxLargeFiles of them.
void SortAndCutLargeFiles(std::vector<LargeFileEntry>& largeFiles);

// Extensions seen by one scan, each given a small number, so that per-folder
// tallies hold numbers instead of strings.
class ExtensionTable {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // kNone for the empty extension. `extension` is already lowered.
    std::uint32_t Id(std::string_view extension);
    std::string_view Name(std::uint32_t id) const { return names_->Name(id); }
    // The names, for the folders that refer to them by number. Nothing may
    // read them while the scan still adds to them.
    std::shared_ptr<const ExtensionNames> Names() const { return names_; }
    // Classified once per distinct extension instead of once per file.
    FileCategory Category(std::uint32_t id) const { return id == kNone ? FileCategory::Other : categories_[id]; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
    std::shared_ptr<ExtensionNames> names_ = std::make_shared<ExtensionNames>();
    std::vector<FileCategory> categories_;
};

// The same totals AddFileToFolderChain produces, gathered per folder and
// folded upwards once, instead of walking every ancestor for every file.
// Each extension remembers when it first appeared and when it last grew, in
// the scan's counting order; that is all the dominant-extension rule needs.
class SubtreeTally {
public:
    // `fileIndex` numbers the files in the order they are counted. The
    // record's category and both its sizes count.
    void AddFile(const FileRecord& file, std::uint32_t extensionId, std::uint64_t fileIndex);
    // The same for a file whose length is all that is known: its space on
    // the disk is taken to be its length.
    void AddFile(std::uint64_t size, FileCategory category, std::uint32_t extensionId, std::uint64_t fileIndex);
    // A folder's own files gathered elsewhere in a more compact form: their
    // byte, file and category totals, and per extension its bytes and the
    // counting index at which they reached that figure (the file that last
    // grew them, or its first file when all its files are empty).
    // AddOwnTotals takes the totals from a node that gathered its own files
    // (totalBytes, diskBytes, fileCount and the three per-category arrays).
    void AddOwnTotals(const FolderNode& own);
    // Lengths only: the space on the disk is taken to be the length.
    void AddTotals(std::uint64_t bytes, std::uint64_t files, const std::array<std::uint64_t, kCategoryCount>& categoryBytes,
                   const std::array<std::uint64_t, kCategoryCount>& categoryFiles);
    void AddExtension(std::uint32_t extensionId, std::uint64_t bytes, std::uint64_t reachedIndex);
    // Folds a finished subfolder's totals into this one.
    void Merge(const SubtreeTally& child);
    // The same, leaving out the per-extension figures.
    void MergeTotals(const SubtreeTally& child);
    // Writes the totals, category bytes, extension bytes and dominant
    // extension that AddFileToFolderChain would have left in `folder`.
    void WriteTo(FolderNode& folder, const ExtensionTable& extensions) const;
    // Writes the byte (both sizes), file and category totals only; `folder` is left
    // with no extension figures.
    void WriteTotalsTo(FolderNode& folder) const;

private:
    struct Extension {
        std::uint32_t id = 0;
        std::uint64_t bytes = 0;
        std::uint64_t firstIndex = 0;
        std::uint64_t lastGrowthIndex = 0;  // meaningful while bytes > 0
    };
    Extension& Find(std::uint32_t id, std::uint64_t fileIndex);

    std::uint64_t totalBytes_ = 0;
    std::uint64_t diskBytes_ = 0;
    std::uint64_t fileCount_ = 0;
    std::array<std::uint64_t, kCategoryCount> categoryBytes_{};
    std::array<std::uint64_t, kCategoryCount> categoryDiskBytes_{};
    std::array<std::uint64_t, kCategoryCount> categoryFiles_{};
    std::vector<Extension> extensions_;  // sorted by id
};
