#include "scan/results_removal.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "scan/categories.h"
#include "scan/directory_walk.h"

namespace {

// Figures that agree never go below zero; this keeps one that somehow does
// from wrapping round to an absurd size.
void Lower(std::uint64_t& figure, std::uint64_t by)
{
    figure -= std::min(figure, by);
}

// Each path in the tree is its parent's path, one separator and its name, so
// the separator is read from the path itself.
char SeparatorOf(const FolderNode& folder)
{
    const std::size_t at = folder.path.size() - folder.name.size();
    return at >= 1 && folder.path.size() >= folder.name.size() ? folder.path[at - 1] : '/';
}

// Whether `path` lies below `folder`, given that its first `known` bytes
// already match the folder's path (those of an ancestor's path), so a walk
// down the tree compares each byte of the path about once.
bool IsBelow(const FolderNode& folder, std::string_view path, std::size_t known = 0)
{
    const std::string& own = folder.path;
    if (path.size() <= own.size() || known > own.size()) {
        return false;
    }
    const std::size_t length = own.size() - known;
    return path.substr(known, length) == std::string_view(own).substr(known, length) &&
           path[own.size()] == SeparatorOf(folder);
}

// The name after the last separator of the folder that holds it.
std::string_view LastName(const FolderNode& holder, std::string_view path)
{
    std::string_view rest = path.substr(holder.path.size());
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
        rest.remove_prefix(1);
    }
    return rest;
}

void SubtractFromChain(FolderNode* from, std::uint64_t bytes, std::uint64_t files,
                       const std::array<std::uint64_t, kCategoryCount>& categoryBytes,
                       const std::array<std::uint64_t, kCategoryCount>& categoryFiles)
{
    for (FolderNode* node = from; node != nullptr; node = node->parent) {
        Lower(node->totalBytes, bytes);
        Lower(node->fileCount, files);
        for (int i = 0; i < kCategoryCount; ++i) {
            Lower(node->categoryBytes[i], categoryBytes[i]);
            Lower(node->categoryFiles[i], categoryFiles[i]);
        }
    }
}

void EraseLargeFiles(ResultsInHand shown, const std::function<bool(const std::string&)>& gone)
{
    std::erase_if(shown.results.largeFiles, [&](const LargeFileEntry& entry) { return gone(entry.path); });
}

} // namespace

FolderNode* FindContainingFolder(FolderNode& root, const std::string& path)
{
    if (!path.starts_with(root.path) || path.size() <= root.path.size()) {
        return nullptr;
    }
    // "/data" does not hold "/database"; a root such as "/" or "C:\" ends in
    // its separator already.
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    if (!isSeparator(root.path.back()) && !isSeparator(path[root.path.size()])) {
        return nullptr;
    }
    FolderNode* node = &root;
    for (;;) {
        const std::size_t known = node->path.size();
        const auto next = std::find_if(node->children.begin(), node->children.end(),
                                       [&](const auto& child) { return IsBelow(*child, path, known); });
        if (next == node->children.end()) {
            return node;
        }
        node = next->get();
    }
}

FolderNode* FindFolderByPath(FolderNode& root, const std::string& path)
{
    if (path == root.path) {
        return &root;
    }
    FolderNode* holder = FindContainingFolder(root, path);
    if (holder == nullptr) {
        return nullptr;
    }
    for (const auto& child : holder->children) {
        if (child->path == path) {
            return child.get();
        }
    }
    return nullptr;
}

bool RemoveFileFromResults(ResultsInHand shown, const std::string& path, std::uint64_t size)
{
    if (!shown.results.root) {
        return false;
    }
    FolderNode* holder = FindContainingFolder(*shown.results.root, path);
    if (holder == nullptr) {
        return false;
    }
    const std::string extension = LowerAscii(WalkExtension(LastName(*holder, path)));
    const FileCategory category = ClassifyExtension(extension);
    std::array<std::uint64_t, kCategoryCount> categoryBytes{};
    categoryBytes[static_cast<int>(category)] = size;
    std::array<std::uint64_t, kCategoryCount> categoryFiles{};
    categoryFiles[static_cast<int>(category)] = 1;
    SubtractFromChain(holder, size, 1, categoryBytes, categoryFiles);
    if (!extension.empty()) {
        for (FolderNode* node = holder; node != nullptr; node = node->parent) {
            node->extensions.Subtract(extension, size);
        }
    }
    CategoryStats& stats = shown.results.categories[static_cast<int>(category)];
    Lower(stats.totalBytes, size);
    Lower(stats.fileCount, 1);
    EraseLargeFiles(shown, [&](const std::string& listed) { return listed == path; });
    return true;
}

bool RemoveFolderFromResults(ResultsInHand shown, FolderNode& folder)
{
    FolderNode* parent = folder.parent;
    if (parent == nullptr) {
        return false;  // the scan root is never taken out
    }
    const auto owned = std::find_if(parent->children.begin(), parent->children.end(),
                                    [&](const auto& child) { return child.get() == &folder; });
    if (owned == parent->children.end()) {
        return false;
    }
    // Kept alive until every figure has been read from it.
    const std::shared_ptr<FolderNode> gone = *owned;
    for (FolderNode* node = shown.selectedFolder; node != nullptr; node = node->parent) {
        if (node == gone.get()) {
            shown.selectedFolder = nullptr;
            break;
        }
    }
    SubtractFromChain(parent, gone->totalBytes, gone->fileCount, gone->categoryBytes, gone->categoryFiles);
    for (FolderNode* node = parent; node != nullptr; node = node->parent) {
        for (const ExtensionTotals::Entry& figure : gone->extensions.ByName()) {
            node->extensions.Subtract(figure.extension, figure.bytes);
        }
    }
    for (int i = 0; i < kCategoryCount; ++i) {
        Lower(shown.results.categories[i].totalBytes, gone->categoryBytes[i]);
        Lower(shown.results.categories[i].fileCount, gone->categoryFiles[i]);
    }
    EraseLargeFiles(shown, [&](const std::string& listed) { return IsBelow(*gone, listed); });
    parent->children.erase(owned);
    return true;
}
