#pragma once
// Taking an item that has left the disk (moved to the Trash) out of the
// published results, so every figure agrees with the disk again without a
// rescan: the folders above it up to the root, the category totals and the
// large-file list. Only while no scan runs: the published results belong
// to their owner then.

#include <cstdint>
#include <string>

#include "scan/accumulate.h"
#include "scan/model.h"

// The published results a change is carried into, and the folder selected
// in them, which is kept on a folder still in the tree or dropped.
struct ResultsInHand {
    ScanResults& results;
    FolderNode*& selectedFolder;
};

// The folder of the tree under `root` that holds `path` itself (the path of a
// file or folder below the root), or null when `path` lies outside the tree.
FolderNode* FindContainingFolder(FolderNode& root, const std::string& path);

// The folder of the tree whose path is `path`, or null.
FolderNode* FindFolderByPath(FolderNode& root, const std::string& path);

// Takes one counted file of `size` bytes out of its folders, its category
// (by its extension, as the scan classified it) and the large-file list.
// False, with nothing changed, when the file lies outside the tree.
bool RemoveFileFromResults(ResultsInHand shown, const std::string& path, std::uint64_t size);

// Takes `folder` (not the root) and everything below it out of the tree, the
// folders above it, the category totals and the large-file list. A
// selection inside it is dropped first.
bool RemoveFolderFromResults(ResultsInHand shown, FolderNode& folder);
