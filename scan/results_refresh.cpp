#include "scan/results_refresh.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/dir_reader.h"
#include "platform/fs_path.h"
#include "scan/accumulate.h"
#include "scan/directory_walk.h"
#include "scan/results_removal.h"

namespace {

void Replace(std::uint64_t& figure, std::uint64_t old, std::uint64_t now)
{
    figure -= std::min(figure, old);
    figure += now;
}

// Whether `path` is `folder` itself or lies below it.
bool AtOrBelow(std::string_view path, std::string_view folder)
{
    if (!path.starts_with(folder)) {
        return false;
    }
    if (path.size() == folder.size()) {
        return true;
    }
    const char next = path[folder.size()];
    const bool folderEndsInSeparator = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return folderEndsInSeparator || next == kPathSeparator || next == '/';
}

// A folder's extension figures with those of one subfolder replaced: its
// old figures taken off, its new ones added. The dominant extension is one
// with the most bytes; among equals the present one keeps the lead, else the
// first by name.
ExtensionTotals ReplaceExtensions(const ExtensionTotals& holder, const ExtensionTotals& old,
                                  const ExtensionTotals& now)
{
    std::map<std::string, std::uint64_t, std::less<>> figures;
    for (const ExtensionTotals::Entry& entry : holder.ByName()) {
        figures[std::string(entry.extension)] = entry.bytes;
    }
    for (const ExtensionTotals::Entry& entry : old.ByName()) {
        const auto found = figures.find(entry.extension);
        if (found == figures.end()) {
            continue;
        }
        found->second -= std::min(found->second, entry.bytes);
        if (found->second == 0) {
            figures.erase(found);
        }
    }
    for (const ExtensionTotals::Entry& entry : now.ByName()) {
        figures[std::string(entry.extension)] += entry.bytes;
    }
    const std::string present(holder.Dominant());
    std::string dominant;
    std::uint64_t most = 0;
    for (const auto& [extension, bytes] : figures) {
        if (dominant.empty() || bytes > most) {
            dominant = extension;
            most = bytes;
        }
    }
    if (const auto found = figures.find(present); found != figures.end() && found->second == most) {
        dominant = present;
    }
    return ExtensionTotals::FromNamed(std::vector<std::pair<std::string, std::uint64_t>>(figures.begin(), figures.end()),
                                      dominant);
}

void SortAndCut(std::vector<LargeFileEntry>& largeFiles)
{
    std::stable_sort(largeFiles.begin(), largeFiles.end(),
                     [](const LargeFileEntry& a, const LargeFileEntry& b) { return a.size > b.size; });
    if (largeFiles.size() > kMaxLargeFiles) {
        largeFiles.resize(kMaxLargeFiles);
    }
}

// The selection pointed into a subtree that was replaced: the folder at the
// same path in the new one, if there still is one.
void KeepSelection(ResultsInHand shown, const std::string& selectedPath)
{
    if (!selectedPath.empty() && shown.results.root) {
        shown.selectedFolder = FindFolderByPath(*shown.results.root, selectedPath);
    }
}

// The path of the selection when it lies in `replaced`, else empty.
std::string SelectionInside(const ResultsInHand& shown, const FolderNode& replaced)
{
    for (const FolderNode* node = shown.selectedFolder; node != nullptr; node = node->parent) {
        if (node == &replaced) {
            return shown.selectedFolder->path;
        }
    }
    return {};
}

void ReplaceWholeTree(ResultsInHand shown, ScanResults fresh)
{
    const std::string selected = SelectionInside(shown, *shown.results.root);
    shown.selectedFolder = nullptr;
    SortAndCut(fresh.largeFiles);
    fresh.root->name = shown.results.root->name;
    // Labels stay as the scan set them; the totals are the new walk's.
    for (auto& [key, stats] : shown.results.categories) {
        stats.totalBytes = fresh.categories[key].totalBytes;
        stats.diskBytes = fresh.categories[key].diskBytes;
        stats.fileCount = fresh.categories[key].fileCount;
    }
    shown.results.largeFiles = std::move(fresh.largeFiles);
    shown.results.root = std::move(fresh.root);
    KeepSelection(shown, selected);
}

// Puts `fresh` (a walk of `old`'s folder) in the place of `old`, below the
// root, and carries the difference up to the root and into the totals.
void ReplaceSubtree(ResultsInHand shown, FolderNode& old, ScanResults fresh)
{
    FolderNode* parent = old.parent;
    const auto owned = std::find_if(parent->children.begin(), parent->children.end(),
                                    [&](const auto& child) { return child.get() == &old; });
    if (owned == parent->children.end()) {
        return;
    }
    // Kept alive until every figure has been read from it.
    const std::shared_ptr<FolderNode> gone = *owned;
    const std::shared_ptr<FolderNode> now = std::move(fresh.root);
    now->name = gone->name;
    now->path = gone->path;
    now->parent = parent;
    const std::string selected = SelectionInside(shown, *gone);
    if (!selected.empty()) {
        shown.selectedFolder = nullptr;
    }
    for (FolderNode* node = parent; node != nullptr; node = node->parent) {
        Replace(node->totalBytes, gone->totalBytes, now->totalBytes);
        Replace(node->diskBytes, gone->diskBytes, now->diskBytes);
        Replace(node->fileCount, gone->fileCount, now->fileCount);
        for (int i = 0; i < kCategoryCount; ++i) {
            Replace(node->categoryBytes[i], gone->categoryBytes[i], now->categoryBytes[i]);
            Replace(node->categoryDiskBytes[i], gone->categoryDiskBytes[i], now->categoryDiskBytes[i]);
            Replace(node->categoryFiles[i], gone->categoryFiles[i], now->categoryFiles[i]);
        }
        node->extensions = ReplaceExtensions(node->extensions, gone->extensions, now->extensions);
    }
    for (int i = 0; i < kCategoryCount; ++i) {
        Replace(shown.results.categories[i].totalBytes, gone->categoryBytes[i], now->categoryBytes[i]);
        Replace(shown.results.categories[i].diskBytes, gone->categoryDiskBytes[i], now->categoryDiskBytes[i]);
        Replace(shown.results.categories[i].fileCount, gone->categoryFiles[i], now->categoryFiles[i]);
    }
    std::erase_if(shown.results.largeFiles, [&](const LargeFileEntry& entry) { return AtOrBelow(entry.path, gone->path); });
    shown.results.largeFiles.insert(shown.results.largeFiles.end(), fresh.largeFiles.begin(), fresh.largeFiles.end());
    SortAndCut(shown.results.largeFiles);
    *owned = now;
    KeepSelection(shown, selected);
}

// Whether the scan went into `folder` at all: it stays on the root's file
// system and never follows a link.
bool ScanEntered(const FolderNode& root, const FolderNode& folder)
{
    if (folder.isLink) {
        return false;
    }
    if (&folder == &root) {
        return true;
    }
    VolumeIdentity rootVolume;
    VolumeIdentity folderVolume;
    if (!IdentifyRootVolume(root.path, rootVolume) || !IdentifyRootVolume(folder.path, folderVolume)) {
        return true;  // cannot be told; the walk itself will say what is there
    }
    return rootVolume.device == folderVolume.device;
}

bool RefreshFolder(ResultsInHand shown, FolderNode& folder)
{
    FolderNode& root = *shown.results.root;
    if (!ScanEntered(root, folder)) {
        return true;  // shown with nothing in it, as a new scan shows it
    }
    std::error_code error;
    const auto status = std::filesystem::symlink_status(ToFsPath(folder.path), error);
    if (&folder != &root && status.type() == std::filesystem::file_type::not_found) {
        return RemoveFolderFromResults(shown, folder);
    }
    ScanResults fresh = WalkFolder(folder.path);
    if (&folder != &root && status.type() == std::filesystem::file_type::symlink) {
        // Now a link: a new scan shows it, and never goes in. The root is the
        // user's choice, and a scan follows a link there.
        fresh = BeginScanResults(folder.path);
        fresh.root->isLink = true;
        for (auto& [key, stats] : fresh.categories) {
            stats = CategoryStats{stats.label, 0, 0, 0};
        }
    }
    if (&folder == &root) {
        ReplaceWholeTree(shown, std::move(fresh));
    } else {
        ReplaceSubtree(shown, folder, std::move(fresh));
    }
    return true;
}

} // namespace

