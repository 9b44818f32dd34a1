#pragma once
// The Cleanup tab: measures the disposable folders and empties the ticked ones.

#include <functional>

#include "platform/junk_locations.h"
#include "views/app_state.h"
#include "tools/junk_cleaner.h"

// The tab with the run-long state and this system's folders.
void DrawCleanupTab(AppState& app, float availableWidth, float availableHeight);

// Where the locations come from; asked once, in the first frame.
using JunkFolderSource = std::function<JunkFolderSet()>;

// One frame of the tab on a given state. In the first frame the locations are
// built from `source` and measured before anything is drawn.
void DrawCleanupTab(AppState& app, CleanupState& state, const JunkFolderSource& source, float availableWidth,
                    float availableHeight);
