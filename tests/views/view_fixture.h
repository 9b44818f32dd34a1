#pragma once
// Hand-built folder trees and published states for view tests, with the
// invariants a scan would leave: parent links, paths, subtree totals.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scan/model.h"

// One folder with its own files' bytes and its subfolders; `totalBytes` and
// `fileCount` become the subtree sums.
struct FolderSpec {
    FolderSpec(std::string name, std::uint64_t ownBytes = 0, std::vector<FolderSpec> children = {},
               std::string dominantExtension = "", std::uint64_t ownFiles = 0)
        : name(std::move(name)), ownBytes(ownBytes), children(std::move(children)),
          dominantExtension(std::move(dominantExtension)), ownFiles(ownFiles)
    {
    }

    std::string name;
    std::uint64_t ownBytes = 0;
    std::vector<FolderSpec> children;
    std::string dominantExtension;
    std::uint64_t ownFiles = 0;  // defaults to one file when ownBytes > 0
};

std::shared_ptr<FolderNode> BuildFolderTree(const FolderSpec& spec, const std::string& parentPath = "",
                                            FolderNode* parent = nullptr);

// The child of `folder` with the given name, or null.
FolderNode* ChildNamed(const FolderNode& folder, const std::string& name);

// Puts `root` into `app` as a finished scan would leave it.
void PublishTree(AppState& app, std::shared_ptr<FolderNode> root);
