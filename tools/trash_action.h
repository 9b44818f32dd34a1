#pragma once
// Moving a scanned file or folder to the wastebasket (the Trash, or the
// Recycle Bin) and taking it out of the results in the same step.
// Interface thread only.

#include <cstdint>
#include <string>

#include "platform/folder_clean.h"
#include "scan/model.h"

// Asks for the confirmation of moving the item at `path` away: the prompt
// opens in the next frame, naming the item, its size and where it goes.
void RequestTrash(AppState& app, const std::string& path, std::uint64_t bytes, bool isFolder);

// What the item is judged against: the cleaner's protected places (roots,
// system folders, the home and its document folders, and whatever holds
// one).
GuardPlaces TrashGuardPlaces();

// Moves the item the prompt names, once `guard` allows it and no scan runs,
// then takes it out of the results. Gives true when it moved; otherwise the
// prompt's `failure` says why and nothing has changed, on disk or in the
// results.
bool TrashPromptedItem(AppState& app, const GuardPlaces& guard);
