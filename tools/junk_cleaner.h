#pragma once
// The Cleanup tab's state and its three steps: build the locations, measure
// them, empty the ticked ones. What may be touched, and how, is the platform
// layer's business (platform/folder_clean.h): this file only keeps the
// figures and the ticks, and runs the walks on a worker.
//
// Threads: the locations, the ticks and everything in CleanupState outside
// CleanupWork belong to the interface thread. The worker reads only the
// copies it was started with, writes each finished location's tally to
// CleanupWork::arrived and the location it is at to CleanupWork::current,
// under CleanupWork::mutex, and counts removals in CleanupWork::progress
// (atomics). The interface takes the tallies in (SettleCleanupWork) and
// applies them to the locations itself. Nothing is shared with the scan.

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/junk_locations.h"
#include "tools/tool_worker.h"

struct JunkLocation {
    std::string label;
    std::string path;         // the folder itself is never removed
    // Bytes emptying would free, as last measured; for a location only an
    // administrator may empty, what the administrator would free.
    std::uint64_t size = 0;
    bool measured = false;
    CleanRules rules;
    // Allowed, or why the location is never emptied; refused and missing
    // locations cannot be ticked.
    CleanVerdict verdict = CleanVerdict::Allowed;
    // Why an allowed location was not emptied now: it needs an administrator
    // (never ticked), or another program held its lock (may be tried again).
    CleanHold hold = CleanHold::None;
    // What the last emptying left in place, and why.
    std::uint64_t keptRefusedBytes = 0;
    std::uint64_t keptRefusedEntries = 0;
    std::uint64_t keptElsewhereBytes = 0;
    std::uint64_t keptElsewhereEntries = 0;
    // The last emptying walked it: what it freed, and whether it was stopped
    // before the end.
    bool emptied = false;
    std::uint64_t freedBytes = 0;
    bool emptyingStopped = false;
};

enum class CleanupActivity : std::uint8_t { Idle, Measuring, Emptying };

enum class ConfirmStep : std::uint8_t { Question, Progress, Results };

// The one walk at a time that runs off the interface thread.
struct CleanupWork {
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    // Stops the walk between two entries and waits for it: what was not
    // reached stays in place.
    ~CleanupWork();

    CleanupActivity activity = CleanupActivity::Idle;  // interface thread
    std::vector<std::string> walkedPaths;              // interface thread: emptied, for the refresh
    CleanProgress progress;                            // the walk's counters, and the stop request
    std::mutex mutex;                                  // guards the two below
    std::vector<std::pair<std::size_t, CleanTally>> arrived;
    std::size_t current = kNone;  // the location being walked
    ToolWorker worker;            // last: joined before the rest goes
};

// Lives as long as the window, from the first frame the tab is drawn.
struct CleanupState {
    std::vector<JunkLocation> junkLocations;
    std::vector<std::int32_t> junkSelected;  // 1 when ticked, one per location
    bool junkMeasured = false;  // measuring was started (or done) for every location
    GuardPlaces guard;
    // Why the last walk could not be started; shown until one starts.
    std::string notice;
    // What the confirmation shows: the question, an emptying's progress, or
    // once it has ended what it freed.
    ConfirmStep confirmStep = ConfirmStep::Question;
    // The last emptying was cancelled: ticked locations it did not reach
    // were left as they are.
    bool emptyingCancelled = false;
    // Emptied folders whose place in the scanned results is still to be
    // walked again: kept until results are there to take it (a scan may
    // have started while they were emptied).
    std::vector<std::string> refreshPending;
    // Held on the heap so the state can move while the worker points at it.
    std::unique_ptr<CleanupWork> work = std::make_unique<CleanupWork>();
};

// Copies the folders into unmeasured, unticked locations.
void BuildJunkLocations(CleanupState& state, const JunkFolderSet& folders);

// Measures every location not measured yet, then marks the state measured,
// on the calling thread.
void MeasureJunkLocations(CleanupState& state);

// Empties each ticked location on the calling thread; see ApplyEmptying.
void EmptySelectedLocations(CleanupState& state);

// One location's measurement taken in. A location that may not be emptied,
// or is not there, measures 0 B and is unticked; one only an administrator
// may empty keeps its size, unticked.
void ApplyMeasurement(CleanupState& state, std::size_t i, const CleanTally& tally);

// One location's emptying taken in, with what it freed. A location whose
// listing ran to its end is unticked and shows what is left there that
// could still be freed; one that cannot be listed keeps its size and tick.
// A location found refused or missing now, or held, is unticked. One whose
// emptying was stopped keeps its tick and is to be measured again.
void ApplyEmptying(CleanupState& state, std::size_t i, const CleanTally& tally);

// Starts measuring, on the worker, every location not measured yet; marks
// the state measured. False, with `notice` saying why, when no thread could
// be started: the state stays idle and the locations unmeasured.
bool StartMeasuring(CleanupState& state);

// Marks every location unmeasured and starts measuring them all.
bool StartMeasuringAgain(CleanupState& state);

// Starts emptying the ticked locations on the worker, in list order. False,
// with `notice` saying why, when no thread could be started.
bool StartEmptying(CleanupState& state);

// Asks a running emptying to stop between two entries; the locations not
// reached yet are left alone.
void CancelEmptying(CleanupState& state);

// Asks whatever walk runs, measuring or emptying, to stop between two
// entries (the window is closing).
void CancelCleanupWork(CleanupState& state);

CleanupActivity CurrentActivity(const CleanupState& state);

// What an emptying has done so far, read while it runs.
struct EmptyingProgress {
    std::uint64_t entriesRemoved = 0;
    std::uint64_t bytesFreed = 0;
    std::string location;  // label of the location being emptied; empty between two
    bool stopping = false;
};
EmptyingProgress ReadEmptyingProgress(const CleanupState& state);

// Takes in the figures that arrived since the last call, on the interface
// thread. When the walk has ended, collects its thread and gives the paths
// of the locations an emptying walked (empty after measuring); once it has
// ended the state is idle.
struct SettledWork {
    bool emptyingEnded = false;
    std::vector<std::string> emptiedPaths;
};
SettledWork SettleCleanupWork(CleanupState& state);

// Waits until no walk runs, at most until `deadline`; does not take the
// figures in. True when idle.
bool WaitForCleanupWork(CleanupState& state, std::chrono::steady_clock::time_point deadline);

// Whether the row may be ticked at all.
bool IsTickable(const JunkLocation& location);

// The sum of the sizes of the ticked locations that are measured.
std::uint64_t SelectedBytes(const CleanupState& state);
