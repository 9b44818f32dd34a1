#pragma once
// The Overview tab: storage status, the scan control, the category breakdown and the folder map.

#include "scan/model.h"

void DrawOverviewTab(AppState& app, float availableWidth, float availableHeight);
