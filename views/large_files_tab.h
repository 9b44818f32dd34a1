#pragma once
// The Large Files tab: every file of the last scan over 50 MiB, the largest
// listed, in a table sorted by any column; a double-click on a path shows
// the file in the file manager, a right-click offers the row's actions.

#include "views/app_state.h"

// The category column's short name; any unknown value is "Other".
const char* LargeFileCategoryName(FileCategory category);

// The rows the tab shows now: gathered afresh when the results were edited
// or the size shown changed, and sorted as the table asks.
const LargeFileList& ShownLargeFiles(AppState& app, const ScanResults& results);

void DrawLargeFilesTab(AppState& app, float availableWidth, float availableHeight);
