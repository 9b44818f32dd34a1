#pragma once
// The Folders tab: the scanned tree as a table of folders and files, and
// the details of the selected row. What it keeps between frames is in the
// view state: the selection, the table's rows, sort and open folders, and
// the "Grew most" list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "views/app_state.h"

inline constexpr std::size_t kMaxLargestSubfolders = 20;

// The subfolders of `folder`, largest first by `basis` (equal sizes in no
// particular order), at most `limit` of them.
std::vector<FolderNode*> SubfoldersBySize(const FolderNode& folder, std::size_t limit = SIZE_MAX,
                                          SizeBasis basis = SizeBasis::Apparent);

// A subfolder's bar in the details: its share of the selected folder's
// bytes; 0 when the selected folder holds none.
float SubfolderShare(std::uint64_t subfolderBytes, std::uint64_t folderBytes);

// Whether `selection` is a folder of the tree under `root` (the root
// included), found by climbing the selection's parent chain: as cheap as the
// folder is deep. `selection` must be null or a live node; ResetScanResults
// clears it whenever it releases a tree, so only a tree that is still alive
// but no longer the one shown can be met here.
bool SelectionBelongsTo(const FolderNode* selection, const FolderNode* root);

// Opens the table down to the folder or file at `path`, selects it and
// switches to the Folders tab, which scrolls to it. False, changing
// nothing, while no results are shown or when nothing in them has that path.
bool RevealInFolders(AppState& app, const std::string& path);

// The file selected in the table, as an index into the selected folder's
// files; none when a folder is selected.
std::optional<std::uint32_t> SelectedFile(const ViewState& view);

void DrawFoldersTab(AppState& app, float availableWidth, float availableHeight);
