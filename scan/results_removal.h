#pragma once
// Taking an item that has left the disk (moved to the Trash) out of the
// published results, so every figure agrees with the disk again without a
// rescan: the folders above it up to the root, the category totals and the
// large-file list. Only while no scan runs: the published results belong
// to their owner then.

#include <cstdint>
#include <string>
#include <string_view>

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

// The record `folder` keeps of its file `name`, or null.
const FileRecord* FindFileRecord(const FolderNode& folder, std::string_view name);

// Takes the record of the file `name` out of `folder`'s files (no total
// changes). False when the folder keeps none by that name.
bool TakeOutFileRecord(FolderNode& folder, std::string_view name);

// The folder of the tree whose path is `path`, or null.
FolderNode* FindFolderByPath(FolderNode& root, const std::string& path);

// Takes one counted file out of its folders, its category and the
// large-file list, and its record out of its folder's files. Both of its
// sizes and its category are the record's; where its folder kept no record
// of it, `size` counts as both and the category is its extension's, as the
// scan classified it. False, with nothing changed, when the file lies
// outside the tree.
bool RemoveFileFromResults(ResultsInHand shown, const std::string& path, std::uint64_t size);

// Takes `folder` (not the root) and everything below it out of the tree, the
// folders above it, the category totals and the large-file list. A
// selection inside it is dropped first.
bool RemoveFolderFromResults(ResultsInHand shown, FolderNode& folder);
