#pragma once
// What both scanners share: counting a file into its folder chain, the
// large-file rule, and the one step that hands a finished scan to the
// interface. Everything here runs on the scan worker.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/model.h"

inline constexpr std::uint64_t kLargeFileThreshold = 52428800;  // 50 MiB; listed when strictly greater
inline constexpr std::size_t kMaxLargeFiles = 100;

// Points at which a test may act inside a running scan, so that stops can be
// placed exactly instead of racing a timer. Empty in the program.
struct ScanProbe {
    std::function<void(std::string_view entryPath)> beforeEntry;  // before the stop check of each entry
    std::function<void()> afterStatusText;                        // after publication has set the final text
};

// A scan's private results, kept off AppState until publication.
struct ScanResults {
    std::map<int, CategoryStats> categories;  // a copy of AppState's, labels kept
    std::vector<LargeFileEntry> largeFiles;   // in the order counted; sorted and cut when published
    std::shared_ptr<FolderNode> root;
};

// A fresh result set for a scan of `rootPath`: the root node named after
// the path and the labelled categories copied from `app`.
ScanResults BeginScanResults(const AppState& app, const std::string& rootPath);

// Counts a file into its category totals and the large-file list (not into
// the folder tree: each scanner rolls it up its own way). `path` is built
// only when the file is large.
void CountFile(AppState& app, ScanResults& results, std::uint64_t size, FileCategory category,
               const std::function<std::string()>& path);

// Adds one counted file to `folder` and every folder above it. `extension`
// is lowered and may be empty. The dominant extension is one with the most
// bytes; among equals, the one that reached that figure first.
void AddFileToFolderChain(FolderNode* folder, std::uint64_t size, FileCategory category, const std::string& extension);

// Sorts and cuts the large-file list, swaps the results in under
// `resultsMutex`, sets the final status text (or "Scan stopped.") and clears
// `isScanning`, as the worker's last write.
void PublishScanResults(AppState& app, ScanResults results, const std::string& completionText,
                        const ScanProbe* probe = nullptr);

// The same totals AddFileToFolderChain produces, gathered per folder and
// folded upwards once, instead of walking every ancestor for every file.
// Each extension remembers when it first appeared and when it last grew, in
// the scan's counting order; that is all the dominant-extension rule needs.
class SubtreeTally {
public:
    // `fileIndex` numbers the files in the order they are counted.
    void AddFile(std::uint64_t size, FileCategory category, std::string_view extension, std::uint64_t fileIndex);
    // Folds a finished subfolder's totals into this one.
    void Merge(const SubtreeTally& child);
    // Writes the totals, category bytes, extension bytes and dominant
    // extension that AddFileToFolderChain would have left in `folder`.
    void WriteTo(FolderNode& folder) const;
    void Clear();

private:
    struct Extension {
        std::string name;
        std::uint64_t bytes = 0;
        std::uint64_t firstIndex = 0;
        std::uint64_t lastGrowthIndex = 0;  // meaningful while bytes > 0
    };
    Extension& Find(std::string_view name, std::uint64_t fileIndex);

    std::uint64_t totalBytes_ = 0;
    std::uint64_t fileCount_ = 0;
    std::array<std::uint64_t, kCategoryCount> categoryBytes_{};
    std::vector<Extension> extensions_;  // sorted by name
};
