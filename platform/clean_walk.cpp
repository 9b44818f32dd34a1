// The cleaner's one walk, the same on every system: measuring and emptying
// share it, so they agree on what is inside. Links are never entered,
// nothing on another file system is entered, and a folder is entered only
// if it is still the folder that was listed. Each system's part is in
// folder_clean_*.cpp, behind platform/clean_walk.h.

#include <algorithm>
#include <utility>

#include "platform/clean_walk.h"

using namespace clean_walk;

namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Removing a name frees the file's space only when it is the last one, and
// then what it takes on the disk: whole blocks for a small file, nothing for
// a hole. Its length stands in where the system does not say.
std::uint64_t FreedBytes(const EntryStatus& status)
{
    if (status.kind != EntryKind::File || status.links > 1) {
        return 0;
    }
    return status.diskSizeKnown ? status.diskSize : status.size;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? folder : folder + "/") + name;
}

class FolderWalk {
public:
    FolderWalk(bool removing, const CleanRules& rules, CleanTally& tally, const SilentMounts& silent,
               std::string path, CleanProgress* progress)
        : removing_(removing), rules_(rules), tally_(tally), silent_(silent), path_(std::move(path)),
          progress_(progress)
    {
    }

    // Gives true when everything inside `folder` is gone.
    bool Walk(const Handle& folder, const EntryStatus& placement, bool top)
    {
        std::vector<ListedEntry> entries;
        const bool listed = ListFolder(folder, entries);
        if (top) {
            // What belongs to another program stays, and so does the lock file.
            std::erase_if(entries, [&](const ListedEntry& entry) {
                return Contains(rules_.keptEntries, entry.name) || rules_.lockFile == entry.name;
            });
            tally_.complete = listed;
        }
        const RemovalRights removal = removing_ ? RemovalRights{} : RemovalIn(folder);
        bool allGone = listed;
        for (const ListedEntry& entry : entries) {
            if (Cancelled()) {
                return false;
            }
            allGone = Visit(folder, entry, placement, top, removal) && allGone;
        }
        return allGone;
    }

private:
    // Read between two entries: once seen, nothing more is removed.
    bool Cancelled()
    {
        if (progress_ != nullptr && progress_->cancel.load(std::memory_order_relaxed)) {
            tally_.cancelled = true;
        }
        return tally_.cancelled;
    }

    // Paths are kept only while there is a silent mount to recognise.
    bool Tracking() const { return !silent_.points.empty(); }

    bool IsSilentMount(const std::string& name) const
    {
        return Tracking() && Contains(silent_.points, JoinPath(path_, name));
    }

    // Gives true when the entry is gone.
    bool Visit(const Handle& folder, const ListedEntry& entry, const EntryStatus& placement, bool top,
               const RemovalRights& removal)
    {
        if (IsSilentMount(entry.name)) {
            if (removing_) {
                ++tally_.keptElsewhereEntries;  // its size cannot be asked
            }
            return false;
        }
        EntryStatus status;
        switch (StatusOf(folder, entry, status)) {
        case Outcome::Done:
            break;
        case Outcome::Gone:
            return true;
        case Outcome::Refused:
            Refused(0);
            return false;
        }
        const bool isFolder = status.kind == EntryKind::Folder;
        const std::uint64_t bytes = FreedBytes(status);
        if (!SameFileSystem(placement, status)) {
            if (removing_) {
                ++tally_.keptElsewhereEntries;
                tally_.keptElsewhereBytes += isFolder ? MeasureElsewhere(folder, entry.name, status) : bytes;
            }
            return false;
        }
        if (isFolder) {
            Handle child;
            const bool emptied = WalkInto(folder, entry.name, status, placement, child);
            if (!removing_ || !emptied || (top && Contains(rules_.keptFolders, entry.name)) || Cancelled()) {
                return false;
            }
            return Removed(RemoveFolder(folder, entry.name, std::move(child)), 0);
        }
        if (!removing_) {
            (removal.Allows(status) ? tally_.bytes : tally_.keptRefusedBytes) += bytes;
            return false;
        }
        return Removed(RemoveEntry(folder, entry.name, status), bytes);
    }

