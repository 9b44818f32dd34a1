/*
 * Keeps a list of folders with sizes and ticks, and measures or empties them either on the calling
 * thread or on a single worker. The Start functions copy the chosen locations into targets and
 * hand them to StartWalk. The worker posts one tally per target it walks, and SettleCleanupWork,
 * called repeatedly by the interface, passes each to ApplyMeasurement or ApplyEmptying by its
 * index. The activity stays set until SettleCleanupWork has seen the worker end, and while it is
 * set the Start functions refuse.
 */
#include "tools/junk_cleaner.h"

#include <algorithm>

namespace {

// A location that may not be emptied shows nothing to free and no tick.
void Refuse(CleanupState& state, std::size_t i, CleanVerdict verdict)
{
    // The index is not checked here: both callers have already tested it against LocationCount.
    JunkLocation& location = state.junkLocations[i];
    location.verdict = verdict;
    location.size = 0;
    state.junkSelected[i] = 0;
}

// The shorter of the two lists, so an index below it is valid in both: five locations with three
// ticks give 3.
std::size_t LocationCount(const CleanupState& state)
{
    return std::min(state.junkLocations.size(), state.junkSelected.size());
}

// What the worker walks: copies, so the interface may change its own state
// while the walk runs.
struct WalkTarget {
    std::size_t index = 0;
    std::string path;
    CleanRules rules;
};

// Tally and marker change under one lock, so the interface never finds a result delivered while
// its location still reads as being walked.
void Post(CleanupWork& work, std::size_t index, const CleanTally& tally)
{
    std::lock_guard lock(work.mutex);
    work.arrived.emplace_back(index, tally);
    work.current = CleanupWork::kNone;
}

// The worker's whole job: each target in turn, until asked to stop.
void WalkTargets(CleanupWork& work, bool removing, const std::vector<WalkTarget>& targets, const GuardPlaces& guard)
{
    for (const WalkTarget& target : targets) {
        if (work.progress.cancel.load()) {
            return;
        }
        {
            // The lock is dropped before the walk begins, so the interface can read the current
            // location during a long one.
            std::lock_guard lock(work.mutex);
            work.current = target.index;
        }
        // Both walks also get the shared progress, which carries the stop request into a folder. A
        // walk stopped that way still posts its tally, and the next turn of the loop ends the job.
        const CleanTally tally = removing ? EmptyCleanFolder(target.path, target.rules, guard, &work.progress)
                                          : MeasureCleanFolder(target.path, target.rules, guard, &work.progress);
        Post(work, target.index, tally);
    }
}

// Callers make sure the activity is idle first, because the counters and lists reset here belong
// to the previous walk.
bool StartWalk(CleanupState& state, CleanupActivity activity, std::vector<WalkTarget> targets)
{
    CleanupWork& work = *state.work;
    work.progress.entriesRemoved = 0;
    work.progress.bytesFreed = 0;
    // Has to be cleared before the worker starts: a stop request left from the last walk would end
    // the new one before its first target.
    work.progress.cancel = false;
    {
        std::lock_guard lock(work.mutex);
        work.arrived.clear();
        work.current = CleanupWork::kNone;
    }
    work.walkedPaths.clear();
    const bool removing = activity == CleanupActivity::Emptying;
    std::string error;
    // The job refers to the heap-held CleanupWork but owns its targets and guard, so it reads
    // nothing of CleanupState itself.
    const bool started = work.worker.Start(
        [&work, removing, targets = std::move(targets), guard = state.guard] {
            WalkTargets(work, removing, targets, guard);
        },
        error);
    // The activity has not been set yet, so a failed start leaves the state idle.
    if (!started) {
        state.notice = (removing ? "Could not start emptying: " : "Could not start measuring: ") + error;
        return false;
    }
    state.notice.clear();
    work.activity = activity;
    return true;
}

} // namespace

// The request must come before the join; the other way round, closing would wait for the whole
// remaining walk.
CleanupWork::~CleanupWork()
{
    progress.cancel = true;
    worker.Join();
}

// Tallies find their location by its place in this list, so it must not be rebuilt while a walk
// runs.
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

