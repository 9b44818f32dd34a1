#pragma once
// The Cleanup tab: measures the disposable folders and empties the ticked ones.

#include "scan/model.h"

void DrawCleanupTab(AppState& app, float availableWidth, float availableHeight);
