#pragma once
// The Large Files tab: the largest files of the last scan, each of which can
// be shown in the file manager with a double-click on its path.

#include <string>

#include "views/app_state.h"

// A path as its cell shows it: whole up to 70 bytes, else "..." and its last
// 67 bytes.
std::string ShortenLargeFilePath(const std::string& path);

// The category column's short name; any unknown value is "Other".
const char* LargeFileCategoryName(FileCategory category);

void DrawLargeFilesTab(AppState& app, float availableWidth, float availableHeight);
