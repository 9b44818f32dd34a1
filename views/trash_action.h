#pragma once
// Moving a scanned file or folder to the wastebasket (the Trash, or the
// Recycle Bin) and taking it out of the results in the same step.
// Interface thread only.

#include <cstdint>
#include <string>

#include "platform/folder_clean.h"
#include "views/app_state.h"

// Asks for the confirmation of moving the item at `path` away: the prompt
// opens in the next frame, naming the item, its size and where it goes, or
// why it cannot go. The item is reached from the published tree's root and
// judged against `guard` (the program's own places unless given) before the
// user is asked.
void RequestTrash(AppState& app, const std::string& path, std::uint64_t bytes, bool isFolder);
// The same with both of the item's sizes, its length and the space it takes
// on the disk: the confirmation shows both where they differ.
struct TrashSizes {
    std::uint64_t bytes = 0;
    std::uint64_t diskBytes = 0;
};
void RequestTrash(AppState& app, const std::string& path, TrashSizes sizes, bool isFolder);
void RequestTrash(AppState& app, const std::string& path, TrashSizes sizes, bool isFolder, const GuardPlaces& guard);
void RequestTrash(AppState& app, const std::string& path, std::uint64_t bytes, bool isFolder,
                  const GuardPlaces& guard);

// What the item is judged against: the cleaner's protected places (roots,
// system folders, the home and its document folders, and whatever holds
// one).
GuardPlaces TrashGuardPlaces();

// Moves the item the prompt names, once `guard` allows it, no scan runs and
// it is still the file the prompt recorded, then takes it out of the results. Gives true when it moved; otherwise the
// prompt's `failure` says why and nothing has changed, on disk or in the
// results.
bool TrashPromptedItem(AppState& app, const GuardPlaces& guard);
