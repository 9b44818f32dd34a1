/*
 * Takes an item from a confirmation prompt to the wastebasket and then out of the scan results.
 * RequestTrash fills the prompt, and TrashPromptedItem later acts on what it holds. Each check
 * that fails leaves its reason in the prompt and returns before the results are touched.
 */
#include "tools/trash_action.h"

#include "platform/junk_locations.h"
#include "platform/trash.h"
#include "scan/results_refresh.h"

namespace {

// Protected and OutsideHome leave the switch to share the last message.
const char* Refusal(CleanVerdict verdict)
{
    switch (verdict) {
    case CleanVerdict::Missing: return "It is no longer there.";
    case CleanVerdict::Unreadable: return "It cannot be opened.";
    case CleanVerdict::Protected:
    case CleanVerdict::OutsideHome: break;
    case CleanVerdict::Allowed: return "";
    }
    return "It is a protected folder, a drive root, or holds one.";
}

} // namespace

void RequestTrash(AppState& app, const std::string& path, std::uint64_t bytes, bool isFolder)
{
    TrashPrompt& prompt = app.trashPrompt;
    // Starting from a fresh prompt drops the failure text of an earlier request.
    prompt = TrashPrompt{};
    prompt.requested = true;
    prompt.path = path;
    prompt.bytes = bytes;
    prompt.isFolder = isFolder;
    prompt.destination = TrashDestination(path);
}

GuardPlaces TrashGuardPlaces()
{
    return SystemJunkFolders().guard;
}

bool TrashPromptedItem(AppState& app, const GuardPlaces& guard)
{
    TrashPrompt& prompt = app.trashPrompt;
    // The tree belongs to a running scan's worker until it publishes.
    if (app.isScanning.load()) {
        prompt.failure = "A scan is running; wait until it has finished.";
        return false;
    }
    // Judged at the moment of the move, since the item may have changed while the prompt was open.
    const CleanVerdict verdict = JudgeRemovableItem(prompt.path, guard);
    if (verdict != CleanVerdict::Allowed) {
        prompt.failure = Refusal(verdict);
        return false;
    }
    // Asked before the move: afterwards the name is gone.
    const bool hasOtherNames = !prompt.isFolder && FileHasOtherNames(prompt.path);
    const TrashOutcome outcome = MoveToTrash(prompt.path);
    if (!outcome.moved) {
        prompt.failure = outcome.failure;
        return false;
    }
    // Runs only after a successful move, so the results never lose an item that stayed in place.
    UpdateResultsAfterTrash(app, TrashedItem{prompt.path, prompt.bytes, prompt.isFolder, hasOtherNames,
                                             prompt.destination});
    prompt.failure.clear();
    return true;
}
