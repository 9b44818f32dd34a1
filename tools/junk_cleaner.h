#pragma once
// The Cleanup tab's state and its three steps: build the locations, measure
// them once per run, empty the ticked ones. Everything here runs on the
// interface thread, inside a frame; nothing is shared with the scan worker.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/junk_locations.h"

struct JunkLocation {
    std::string label;
    std::string path;         // the folder itself is never removed
    std::uint64_t size = 0;   // bytes of regular files below, as last measured
    bool measured = false;
    std::vector<std::string> keptEntries;  // names directly inside left in place
};

// Lives for the whole run, from the first frame the tab is drawn.
struct CleanupState {
    std::vector<JunkLocation> junkLocations;
    std::vector<std::int32_t> junkSelected;  // 1 when ticked, one per location
    bool junkMeasured = false;
    std::vector<std::string> protectedFolders;
};

// Copies the folders into unmeasured, unticked locations.
void BuildJunkLocations(CleanupState& state, const JunkFolderSet& folders);

// Measures every location not measured yet, then marks the state measured.
// File-system failures end or shorten a walk and are otherwise swallowed.
void MeasureJunkLocations(CleanupState& state);

// Removes everything directly inside each ticked location except its kept
// entries, never following a link out of it, then measures what remains.
// A location is unticked when its listing ran to the end. A location that
// resolves to a root, a protected folder or a folder above one is left
// untouched and ticked; so is one that cannot be listed, with its old size.
void EmptySelectedLocations(CleanupState& state);

// The sum of the sizes of the ticked locations.
std::uint64_t SelectedBytes(const CleanupState& state);

// Bytes of the regular files below `folder` (links followed for the type and
// size of an entry, never into linked folders); entries directly inside whose
// names are in `keptEntries` are left out. A folder that may not be opened is
// skipped; any other failure ends the walk with what was summed so far.
std::uint64_t MeasureFolder(const std::filesystem::path& folder, const std::vector<std::string>& keptEntries);

// Whether emptying a folder that resolves to `resolved` could wipe a root or
// a protected folder: true for an empty path, a root, a protected folder and
// any folder above one. Folder names compare without regard to ASCII case,
// as on Windows; elsewhere that errs only on the side of leaving a folder be.
bool WouldWipeProtectedFolder(const std::filesystem::path& resolved,
                              const std::vector<std::filesystem::path>& resolvedProtected);
