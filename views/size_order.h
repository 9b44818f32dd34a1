#pragma once
// Folders listed largest first, as every view shows them. Each list is
// sorted afresh every frame, and an open folder may hold tens of thousands of
// subfolders, so the sizes are copied beside the pointers (the sort then
// visits no node) and long lists are sorted by radix.

#include <cstdint>
#include <span>
#include <vector>

#include "scan/model.h"

struct SizedFolder {
    std::uint64_t bytes;
    FolderNode* folder;
};

// Appends `folder`'s subfolders with their sizes, in `children` order,
// leaving out those of 0 bytes when asked.
void AppendSizedSubfolders(const FolderNode& folder, std::vector<SizedFolder>& out, bool skipEmpty);

// Sorts by `bytes`, largest first; equal sizes come in no particular order.
void SortLargestFirst(std::span<SizedFolder> folders);
