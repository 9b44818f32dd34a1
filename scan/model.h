#pragma once
// The data one scan produces: the folder tree, the categories and the
// large-file list.
//
// Who touches what, and from which thread: a scanner builds its results on
// the scan's thread, privately, and hands them to the session that runs it.
// The session publishes them (see session/scan_session.h); from then on they
// are its owner's, read and changed only while no scan runs. A tree is
// never shared between a running scan and anyone else.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan/extension_totals.h"

enum class FileCategory : int {
    Application = 0,
    Media = 1,
    Document = 2,
    Junk = 3,
    Other = 4,
};

inline constexpr int kCategoryCount = 5;

// The display label of each category; the labels name examples only.
const char* CategoryLabel(FileCategory category);

struct CategoryStats {
    std::string label;
    std::uint64_t totalBytes = 0;
    std::uint64_t fileCount = 0;
};

struct LargeFileEntry {
    std::string path;
    std::uint64_t size = 0;
    FileCategory category = FileCategory::Other;
};

// One folder of a scanned tree. Nodes are always shared-owned: by their
// parent's `children` and, while a scan runs, by the scanner's index.
// `parent` is a plain back pointer, so the tree has no ownership cycle.
struct FolderNode {
    FolderNode() = default;
    // Frees the folders below without recursion, so a tree thousands of
    // levels deep cannot exhaust the stack of whichever thread lets it go.
    ~FolderNode();
    FolderNode(const FolderNode&) = default;
    FolderNode& operator=(const FolderNode&) = default;
    FolderNode(FolderNode&&) = default;
    FolderNode& operator=(FolderNode&&) = default;

    std::string name;
    std::string path;
    std::uint64_t totalBytes = 0;
    std::uint64_t fileCount = 0;
    std::array<std::uint64_t, kCategoryCount> categoryBytes{};
    // Files per category below, so that taking a folder out of the figures
    // leaves every category's count as a fresh scan gives it.
    std::array<std::uint64_t, kCategoryCount> categoryFiles{};
    // Bytes per extension of every file below, and the dominant one.
    ExtensionTotals extensions;
    std::vector<std::shared_ptr<FolderNode>> children;
    FolderNode* parent = nullptr;
    float mapX = 0.0f;
    float mapY = 0.0f;
    float mapWidth = 0.0f;
    float mapHeight = 0.0f;
    // A link to a folder (a symbolic link or junction): shown, never entered.
    bool isLink = false;
};

// A byte count as a short text with 1024-based units ("1.00 GB", "1.0 MB",
// "1 KB", "12 B").
std::string FormatSize(std::uint64_t bytes);
