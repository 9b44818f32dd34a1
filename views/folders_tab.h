#pragma once
// The Folders tab: the scanned folder tree and the details of the selected
// folder. What it keeps between frames is in the view state, made for one
// set of results: the selected folder, whether to open the way to it, and
// the "Grew most" list; Dear ImGui remembers which nodes are open.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "views/app_state.h"

inline constexpr std::size_t kMaxLargestSubfolders = 20;

// The subfolders of `folder`, largest first (equal sizes in no particular
// order), at most `limit` of them.
std::vector<FolderNode*> SubfoldersBySize(const FolderNode& folder, std::size_t limit = SIZE_MAX);

// A subfolder's bar in the details: its share of the selected folder's
// bytes; 0 when the selected folder holds none.
float SubfolderShare(std::uint64_t subfolderBytes, std::uint64_t folderBytes);

// Whether `selection` is a folder of the tree under `root` (the root
// included), found by climbing the selection's parent chain: as cheap as the
// folder is deep. `selection` must be null or a live node; ResetScanResults
// clears it whenever it releases a tree, so only a tree that is still alive
// but no longer the one shown can be met here.
bool SelectionBelongsTo(const FolderNode* selection, const FolderNode* root);

// One node of the tree and, when it is open, its subfolders. A click on the
// node (arrow included) selects it; only the arrow opens it.
void DrawFolderTreeNode(FolderNode& folder, FolderNode*& selection);

void DrawFoldersTab(AppState& app, float availableWidth, float availableHeight);
