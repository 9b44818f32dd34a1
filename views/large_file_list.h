#pragma once
// The Large Files tab's rows: every file of the tree over 50 MiB by the
// size shown, the largest kept, sorted by any column; and the texts its
// cells show.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/accumulate.h"
#include "scan/model.h"

struct LargeFileList {
    std::vector<LargeFileEntry> files;  // at most kMaxLargeFiles, largest first
    std::uint64_t found = 0;            // every file over the threshold, listed or not
};

// The files of `results` over kLargeFileThreshold by `basis`, gathered from
// the files each folder keeps. A tree that keeps no files (a scan made
// without them) gives its own large-file list, filtered by `basis`.
LargeFileList GatherLargeFiles(const ScanResults& results, SizeBasis basis);

enum class LargeFileColumn { Path, Size, DiskSize, Category, Modified };

// Sorts by `column`; equal values by path, so the order never flickers.
void SortLargeFiles(std::vector<LargeFileEntry>& files, LargeFileColumn column, bool ascending);

// `text` whole if `widthOf` it is at most `maxWidth`; else its start and
// its end with "..." between, as much of both as fits (the end, which holds
// the file name, given the larger share). Never cuts a UTF-8 sequence.
std::string ElideMiddle(std::string_view text, float maxWidth, const std::function<float(std::string_view)>& widthOf);

// What sets the file apart, as a short mark ("sparse", "compressed",
// "online only"); empty for a plain file.
std::string FileFlagsText(std::uint8_t flags);
