#include "scan/model.h"

#include <cstdio>
#include <utility>

#include "history/history_comparison.h"
#include "history/history_keeper.h"
#include "history/history_snapshot.h"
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
    // A node freed while this thread is already freeing a tree hands its
    // children to that loop instead of freeing them itself. A child still
    // held elsewhere is only let go of, as any shared node.
    thread_local std::vector<std::shared_ptr<FolderNode>>* freeing = nullptr;
    if (freeing != nullptr) {
        for (std::shared_ptr<FolderNode>& child : children) {
            freeing->push_back(std::move(child));
        }
        return;
    }
    std::vector<std::shared_ptr<FolderNode>> pending = std::move(children);
    freeing = &pending;
    while (!pending.empty()) {
        std::shared_ptr<FolderNode> node = std::move(pending.back());
        pending.pop_back();
        node.reset();
    }
    freeing = nullptr;
}

AppState::AppState()
{
    for (int value = 0; value < kCategoryCount; ++value) {
        categories[value] = CategoryStats{CategoryLabel(static_cast<FileCategory>(value)), 0, 0};
    }
    historyKeeper =
        std::make_unique<HistoryKeeper>([this](HistoryReport report) { historyInbox.Receive(std::move(report)); });
}

AppState::~AppState()
{
    // A worker still running would write into members that are about to go.
    StopScan(*this);
}

std::shared_ptr<const PreviousScan> ShownPreviousScan(AppState& app)
{
    return app.historyInbox.Previous(app.scanGeneration.load());
}

std::string HistoryStatusLine(AppState& app)
{
    return app.historyInbox.Status(app.scanGeneration.load());
}

void SubmitScanToHistory(AppState& app, ScanSnapshot snapshot, std::uint64_t generation)
{
    if (app.historyFile.empty() || !app.historyKeeper) {
        return;
    }
    app.historyKeeper->Submit(app.historyFile, std::move(snapshot), generation, app.historyFileNamed);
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
