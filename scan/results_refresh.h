#pragma once
// Bringing folders of the published results up to date after Quillox itself
// changed them (a Move to Trash, a Cleanup), where taking the item out is not
// enough: the folder is walked again and what the walk finds takes the place
// of what the tree held for it, in the folders above it, the category totals
// and the large-file list. Only while no scan runs (the published results
// are the owner's then); the walk runs on the calling thread, so only the
// folders touched are walked.

#include <cstdint>
#include <string>
#include <vector>

#include "scan/model.h"
#include "scan/results_removal.h"

// Walks the folder at `path` again and puts the result in place of what the
// tree holds for it. A path below the tree that is not one of its folders
// (one made since the scan) refreshes the nearest folder that holds it; a
// path that holds the scan root refreshes the whole tree. A folder the scan
// did not enter (a link, another file system) is left as it is; one that is
// gone is taken out. False, with nothing changed, when the path has nothing
// to do with the tree.
bool RefreshFolderInResults(ResultsInHand shown, const std::string& path);

// The same for each path in turn.
void RefreshFoldersInResults(ResultsInHand shown, const std::vector<std::string>& paths);

// An item that Move to Trash has just moved away.
struct TrashedItem {
    std::string path;
    std::uint64_t bytes = 0;  // as the results counted it
    bool isFolder = false;
    // A file with more names than this one (hard links), as judged before
    // it moved: it still takes its space, and the scan may have counted it
    // under another name.
    bool hasOtherNames = false;
    // The wastebasket folder it went to, and whether that lies inside the
    // scanned tree (known by identity, whatever the spelling of either).
    std::string destination;
    bool destinationInsideRoot = false;
};

// Takes the item out of the results where that is exact, and walks again
// the folders where it is not: the folder that held a file with other
// names, and a wastebasket that lies inside the scanned tree (the bytes
// moved within it).
// `repeatedNamesLeftOut`: how many names of files already counted the scan
// left out.
void UpdateResultsAfterTrash(ResultsInHand shown, const TrashedItem& item, std::size_t repeatedNamesLeftOut);
