/*
 * Judges an item before the user is asked about moving it, then carries the move out on demand.
 * The RequestTrash overloads all end in the one taking TrashSizes and a guard, which fills a fresh
 * prompt in the current view with the plan and any refusal. TrashPromptedItem works from that
 * stored plan, so a request has to come first. The results are updated only after the move itself
 * has succeeded.
 */
#include "views/trash_action.h"

#include "platform/junk_locations.h"
#include "platform/trash.h"
#include "scan/results_refresh.h"

namespace {

const char* Refusal(CleanVerdict verdict)
{
    switch (verdict) {
    case CleanVerdict::Missing: return "It is no longer there.";
    case CleanVerdict::Unreadable: return "It cannot be opened.";
    // These two leave the switch for the general text below it.
    case CleanVerdict::Protected:
    case CleanVerdict::OutsideHome: break;
    case CleanVerdict::Allowed: return "";
    }
    return "It is a protected folder, a drive root, or holds one.";
}

} // namespace

void RequestTrash(AppState& app, const std::string& path, std::uint64_t bytes, bool isFolder)
{
    RequestTrash(app, path, TrashSizes{bytes, bytes}, isFolder, TrashGuardPlaces());
}

void RequestTrash(AppState& app, const std::string& path, std::uint64_t bytes, bool isFolder,
                  const GuardPlaces& guard)
{
    RequestTrash(app, path, TrashSizes{bytes, bytes}, isFolder, guard);
}

void RequestTrash(AppState& app, const std::string& path, TrashSizes sizes, bool isFolder)
{
    RequestTrash(app, path, sizes, isFolder, TrashGuardPlaces());
}

void RequestTrash(AppState& app, const std::string& path, TrashSizes sizes, bool isFolder, const GuardPlaces& guard)
{
    TrashPrompt& prompt = CurrentView(app).trashPrompt;
    // Drops the plan and failure of an earlier request, so it has to come before the fields are
    // filled.
    prompt = TrashPrompt{};
    prompt.requested = true;
    prompt.path = path;
    prompt.bytes = sizes.bytes;
    prompt.diskBytes = sizes.diskBytes;
    prompt.isFolder = isFolder;
    // Only items of the published tree are offered, reached from its root.
    const ScanResults* published = app.session.Results();
    const bool hasTree = published != nullptr && published->root;
    prompt.plan = PlanTrash(hasTree ? published->root->path : std::string(), path, guard);
    prompt.destination = prompt.plan.destination.empty() ? TrashPlaceName() : prompt.plan.destination;
    // The verdict's text goes before the plan's own refusal, which counts only for an allowed
    // item; an empty result lets TrashPromptedItem go on to the move.
    prompt.refusal = prompt.plan.verdict != CleanVerdict::Allowed ? Refusal(prompt.plan.verdict) : prompt.plan.refusal;
}

GuardPlaces TrashGuardPlaces()
{
    return SystemJunkFolders().guard;
}

bool TrashPromptedItem(AppState& app, const GuardPlaces& guard)
{
    TrashPrompt& prompt = CurrentView(app).trashPrompt;
    // The tree belongs to a running scan's worker until it publishes.
    if (app.session.IsScanning()) {
        prompt.failure = "A scan is running; wait until it has finished.";
        return false;
    }
    if (!prompt.refusal.empty()) {
        prompt.failure = prompt.refusal;
        return false;
    }
    const TrashOutcome outcome = MoveToTrash(prompt.plan, guard);
    if (!outcome.moved) {
        prompt.failure = outcome.verdict != CleanVerdict::Allowed ? Refusal(outcome.verdict) : outcome.failure;
        return false;
    }
    // Reads the path and size from the prompt, so the prompt must not be reset before this has
    // run.
    UpdateResultsAfterTrash(app, TrashedItem{prompt.path, prompt.bytes, prompt.isFolder, prompt.plan.hasOtherNames,
                                             prompt.plan.destinationFolder, prompt.plan.destinationInsideRoot});
    prompt.failure.clear();
    return true;
}
