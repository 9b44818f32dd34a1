#pragma once
// The Cleanup tab: measures the disposable folders and empties the ticked ones.

#include <functional>
#include <string>
#include <vector>

#include "platform/junk_locations.h"
#include "views/app_state.h"
#include "tools/junk_cleaner.h"

// A folder the confirmation says will be emptied: its label, its path and
// its measured size (or why there is none yet).
struct FolderToEmpty {
    std::string label;
    std::string path;
    std::string sizeText;
};

// The ticked locations, in the order of the rows: the very ones an emptying
// started now would walk.
std::vector<FolderToEmpty> FoldersToEmpty(const CleanupState& state);

// Where the locations come from; asked once, in the first frame.
using JunkFolderSource = std::function<JunkFolderSet()>;

// One frame of the tab on a given state. In the first frame the locations are
// built from `source` and their measuring starts on the worker; each row
// shows "Measuring..." until its figure arrives.
void DrawCleanupTab(AppState& app, CleanupState& state, const JunkFolderSource& source, float availableWidth,
                    float availableHeight);

// Takes in what the worker found since the last frame and, once an emptying
// has ended, refreshes the emptied folders in the scanned results. Every
// frame, whichever tab is shown; DrawCleanupTab calls it too.
void SettleCleanupTab(AppState& app, CleanupState& state);
