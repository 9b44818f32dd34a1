/*
 * Builds the folder tree and the totals in a single pass over the disk. The iterator gives a
 * folder before its contents, so the parent's node is already in the index when a child looks it
 * up. Progress is local because CountFile needs one, and it is dropped on return.
 */
#include "tests/scan/reference_walk.h"

#include <filesystem>
#include <map>
#include <memory>

#include "scan/categories.h"
#include "scan/directory_walk.h"

namespace fs = std::filesystem;

ScanResults ReferenceWalk(const std::string& rootPath)
{
    ScanProgress progress;
    ScanResults results = BeginScanResults(rootPath);
    std::map<std::string, std::shared_ptr<FolderNode>> folderIndex{{rootPath, results.root}};
    std::error_code error;
    // A root that can't be opened sets the error, so the loop never starts and the results stay as
    // BeginScanResults made them. A later error from increment ends the walk with what was counted
    // so far.
    fs::recursive_directory_iterator it(rootPath, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code statusError;
        // If the lookup fails, the type is neither folder nor regular file, and the entry is
        // passed over.
        const fs::file_status status = entry.status(statusError);
        const std::string key = entry.path().string();
        const std::string parentKey = entry.path().parent_path().string();
        if (fs::is_directory(status)) {
            auto node = std::make_shared<FolderNode>();
            node->name = entry.path().filename().string();
            node->path = key;
            if (const auto parent = folderIndex.find(parentKey); parent != folderIndex.end()) {
                node->parent = parent->second.get();
                parent->second->children.push_back(node);
            }
            folderIndex[key] = node;
        } else if (fs::is_regular_file(status)) {
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(entry.path(), sizeError);
            if (sizeError) {
                continue;
            }
            const std::string extension = LowerAscii(WalkExtension(entry.path().filename().string()));
            const FileCategory category = ClassifyExtension(extension);
            CountFile(progress, results, size, category, [&] { return key; });
            if (const auto parent = folderIndex.find(parentKey); parent != folderIndex.end()) {
                AddFileToFolderChain(parent->second.get(), size, category, extension);
            }
        }
    }
    return results;
}
