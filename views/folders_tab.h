#pragma once
// The Folders tab: the scanned folder tree and the details of the selected folder.

#include "scan/model.h"

void DrawFoldersTab(AppState& app, float availableWidth, float availableHeight);
