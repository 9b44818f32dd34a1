#pragma once
// The Ram tab: physical memory figures, the load gauge and the working-set trim.

#include "scan/model.h"

void DrawRamTab(AppState& app, float availableWidth, float availableHeight);
