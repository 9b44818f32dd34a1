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

// What one file or folder added to the figures, both sizes.
struct Figures {
    std::uint64_t bytes = 0;
    std::uint64_t diskBytes = 0;
    std::uint64_t files = 0;
    std::array<std::uint64_t, kCategoryCount> categoryBytes{};
    std::array<std::uint64_t, kCategoryCount> categoryDiskBytes{};
    std::array<std::uint64_t, kCategoryCount> categoryFiles{};
};

Figures FiguresOf(const FolderNode& folder)
{
    return Figures{folder.totalBytes, folder.diskBytes, folder.fileCount, folder.categoryBytes, folder.categoryDiskBytes,
                   folder.categoryFiles};
}

Figures FiguresOf(std::uint64_t size, std::uint64_t diskSize, FileCategory category)
{
    Figures figures{size, diskSize, 1, {}, {}, {}};
    figures.categoryBytes[static_cast<int>(category)] = size;
    figures.categoryDiskBytes[static_cast<int>(category)] = diskSize;
    figures.categoryFiles[static_cast<int>(category)] = 1;
    return figures;
}

void SubtractFromChain(FolderNode* from, const Figures& gone)
{
    for (FolderNode* node = from; node != nullptr; node = node->parent) {
        Lower(node->totalBytes, gone.bytes);
        Lower(node->diskBytes, gone.diskBytes);
        Lower(node->fileCount, gone.files);
        for (int i = 0; i < kCategoryCount; ++i) {
            Lower(node->categoryBytes[i], gone.categoryBytes[i]);
            Lower(node->categoryDiskBytes[i], gone.categoryDiskBytes[i]);
            Lower(node->categoryFiles[i], gone.categoryFiles[i]);
        }
    }
}

void SubtractFromCategories(ResultsInHand shown, const Figures& gone)
{
    for (int i = 0; i < kCategoryCount; ++i) {
        CategoryStats& stats = shown.results.categories[i];
        Lower(stats.totalBytes, gone.categoryBytes[i]);
        Lower(stats.diskBytes, gone.categoryDiskBytes[i]);
        Lower(stats.fileCount, gone.categoryFiles[i]);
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

const FileRecord* FindFileRecord(const FolderNode& folder, std::string_view name)
{
    const auto found = std::find_if(folder.files.begin(), folder.files.end(),
                                    [&](const FileRecord& file) { return folder.FileName(file) == name; });
    return found != folder.files.end() ? &*found : nullptr;
}

bool TakeOutFileRecord(FolderNode& folder, std::string_view name)
{
    const FileRecord* kept = FindFileRecord(folder, name);
    if (kept == nullptr) {
        return false;
    }
    const auto at = folder.files.begin() + (kept - folder.files.data());
    // Its name goes too, and the names after it close up: a folder emptied
    // one file at a time must not keep every name it ever held.
    const std::uint32_t offset = at->nameOffset;
    const std::uint32_t length = at->nameLength;
    folder.fileNames.erase(offset, length);
    for (FileRecord& file : folder.files) {
        if (file.nameOffset > offset) {
            file.nameOffset -= length;
        }
    }
    folder.files.erase(at);
    return true;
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
    const std::string_view name = LastName(*holder, path);
    const std::string extension = LowerAscii(WalkExtension(name));
    // The folder's record of the file says what it counted; a tree that
    // kept no records has only the size the caller was shown, for both.
    Figures gone = FiguresOf(size, size, ClassifyExtension(extension));
    if (const FileRecord* kept = FindFileRecord(*holder, name)) {
        gone = FiguresOf(kept->size, CountedDiskSize(*kept), kept->Category());
        TakeOutFileRecord(*holder, name);
    }
    SubtractFromChain(holder, gone);
    if (!extension.empty()) {
        for (FolderNode* node = holder; node != nullptr; node = node->parent) {
            node->extensions.Subtract(extension, gone.bytes);
        }
    }
    SubtractFromCategories(shown, gone);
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
    const Figures figures = FiguresOf(*gone);
    SubtractFromChain(parent, figures);
    for (FolderNode* node = parent; node != nullptr; node = node->parent) {
        for (const ExtensionTotals::Entry& figure : gone->extensions.ByName()) {
            node->extensions.Subtract(figure.extension, figure.bytes);
        }
    }
    SubtractFromCategories(shown, figures);
    EraseLargeFiles(shown, [&](const std::string& listed) { return IsBelow(*gone, listed); });
    parent->children.erase(owned);
    return true;
}
