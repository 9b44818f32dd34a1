/*
 * Labels file categories, fills and frees folder nodes, and builds the paths and size texts that
 * are shown. A folder's file names share one string, which KeepFile extends and each record points
 * into by offset and length. Freeing a tree runs as a loop over a per-thread list, so its depth
 * costs no stack.
 */
#include "scan/model.h"

#include <algorithm>
#include <cstdio>


const char* CategoryLabel(FileCategory category)
{
    static const Desktop desktop = ThisDesktop();
    return CategoryLabel(category, desktop);
}

const char* CategoryLabel(FileCategory category, Desktop desktop)
{
    switch (category) {
    case FileCategory::Application:
        return desktop == Desktop::Windows ? "Applications (.exe, .dll)" : "Applications (.so, .deb)";
    case FileCategory::Media: return "Media (.mp4, .jpg, .mp3)";
    case FileCategory::Document: return "Documents (.pdf, .docx)";
    case FileCategory::Junk: return "Junk Files (.tmp, .log)";
    case FileCategory::Other: return "Other";
    }
    // Reached only by a value outside the enum, which FileRecord::Category can yield because it
    // casts a raw byte.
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
        // Moved out and popped before the reset, because the node's destructor pushes its children
        // onto this same vector and may reallocate it.
        std::shared_ptr<FolderNode> node = std::move(pending.back());
        pending.pop_back();
        node.reset();
    }
    // The pointer outlives `pending`; left set, the next tree freed on this thread would push into
    // a destroyed vector.
    freeing = nullptr;
}

void FolderNode::KeepFile(std::string_view name, FileRecord file)
{
    // Names past what a file system allows are cut rather than wrapped
    // round into another file's name.
    const std::size_t length = std::min<std::size_t>(name.size(), 0xFFFF);
    // Taken before the append, so it marks where this name starts: "a.txt" then "b.md" get offsets
    // 0 and 5.
    file.nameOffset = static_cast<std::uint32_t>(fileNames.size());
    file.nameLength = static_cast<std::uint16_t>(length);
    fileNames.append(name.substr(0, length));
    files.push_back(file);
}

std::string JoinPath(std::string_view folder, std::string_view name, char separator)
{
    if (!folder.empty() && folder.back() == separator) {
        // For "/" and "home" this leaves an empty folder, and the separator added below gives
        // "/home".
        folder.remove_suffix(1);
    }
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).push_back(separator);
    path.append(name);
    return path;
}

std::string FolderPathFromNames(const FolderNode& folder, char separator)
{
    std::vector<const FolderNode*> chain;
    const FolderNode* root = &folder;
    for (; root->parent != nullptr; root = root->parent) {
        chain.push_back(root);
    }
    std::string path = root->path;
    // The chain was gathered from the folder upwards, so it is joined in reverse; for the root it
    // is empty and the root's path returns unchanged.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path = JoinPath(path, (*it)->name, separator);
    }
    return path;
}

std::string FormatSize(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    char buffer[64];
    // The unit is chosen before rounding, so 1048575 bytes shows as "1024 KB", not "1.0 MB".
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