void ApplyMeasurement(CleanupState& state, std::size_t i, const CleanTally& tally)
{
    // A cancelled tally changes nothing, so an unmeasured location stays unmeasured and the next
    // StartMeasuring picks it up.
    if (i >= LocationCount(state) || tally.cancelled) {
        return;  // stopped part way: no figure to show
    }
    JunkLocation& location = state.junkLocations[i];
    location.verdict = tally.verdict;
    location.hold = tally.hold;
    const bool forAdministrator = tally.hold == CleanHold::NeedsAdministrator;
    // Shown so the user knows what an administrator could free; never
    // ticked, so never counted in what this user can free.
    location.size = forAdministrator ? tally.bytes + tally.keptRefusedBytes : tally.bytes;
    // Set for refused locations too, so that they are not walked again until measuring is asked
    // for anew.
    location.measured = true;
    // Tested before IsTickable, which is also false for this hold: Refuse would wipe the size just
    // computed.
    if (forAdministrator) {
        state.junkSelected[i] = 0;
    } else if (!IsTickable(location)) {
        Refuse(state, i, tally.verdict);
    }
}

void MeasureJunkLocations(CleanupState& state)
{
    for (std::size_t i = 0; i < LocationCount(state); ++i) {
        const JunkLocation& location = state.junkLocations[i];
        if (!location.measured) {
            ApplyMeasurement(state, i, MeasureCleanFolder(location.path, location.rules, state.guard));
        }
    }
    state.junkMeasured = true;
}

// Takes the outcomes in a fixed order: unreadable, refused, held, then really walked. Only the
// last records freed and kept figures and sets emptied.
void ApplyEmptying(CleanupState& state, std::size_t i, const CleanTally& tally)
{
    if (i >= LocationCount(state)) {
        return;
    }
    JunkLocation& location = state.junkLocations[i];
    // Judged again by the walk: the folder may have been replaced since it
    // was measured.
    location.verdict = tally.verdict;
    location.hold = tally.hold;
    if (tally.verdict == CleanVerdict::Unreadable) {
        return;  // cannot be listed: keeps its size and its tick
    }
    if (tally.verdict != CleanVerdict::Allowed) {
        Refuse(state, i, tally.verdict);
        return;
    }
    if (tally.hold != CleanHold::None) {
        state.junkSelected[i] = 0;  // nothing was touched; the size stands
        return;
    }
    location.keptRefusedBytes = tally.keptRefusedBytes;
    location.keptRefusedEntries = tally.keptRefusedEntries;
    location.keptElsewhereBytes = tally.keptElsewhereBytes;
    location.keptElsewhereEntries = tally.keptElsewhereEntries;
    location.emptied = true;
    location.freedBytes = tally.bytes;
    location.emptyingStopped = tally.cancelled;
    // The tick stays, but SelectedBytes leaves the location out until it is measured again.
    if (tally.cancelled) {
        // Part of it is gone: the old figure no longer holds, and only a
        // new walk can tell what is left.
        location.measured = false;
        state.junkMeasured = false;
        return;
    }
    // With 300 bytes refused here and 200 on another file system, the size becomes 300. A walk
    // that did not complete keeps the old size and the tick.
    if (tally.complete) {
        // What stays on this file system could be freed by a later try;
        // what lies on another one is never counted.
        location.size = tally.keptRefusedBytes;
        state.junkSelected[i] = 0;
    }
}

// ApplyEmptying may clear the tick at i but no other, so the loop can change the list it is
// reading.
void EmptySelectedLocations(CleanupState& state)
{
    for (std::size_t i = 0; i < LocationCount(state); ++i) {
        if (state.junkSelected[i] != 0) {
            const JunkLocation& location = state.junkLocations[i];
            ApplyEmptying(state, i, EmptyCleanFolder(location.path, location.rules, state.guard));
        }
    }
}

bool StartMeasuring(CleanupState& state)
{
    if (CurrentActivity(state) != CleanupActivity::Idle) {
        return false;
    }
    std::vector<WalkTarget> targets;
    for (std::size_t i = 0; i < LocationCount(state); ++i) {
        const JunkLocation& location = state.junkLocations[i];
        if (!location.measured) {
            // The index travels with the target because measured locations are skipped: if only 0
            // and 2 are unmeasured, the second tally must still land on 2.
            targets.push_back({i, location.path, location.rules});
        }
    }
    // Marked before the walk ends, so a failed start is not tried again in
    // every frame; "Measure again" tries again.
    state.junkMeasured = true;
    // With nothing left to measure this succeeds without a thread, and the activity stays idle.
    return targets.empty() || StartWalk(state, CleanupActivity::Measuring, std::move(targets));
}

bool StartMeasuringAgain(CleanupState& state)
{
    // Tested before the loop as well as in StartMeasuring, so a refused call does not discard the
    // measured marks.
    if (CurrentActivity(state) != CleanupActivity::Idle) {
        return false;
    }
    for (JunkLocation& location : state.junkLocations) {
        location.measured = false;
    }
    return StartMeasuring(state);
}

