#pragma once
// The portable scanner: walks every folder below the root, folders before
// their contents and each folder's entries in the order the system lists
// them, and hands back what it counted.

#include <string>
#include <string_view>

#include "scan/accumulate.h"
#include "scan/model.h"
#include "scan/scanner.h"

// The extension the walk files a name under: from the last dot to the end,
// empty when there is no dot, when the only dot leads the name (.profile)
// and for "." and "..". Not lowered.
std::string_view WalkExtension(std::string_view fileName);

// How many threads may list folders at once in one walk: the walk itself
// and its helpers.
unsigned WalkListingThreads();

// Runs on the scan worker from start to end. Entries that cannot be read (a
// link loop, a folder that will not open) are left out and counted in
// `skippedEntries`; only a root that cannot be read ends the walk at once,
// with an empty result and the reason as its root error. Always counts:
// "Scan complete!", whole or as far as it got before the stop.
ScanOutcome ScanDirectory(const std::string& rootPath, const ScanContext& context);
Scanner DirectoryWalkScanner(std::string rootPath);

// The same walk of `folderPath` on the calling thread, for a folder of a
// published tree that changed: the results are handed back, with category
// totals of this folder alone; no scan's figures or status line change.
ScanResults WalkFolder(const std::string& folderPath);
