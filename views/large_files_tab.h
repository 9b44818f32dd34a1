#pragma once
// The Large Files tab: the largest files of the last scan.

#include "scan/model.h"

void DrawLargeFilesTab(AppState& app, float availableWidth, float availableHeight);