bool StartEmptying(CleanupState& state)
{
    if (CurrentActivity(state) != CleanupActivity::Idle) {
        return false;
    }
    std::vector<WalkTarget> targets;
    for (JunkLocation& location : state.junkLocations) {
        location.emptied = false;  // the results shown are this emptying's
    }
    for (std::size_t i = 0; i < LocationCount(state); ++i) {
        if (state.junkSelected[i] != 0) {
            const JunkLocation& location = state.junkLocations[i];
            targets.push_back({i, location.path, location.rules});
        }
    }
    // Runs even with nothing ticked: the worker ends at once and SettleCleanupWork still reports
    // an ended emptying, with no paths.
    return StartWalk(state, CleanupActivity::Emptying, std::move(targets));
}

void CancelEmptying(CleanupState& state)
{
    if (CurrentActivity(state) == CleanupActivity::Emptying) {
        state.work->progress.cancel = true;
    }
}

// Without a walk the request has no effect, as StartWalk clears it before the next one.
void CancelCleanupWork(CleanupState& state)
{
    state.work->progress.cancel = true;
}

// Needs no lock, since the worker never touches the activity. It can still read busy after the
// worker has ended, until SettleCleanupWork runs.
CleanupActivity CurrentActivity(const CleanupState& state)
{
    return state.work->activity;
}

EmptyingProgress ReadEmptyingProgress(const CleanupState& state)
{
    const CleanupWork& work = *state.work;
    EmptyingProgress progress;
    // Each counter is loaded on its own, so the two may come from slightly different moments of
    // the walk.
    progress.entriesRemoved = work.progress.entriesRemoved.load();
    progress.bytesFreed = work.progress.bytesFreed.load();
    progress.stopping = work.progress.cancel.load();
    std::size_t current = CleanupWork::kNone;
    {
        std::lock_guard lock(state.work->mutex);
        current = work.current;
    }
    // kNone is the largest index, so it fails this test and the label stays empty between two
    // locations.
    if (current < state.junkLocations.size()) {
        progress.location = state.junkLocations[current].label;
    }
    return progress;
}

SettledWork SettleCleanupWork(CleanupState& state)
{
    SettledWork settled;
    CleanupWork& work = *state.work;
    if (work.activity == CleanupActivity::Idle) {
        return settled;
    }
    // Read before the tallies: a walk seen ended has posted all of them.
    const bool ended = !work.worker.Busy();
    std::vector<std::pair<std::size_t, CleanTally>> arrived;
    {
        std::lock_guard lock(work.mutex);
        // Swapped out under the lock and applied after it, so the worker can post again without
        // waiting for the figures to be taken in.
        arrived.swap(work.arrived);
    }
    const bool emptying = work.activity == CleanupActivity::Emptying;
    for (const auto& [index, tally] : arrived) {
        if (emptying) {
            ApplyEmptying(state, index, tally);
            if (index < state.junkLocations.size()) {
                // Recorded for every tally, including a refused, held or stopped one. The list
                // grows over several calls and is handed out once, at the end.
                work.walkedPaths.push_back(state.junkLocations[index].path);
            }
        } else {
            ApplyMeasurement(state, index, tally);
        }
    }
    if (!ended) {
        return settled;
    }
    work.worker.Join();
    work.activity = CleanupActivity::Idle;
    if (emptying) {
        settled.emptyingEnded = true;
        // Also true when the request came after the last target was done. It is read here because
        // the next StartWalk resets it.
        state.emptyingCancelled = work.progress.cancel.load();
        settled.emptiedPaths = std::move(work.walkedPaths);
        work.walkedPaths.clear();
    }
    return settled;
}

// The activity stays set even when this gives true; SettleCleanupWork must follow to apply the
// tallies and return to idle.
bool WaitForCleanupWork(CleanupState& state, std::chrono::steady_clock::time_point deadline)
{
    return state.work->worker.WaitUntilIdle(deadline);
}

// An unreadable location stays tickable, as does one with any hold other than the administrator's,
// so emptying can be tried again.
bool IsTickable(const JunkLocation& location)
{
    return (location.verdict == CleanVerdict::Allowed || location.verdict == CleanVerdict::Unreadable) &&
           location.hold != CleanHold::NeedsAdministrator;
}

std::uint64_t SelectedBytes(const CleanupState& state)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < LocationCount(state); ++i) {
        // A ticked location of 300 bytes that is measured and one of 200 awaiting a new
        // measurement give 300.
        if (state.junkSelected[i] != 0 && state.junkLocations[i].measured) {
            total += state.junkLocations[i].size;
        }
    }
    return total;
}
