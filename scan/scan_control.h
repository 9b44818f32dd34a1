#pragma once
// Starting, stopping and resetting the one scan worker. StartScan, StopScan
// and ResetScanResults run on the interface thread; RunScanWorker is the
// worker's body.

#include <chrono>
#include <string>

#include "scan/accumulate.h"
#include "scan/model.h"

// Starts a scan of `rootPath` on a new worker unless one is running. The old
// results are taken off AppState first and freed by the new worker before
// it scans. If the system refuses a new thread, the state is left idle.
// `probe` lets tests act at chosen points of the scan.
void StartScan(AppState& app, const std::string& rootPath, ScanProbe probe = {});

// Starts a scan of an NTFS device or image file read straight from its
// bytes, with `devicePath` as the root's name. When it cannot be read as
// NTFS, nothing is scanned and the reason is published as the root's error.
void StartVolumeScan(AppState& app, const std::string& devicePath, ScanProbe probe = {});

// Raises the stop request, waits until any worker has returned, then clears
// the request. Returns at once when no worker exists.
void StopScan(AppState& app);

// Raises the stop request and waits for the worker, but only until
// `deadline`: a worker stuck in a call to a file system that does not answer
// cannot see the request. True when no worker runs any more (it is joined
// and the request cleared, as StopScan does); false leaves the request
// raised, so the worker stops as soon as its call returns.
bool StopScanWithin(AppState& app, std::chrono::steady_clock::time_point deadline);

// A stop that outlasted its wait leaves the request raised until the worker
// has ended; once it has, joins it and lowers the request, so that nothing
// walked later (a folder walked again after a Cleanup) reads it as its own.
// Interface thread, once a frame.
void SettleStoppedScan(AppState& app);

// Stops any worker, then returns the results to the empty state.
void ResetScanResults(AppState& app);

// Picks the scanner for the root's volume and runs it to the end.
void RunScanWorker(AppState& app, std::string rootPath, const ScanProbe& probe);