bool RefreshFolderInResults(ResultsInHand shown, const std::string& path)
{
    if (!shown.results.root || path.empty()) {
        return false;
    }
    FolderNode& root = *shown.results.root;
    if (AtOrBelow(root.path, path)) {
        return RefreshFolder(shown, root);
    }
    FolderNode* folder = FindFolderByPath(root, path);
    if (folder == nullptr) {
        folder = FindContainingFolder(root, path);
    }
    if (folder == nullptr) {
        return false;
    }
    return RefreshFolder(shown, *folder);
}

void RefreshFoldersInResults(ResultsInHand shown, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        RefreshFolderInResults(shown, path);
    }
}

void UpdateResultsAfterTrash(ResultsInHand shown, const TrashedItem& item, std::size_t repeatedNamesLeftOut)
{
    if (!shown.results.root) {
        return;
    }
    if (item.isFolder && repeatedNamesLeftOut > 0) {
        // The scan met files with several names in this tree: one it counted
        // inside the folder may now count under a name elsewhere in it.
        RefreshFolder(shown, *shown.results.root);
        return;
    }
    if (item.isFolder) {
        if (FolderNode* folder = FindFolderByPath(*shown.results.root, item.path)) {
            RemoveFolderFromResults(shown, *folder);
        }
    } else if (item.hasOtherNames) {
        // The scan counted the file once, under the first name it met. If
        // that was this name, a fresh scan now counts it under another one,
        // which may lie in any folder of the tree: only a walk of the whole
        // tree tells where. Rare enough (a hard-linked file) to afford. It
        // takes in the wastebasket too, wherever that lies in the tree.
        RefreshFolder(shown, *shown.results.root);
        return;
    } else {
        RemoveFileFromResults(shown, item.path, item.bytes);
    }
    // A wastebasket inside the scanned tree: the bytes only moved. Where the
    // tree spells it otherwise (reached through a link), the whole tree is
    // walked again; anything outside the tree changes nothing.
    if (item.destinationInsideRoot && !RefreshFolderInResults(shown, item.destination)) {
        RefreshFolder(shown, *shown.results.root);
    }
}
