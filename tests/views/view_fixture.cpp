#include "tests/views/folder_fixture.h"

std::shared_ptr<FolderNode> BuildFolderTree(const FolderSpec& spec, const std::string& parentPath, FolderNode* parent)
{
    auto node = std::make_shared<FolderNode>();
    node->name = spec.name;
    if (parentPath.empty()) {
        node->path = spec.name;
    } else {
        node->path = parentPath + (parentPath.back() == '/' ? "" : "/") + spec.name;
    }
    node->parent = parent;
    node->dominantExtension = spec.dominantExtension;
    node->totalBytes = spec.ownBytes;
    node->fileCount = spec.ownFiles != 0 ? spec.ownFiles : (spec.ownBytes > 0 ? 1 : 0);
    for (const FolderSpec& childSpec : spec.children) {
        auto child = BuildFolderTree(childSpec, node->path, node.get());
        node->totalBytes += child->totalBytes;
        node->fileCount += child->fileCount;
        node->children.push_back(std::move(child));
    }
    if (!node->dominantExtension.empty()) {
        node->extensionBytes[node->dominantExtension] = node->totalBytes;
    }
    return node;
}

FolderNode* ChildNamed(const FolderNode& folder, const std::string& name)
{
    for (const auto& child : folder.children) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

void PublishTree(AppState& app, std::shared_ptr<FolderNode> root)
{
    app.isScanning = false;
    app.rootFolder = std::move(root);
}
