#pragma once
// The Cleanup tab's state and its three steps: build the locations, measure
// them once per run, empty the ticked ones. Everything here runs on the
// interface thread, inside a frame; nothing is shared with the scan worker.
// What may be touched, and how, is the platform layer's business
// (platform/folder_clean.h): this file only keeps the figures and the ticks.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/junk_locations.h"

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
};

// Lives for the whole run, from the first frame the tab is drawn.
struct CleanupState {
    std::vector<JunkLocation> junkLocations;
    std::vector<std::int32_t> junkSelected;  // 1 when ticked, one per location
    bool junkMeasured = false;
    GuardPlaces guard;
};

// Copies the folders into unmeasured, unticked locations.
void BuildJunkLocations(CleanupState& state, const JunkFolderSet& folders);

// Measures every location not measured yet, then marks the state measured.
// A location that may not be emptied, or is not there, measures 0 B and is
// unticked; one only an administrator may empty keeps its size, unticked.
void MeasureJunkLocations(CleanupState& state);

// Empties each ticked location that may be emptied and records what stayed.
// A location whose listing ran to its end is unticked and shows what is left
// there that could still be freed; one that cannot be listed keeps its size
// and tick. A location found refused or missing now, or held, is unticked.
void EmptySelectedLocations(CleanupState& state);

// Whether the row may be ticked at all.
bool IsTickable(const JunkLocation& location);

// The sum of the sizes of the ticked locations.
std::uint64_t SelectedBytes(const CleanupState& state);
