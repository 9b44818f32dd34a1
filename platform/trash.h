#pragma once
// Moving one file or folder to the system's wastebasket (the Trash of the
// freedesktop layout, or the Recycle Bin), from where the user can put it
// back. Interface thread only.

#include <string>

struct TrashOutcome {
    bool moved = false;
    // Why it stayed, in the system's words; empty when it moved.
    std::string failure;
};

// The action as this system names it: "Move to Trash" or "Move to Recycle
// Bin".
const char* TrashActionLabel();

// The wastebasket as a sentence names it: "the Trash" or "the Recycle Bin".
const char* TrashPlaceName();

// Where `path` would go, for the user to read before confirming: the trash
// folder of its own file system, or the Recycle Bin of its drive.
std::string TrashDestination(const std::string& path);

// Moves the entry at `path` itself (never what a link there points to) to
// the wastebasket. When it fails nothing has changed.
TrashOutcome MoveToTrash(const std::string& path);
