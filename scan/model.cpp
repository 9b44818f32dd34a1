#include "scan/model.h"

#include <cstdio>

#include "scan/scan_control.h"

const char* CategoryLabel(FileCategory category)
{
    switch (category) {
    case FileCategory::Application: return "Applications (.exe, .dll)";
    case FileCategory::Media: return "Media (.mp4, .jpg, .mp3)";
    case FileCategory::Document: return "Documents (.pdf, .docx)";
    case FileCategory::Junk: return "Junk Files (.tmp, .log)";
    case FileCategory::Other: return "Other";
    }
    return "Other";
}

FolderNode::~FolderNode()
{
    std::vector<std::shared_ptr<FolderNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<FolderNode> node = std::move(pending.back());
        pending.pop_back();
        // Only a node nobody else holds is taken apart here; one still held
        // elsewhere keeps its subtree, and frees it the same way later.
        if (node.use_count() == 1) {
            for (std::shared_ptr<FolderNode>& child : node->children) {
                pending.push_back(std::move(child));
            }
            node->children.clear();
        }
    }
}

AppState::AppState()
{
    for (int value = 0; value < kCategoryCount; ++value) {
        categories[value] = CategoryStats{CategoryLabel(static_cast<FileCategory>(value)), 0, 0};
    }
}

AppState::~AppState()
{
    // A worker still running would write into members that are about to go.
    StopScan(*this);
}

std::string FormatSize(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    char buffer[64];
    if (bytes >= kGiB) {
        std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    } else if (bytes >= kMiB) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
    } else if (bytes >= kKiB) {
        std::snprintf(buffer, sizeof buffer, "%.0f KB", static_cast<double>(bytes) / static_cast<double>(kKiB));
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return buffer;
}
