#pragma once
// Starting, stopping and resetting the one scan worker. All three run on the
// interface thread.

#include <string>

#include "scan/model.h"

// Raises the stop request, waits until any worker has returned, then clears
// the request. Returns at once when no worker exists.
void StopScan(AppState& app);

// Stops any worker, then returns the results to the empty state.
void ResetScanResults(AppState& app);
