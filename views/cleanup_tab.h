#pragma once
// The Cleanup tab: measures the disposable folders and empties the ticked ones.

#include <functional>

#include "platform/junk_locations.h"
#include "views/app_state.h"
#include "tools/junk_cleaner.h"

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