    // Gives true when everything inside the folder is gone; `child` stays
    // open on it so that it can be removed as the folder that was emptied.
    bool WalkInto(const Handle& folder, const std::string& name, const EntryStatus& status,
                  const EntryStatus& placement, Handle& child)
    {
        // Each level holds a descriptor or handle and a stack frame: a folder
        // deeper than any real cache is kept rather than risk either running
        // out.
        if (depth_ >= kMaxDepth) {
            Refused(0);
            return false;
        }
        RunCleanProbe(name);
        switch (OpenChildFolder(folder, name, status, removing_, child)) {
        case Outcome::Done:
            break;
        case Outcome::Gone:
            return true;
        case Outcome::Refused:
            // Unreadable, or something else stands there now (a link put in
            // the folder's place is left for the next emptying).
            Refused(0);
            return false;
        }
        const std::size_t pathLength = path_.size();
        if (Tracking()) {
            path_ = JoinPath(path_, name);
        }
        ++depth_;
        const bool emptied = Walk(child, placement, false);
        --depth_;
        path_.resize(pathLength);
        return emptied;
    }

    bool Removed(Outcome outcome, std::uint64_t bytes)
    {
        switch (outcome) {
        case Outcome::Done:
            tally_.bytes += bytes;
            if (progress_ != nullptr) {
                progress_->bytesFreed.fetch_add(bytes, std::memory_order_relaxed);
                progress_->entriesRemoved.fetch_add(1, std::memory_order_relaxed);
            }
            return true;
        case Outcome::Gone:
            return true;
        case Outcome::Refused:
            break;
        }
        Refused(bytes);
        return false;
    }

    void Refused(std::uint64_t bytes)
    {
        if (removing_) {
            ++tally_.keptRefusedEntries;
            tally_.keptRefusedBytes += bytes;
        }
    }

    // What lies behind a mount point, for the figure of what was kept; it is
    // read, never changed, and its own mounts are not entered either.
    std::uint64_t MeasureElsewhere(const Handle& folder, const std::string& name, const EntryStatus& status)
    {
        Handle child;
        if (OpenChildFolder(folder, name, status, false, child) != Outcome::Done) {
            return 0;
        }
        const CleanRules none;
        CleanTally tally;
        const std::string path = Tracking() ? JoinPath(path_, name) : std::string();
        FolderWalk(false, none, tally, silent_, path, progress_).Walk(child, status, false);
        if (tally.cancelled) {
            tally_.cancelled = true;
        }
        return tally.bytes + tally.keptRefusedBytes;
    }

    static constexpr int kMaxDepth = 1000;

    bool removing_;
    const CleanRules& rules_;
    CleanTally& tally_;
    const SilentMounts& silent_;
    std::string path_;  // of the folder being walked, while Tracking()
    CleanProgress* progress_;
    int depth_ = 0;
};

} // namespace

CleanTally WalkCleanFolder(bool removing, const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                           CleanProgress* progress)
{
    CleanTally tally;
    const OpenedLocation location = OpenAndJudge(path, rules, guard);
    tally.verdict = location.verdict;
    tally.hold = location.hold;
    if (tally.verdict != CleanVerdict::Allowed || (removing && tally.hold != CleanHold::None)) {
        return tally;
    }
    EntryStatus status;
    if (!StatusOfOpen(location.folder, status)) {
        tally.verdict = CleanVerdict::Unreadable;
        return tally;
    }
    Handle lock;
    if (removing && !rules.lockFile.empty()) {
        lock = HoldLockFile(location.folder, rules.lockFile, tally.hold, tally.verdict);
        if (!lock.IsOpen()) {
            return tally;
        }
    }
    const SilentMounts silent = SilentMountsBelow(location.folder);
    FolderWalk(removing, rules, tally, silent, silent.top, progress).Walk(location.folder, status, true);
    // Only an administrator could free anything there (root's crash reports
    // in a folder everyone may write but nobody may clear for another). A
    // measuring cut short tells nothing of the kind.
    if (!removing && !tally.cancelled && tally.bytes == 0 && tally.keptRefusedBytes > 0) {
        tally.hold = CleanHold::NeedsAdministrator;
    }
    if (tally.cancelled) {
        tally.complete = false;
    }
    return tally;
}
