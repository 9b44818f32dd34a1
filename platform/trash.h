#pragma once
// Moving one file or folder to the system's wastebasket (the Trash of the
// freedesktop layout, or the Recycle Bin), from where the user can put it
// back. Interface thread only.
//
// The move comes in two steps, so that what moves is what the user saw and
// confirmed: PlanTrash, when the confirmation opens, reaches the item and
// records which file it is, judges it and finds where it would go;
// MoveToTrash, once confirmed, reaches it again the same way, insists on the
// very files recorded, and moves only that item.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/folder_clean.h"

// Which file an entry is (device and inode; volume serial and file id):
// equal identities are the same file.
struct TrashItemIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    friend bool operator==(const TrashItemIdentity&, const TrashItemIdentity&) = default;
};

// What is known about an item before the user confirms its move.
struct TrashPlan {
    // The folder the item was reached from (the scanned root), and the
    // identity of each folder on the way: that root, then each folder
    // below it down to the item's own folder.
    std::string root;
    std::string path;
    std::vector<TrashItemIdentity> folders;
    TrashItemIdentity identity;  // the item itself, never what a link there leads to
    bool isFolder = false;
    // A file with other names: moving this one frees nothing.
    bool hasOtherNames = false;
    // Where it goes, as the user is told, and whether that lies inside the
    // scanned root (then the item stays in the root's figures).
    std::string destination;
    bool destinationInsideRoot = false;
    // The folder the item lands in, as a path: the trash folder, or the
    // drive's Recycle Bin folder.
    std::string destinationFolder;
    // The judgement of the item itself (protected, missing, ...).
    CleanVerdict verdict = CleanVerdict::Missing;
    // Why no wastebasket can take it (a read-only file system, a trash folder
    // that is a link, ...); empty when one can.
    std::string refusal;

    bool Movable() const { return verdict == CleanVerdict::Allowed && refusal.empty(); }
};

struct TrashOutcome {
    bool moved = false;
    // Allowed unless the judgement of the item refused it at the move.
    CleanVerdict verdict = CleanVerdict::Allowed;
    // Why it stayed, in the system's words; empty when it moved.
    std::string failure;
};

// The action as this system names it: "Move to Trash" or "Move to Recycle
// Bin".
const char* TrashActionLabel();

// The wastebasket as a sentence names it: "the Trash" or "the Recycle Bin".
const char* TrashPlaceName();

// Reaches the item at `path`, which must lie below the folder `root`, and
// says which file it is, whether it may go and where. The root is the user's
// own choice, so links in its own path are followed; below it nothing is.
TrashPlan PlanTrash(const std::string& root, const std::string& path, const GuardPlaces& guard);

// Moves the item `plan` recorded, once it is still the same file at the same
// place, reached through the same folders, and `guard` still allows it. The
// item confirmed moves, or nothing does.
TrashOutcome MoveToTrash(const TrashPlan& plan, const GuardPlaces& guard);

// Tests only: called at each named step of MoveToTrash ("reached" once the
// item's folder is open again, "moving" just before the move itself), so a
// test can swap what lies there at that very moment. Empty in the program.
using TrashProbe = std::function<void(const std::string& step)>;
void SetTrashProbe(TrashProbe probe);
