#include "tools/junk_cleaner.h"

namespace {

// A location that may not be emptied shows nothing to free and no tick.
void Refuse(CleanupState& state, std::size_t i, CleanVerdict verdict)
{
    JunkLocation& location = state.junkLocations[i];
    location.verdict = verdict;
    location.size = 0;
    state.junkSelected[i] = 0;
}

} // namespace

void BuildJunkLocations(CleanupState& state, const JunkFolderSet& folders)
{
    state.junkLocations.clear();
    for (const JunkFolder& folder : folders.folders) {
        JunkLocation location;
        location.label = folder.label;
        location.path = folder.path;
        location.rules = folder.rules;
        state.junkLocations.push_back(std::move(location));
    }
    state.junkSelected.assign(state.junkLocations.size(), 0);
    state.guard = folders.guard;
}

void MeasureJunkLocations(CleanupState& state)
{
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        JunkLocation& location = state.junkLocations[i];
        if (location.measured) {
            continue;
        }
        const CleanTally tally = MeasureCleanFolder(location.path, location.rules, state.guard);
        location.verdict = tally.verdict;
        location.hold = tally.hold;
        const bool forAdministrator = tally.hold == CleanHold::NeedsAdministrator;
        // Shown so the user knows what an administrator could free; never
        // ticked, so never counted in what this user can free.
        location.size = forAdministrator ? tally.bytes + tally.keptRefusedBytes : tally.bytes;
        location.measured = true;
        if (forAdministrator) {
            state.junkSelected[i] = 0;
        } else if (!IsTickable(location)) {
            Refuse(state, i, tally.verdict);
        }
    }
    state.junkMeasured = true;
}

void EmptySelectedLocations(CleanupState& state)
{
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        JunkLocation& location = state.junkLocations[i];
        if (state.junkSelected[i] == 0) {
            continue;
        }
        // Judged again now: the folder may have been replaced since it was
        // measured.
        const CleanTally tally = EmptyCleanFolder(location.path, location.rules, state.guard);
        location.verdict = tally.verdict;
        location.hold = tally.hold;
        if (tally.verdict == CleanVerdict::Unreadable) {
            continue;  // cannot be listed: keeps its size and its tick
        }
        if (tally.verdict != CleanVerdict::Allowed) {
            Refuse(state, i, tally.verdict);
            continue;
        }
        if (tally.hold != CleanHold::None) {
            state.junkSelected[i] = 0;  // nothing was touched; the size stands
            continue;
        }
        location.keptRefusedBytes = tally.keptRefusedBytes;
        location.keptRefusedEntries = tally.keptRefusedEntries;
        location.keptElsewhereBytes = tally.keptElsewhereBytes;
        location.keptElsewhereEntries = tally.keptElsewhereEntries;
        if (tally.complete) {
            // What stays on this file system could be freed by a later try;
            // what lies on another one is never counted.
            location.size = tally.keptRefusedBytes;
            state.junkSelected[i] = 0;
        }
    }
}

bool IsTickable(const JunkLocation& location)
{
    return (location.verdict == CleanVerdict::Allowed || location.verdict == CleanVerdict::Unreadable) &&
           location.hold != CleanHold::NeedsAdministrator;
}

std::uint64_t SelectedBytes(const CleanupState& state)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        if (state.junkSelected[i] != 0) {
            total += state.junkLocations[i].size;
        }
    }
    return total;
}
