#include "scan/directory_walk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dir_reader.h"
#include "scan/categories.h"

// How the walk is fast and still exact. Listing a folder and reading the
// status of every entry is nearly all of a scan's cost, and it is the same
// whatever order it is done in. So helper threads list folders ahead of the
// walk: each listed folder queues its own subfolders, newest on top, so the
// helpers go deep first, which is the order the walk will want them in. The
// walk takes each listing when it reaches that folder (or lists it itself
// if no helper has started on it yet) and handles the entries one by one in
// exactly the order of a plain recursive walk. Totals are gathered per
// folder and folded into the parent when the folder is finished, which gives
// the same figures as rolling every file up its whole folder chain.
//
// Paths are for showing only. A folder is reached from the one that listed
// it (ScanFolder, in the platform layer), and only if it is still the folder
// that listing saw, so no path length limit applies and nothing swapped in
// while the walk runs can lead it out of its tree.

namespace {

constexpr std::uint64_t kStatusInterval = 100;

// One more helper than cores: a helper held up inside the kernel would
// otherwise leave a core idle (measured: about a tenth faster).
unsigned SteadyHelpers()
{
    return std::max(2u, std::thread::hardware_concurrency() + 1);
}

// Helpers that join in only while listings wait on the disk. With the page
// cache cold, more reads in flight finish the walk sooner (measured: about
// a tenth); with it warm, more threads only add switching between them.
unsigned DiskHelpers()
{
    return std::min(16u, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

// A listing that waited on the disk: with the cache warm, listing costs a
// few microseconds per entry and about as much again per folder as four
// entries do; read from the disk, it costs several times that.
constexpr std::chrono::microseconds kWarmCostPerEntry{16};
constexpr std::size_t kFolderCostInEntries = 4;
// How many of the latest listings waited, weighted towards the latest:
// from 0 (none) to kDiskScoreFull (all). The disk helpers are in while it
// stands above half.
constexpr int kDiskScoreFull = 1024;
// Listed entries waiting for the walk; helpers pause above this, so that the
// whole tree is never pulled into memory ahead of the walk.
constexpr std::size_t kPrefetchBudget = 200000;

struct PendingListing;

// A listed folder, with a pending listing for each folder the walk will
// enter from it, in listing order.
struct FolderListing {
    DirListing listing;
    std::vector<std::shared_ptr<PendingListing>> subfolders;
};

struct PendingListing {
    enum class State { Queued, Taken, Done };

    explicit PendingListing(ScanFolderRef toList) : folder(std::move(toList)) {}

    ScanFolderRef folder;
    State state = State::Queued;  // guarded by the prefetcher's mutex
    FolderListing result;         // filled by whoever listed it
};

class ListingPrefetcher {
public:
    ListingPrefetcher(const VolumeIdentity& volume, const std::atomic<bool>& stop, const ScanProbe* probe)
        : volume_(volume), stop_(stop), probe_(probe)
    {
        const unsigned steady = SteadyHelpers();
        for (unsigned i = 0; i < steady + DiskHelpers(); ++i) {
            const bool onlyWhileWaiting = i >= steady;
            try {
                helpers_.emplace_back([this, onlyWhileWaiting] { RunHelper(onlyWhileWaiting); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; the walk lists what nobody took
            }
        }
    }

    ~ListingPrefetcher()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        diskWake_.notify_all();
        for (std::thread& helper : helpers_) {
            helper.join();
        }
    }

    ListingPrefetcher(const ListingPrefetcher&) = delete;
    ListingPrefetcher& operator=(const ListingPrefetcher&) = delete;

    // The listing of a folder, waiting for a helper that is reading it, or
    // reading it here if none has started.
    FolderListing Take(PendingListing& pending)
    {
        std::unique_lock lock(mutex_);
        if (pending.state == PendingListing::State::Queued) {
            pending.state = PendingListing::State::Taken;
            lock.unlock();
            return List(std::move(pending.folder));
        }
        if (pending.state != PendingListing::State::Done) {
            awaited_ = &pending;
            done_.wait(lock, [&] { return pending.state == PendingListing::State::Done; });
            awaited_ = nullptr;
        }
        const bool wasOverBudget = waitingEntries_ >= kPrefetchBudget;
        waitingEntries_ -= pending.result.listing.entries.size();
        const bool wakeHelpers = wasOverBudget && waitingEntries_ < kPrefetchBudget && idleHelpers_ > 0;
        FolderListing result = std::move(pending.result);
        lock.unlock();
        if (wakeHelpers) {
            wake_.notify_all();
        }
        return result;
    }

private:
    // Lists one folder and queues its subfolders for the helpers. The
    // folder is let go of once listed: its subfolders hold what they need.
    FolderListing List(ScanFolderRef folder)
    {
        FolderListing result;
        const auto started = std::chrono::steady_clock::now();
        result.listing = ListDirectory(*folder, volume_, stop_);
        NoteListingTime(std::chrono::steady_clock::now() - started, result.listing.entries.size());
        if (probe_ != nullptr && probe_->afterListing) {
            probe_->afterListing(result.listing);
        }
        for (const DirEntry& entry : result.listing.entries) {
            if (entry.kind == EntryKind::Directory && entry.enterable) {
                result.subfolders.push_back(
                    std::make_shared<PendingListing>(SubfolderOf(folder, result.listing.Name(entry), entry)));
            }
        }
        if (result.subfolders.empty()) {
            return result;
        }
        bool wakeHelpers = false;
        {
            std::lock_guard lock(mutex_);
            for (auto it = result.subfolders.rbegin(); it != result.subfolders.rend(); ++it) {
                stack_.push_back(*it);
            }
            wakeHelpers = idleHelpers_ > 0;
        }
        // Waking a thread costs a system call; while every helper is busy,
        // each finds the new work by itself.
        if (wakeHelpers) {
            wake_.notify_all();
        }
        return result;
    }

    // Keeps count of how many recent listings waited on the disk, and lets
    // the disk helpers in or out when most did or most did not. The count
    // is a guide only, so updates racing on it may be lost.
    void NoteListingTime(std::chrono::steady_clock::duration took, std::size_t entries)
    {
        const bool waited = took >= kWarmCostPerEntry * static_cast<std::int64_t>(entries + kFolderCostInEntries);
        int score = diskScore_.load(std::memory_order_relaxed);
        score += waited ? (kDiskScoreFull - score) / 8 : -score / 8;
        diskScore_.store(score, std::memory_order_relaxed);
        const bool diskBound = score > kDiskScoreFull / 2;
        if (diskBound == diskBoundSeen_.load(std::memory_order_relaxed)) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            diskBound_ = diskBound;
            diskBoundSeen_.store(diskBound, std::memory_order_relaxed);
        }
        if (diskBound) {
            diskWake_.notify_all();
        }
    }

    void RunHelper(bool onlyWhileWaiting)
    {
        for (;;) {
            std::shared_ptr<PendingListing> pending;
            {
                std::unique_lock lock(mutex_);
                if (onlyWhileWaiting) {
                    diskWake_.wait(lock, [&] { return closing_ || diskBound_; });
                }
                const auto hasWork = [&] {
                    return closing_ || (!stack_.empty() && waitingEntries_ < kPrefetchBudget);
                };
                if (!hasWork()) {
                    ++idleHelpers_;
                    wake_.wait(lock, hasWork);
                    --idleHelpers_;
                }
                if (closing_) {
                    return;
                }
                pending = std::move(stack_.back());
                stack_.pop_back();
                if (pending->state != PendingListing::State::Queued) {
                    continue;  // the walk got there first
                }
                pending->state = PendingListing::State::Taken;
            }
            FolderListing result = List(std::move(pending->folder));
            bool walkIsWaiting = false;
            {
                std::lock_guard lock(mutex_);
                waitingEntries_ += result.listing.entries.size();
                pending->result = std::move(result);
                pending->state = PendingListing::State::Done;
                walkIsWaiting = awaited_ == pending.get();
            }
            if (walkIsWaiting) {
                done_.notify_one();
            }
        }
    }

    const VolumeIdentity volume_;
    const std::atomic<bool>& stop_;
    const ScanProbe* probe_;
    std::mutex mutex_;
    std::condition_variable wake_;  // helpers: work queued, budget freed, closing
    std::condition_variable diskWake_;  // the disk helpers: listings wait on the disk, closing
    std::condition_variable done_;  // the walk: the listing it waits for is ready
    std::vector<std::shared_ptr<PendingListing>> stack_;
    std::size_t waitingEntries_ = 0;
    std::size_t idleHelpers_ = 0;
    const PendingListing* awaited_ = nullptr;  // what the walk is blocked on, if anything
    bool closing_ = false;
    bool diskBound_ = false;                  // most recent listings waited on the disk
    std::atomic<bool> diskBoundSeen_{false};  // the same, read without the mutex
    std::atomic<int> diskScore_{0};
    std::vector<std::thread> helpers_;
};

// One folder being walked: its listing, how far the walk has come through
// it, and the totals of everything below it counted so far.
// Where the walk met each file whose listing does not tell how many names it
// has: its number, the folder that keeps it and its place there. Meeting the
// number again, the walk leaves that name out and marks the one it counted.
// Open addressing over 16-byte slots, at most three quarters full: 21 to 43
// bytes a file (measured on 1,000,000 files: 32 MiB), against 28 for the
// file's own record; a node-based set would take about 64.
class FirstNames {
public:
    struct Place {
        std::uint32_t folder = 0;  // the walk's own number for the folder
        std::uint32_t file = 0;    // its index in the folder's files
    };

    // The place of the first name of file `id` when it was met before;
    // otherwise `here` is noted as that place.
    std::optional<Place> Meet(std::uint64_t id, Place here)
    {
        if ((used_ + 1) * 4 > slots_.size() * 3) {
            Grow();
        }
        Slot& slot = Find(slots_, id);
        if (slot.id == id) {
            return slot.place;
        }
        slot = Slot{id, here};
        ++used_;
        return std::nullopt;
    }

    std::size_t MemoryBytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        std::uint64_t id = 0;  // 0: free (no file has number 0 here)
        Place place;
    };
    static_assert(sizeof(Slot) == 16);

    // The slot holding `id`, or the free one where it belongs. File numbers
    // come in runs (a record number and its sequence), so they are mixed
    // before they pick a slot.
    static Slot& Find(std::vector<Slot>& slots, std::uint64_t id)
    {
        std::uint64_t mixed = id;
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        mixed ^= mixed >> 31;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(mixed) & mask;; at = (at + 1) & mask) {
            if (slots[at].id == id || slots[at].id == 0) {
                return slots[at];
            }
        }
    }

    void Grow()
    {
        std::vector<Slot> larger(slots_.empty() ? 1024 : slots_.size() * 2);
        for (const Slot& slot : slots_) {
            if (slot.id != 0) {
                Find(larger, slot.id) = slot;
            }
        }
        slots_.swap(larger);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

constexpr std::uint32_t kNoFolderNumber = 0xFFFFFFFF;

struct Frame {
    std::shared_ptr<FolderNode> node;
    std::uint32_t folderNumber = kNoFolderNumber;  // given when a file of it is noted in FirstNames
    DirListing listing;
    std::size_t next = 0;
    std::vector<std::shared_ptr<PendingListing>> subfolders;  // the enterable ones, in listing order
    std::size_t nextSubfolder = 0;
    SubtreeTally tally;
};

class DirectoryWalk {
public:
    DirectoryWalk(const ScanContext& context, const std::string& rootPath)
        : stop_(context.stop), progress_(context.progress), probe_(context.probe), results_(BeginScanResults(rootPath))
    {
    }

    void Run(const std::string& rootPath)
    {
        VolumeIdentity volume;
        ScanFolderRef rootFolder = OpenScanRoot(rootPath, volume);
        if (rootFolder == nullptr) {
            NoteUnreadableRoot(errno);
            return;
        }
        ListingPrefetcher prefetcher(volume, stop_, probe_);
        prefetcher_ = &prefetcher;
        PendingListing root(std::move(rootFolder));
        FolderListing rootListing = prefetcher.Take(root);
        if (rootListing.listing.outcome == ListingOutcome::PermissionDenied ||
            rootListing.listing.outcome == ListingOutcome::OpenFailed) {
            NoteUnreadableRoot(rootListing.listing.outcome == ListingOutcome::PermissionDenied ? EACCES : EIO);
            return;
        }
        Enter(results_.root, std::move(rootListing));
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            if (frame.next == frame.listing.entries.size()) {
                Leave();
                continue;
            }
            const DirEntry& entry = frame.listing.entries[frame.next];
            if (!HandleEntry(frame, entry)) {
                break;
            }
        }
        Finish();
    }

    ScanResults& Results() { return results_; }

private:
    // Nothing below the root can be counted: the scan's result says why.
    void NoteUnreadableRoot(int error)
    {
        progress_.skippedEntries.fetch_add(1);
        results_.rootError = std::error_code(error, std::generic_category()).message();
    }

    // Returns false when a stop request ends the walk before this entry.
    bool HandleEntry(Frame& frame, const DirEntry& entry)
    {
        const std::string_view name = frame.listing.Name(entry);
        const bool probing = probe_ != nullptr && probe_->beforeEntry;
        if (probing) {
            probe_->beforeEntry(JoinPath(frame.node->path, name, kPathSeparator));
        }
        if (stop_) {
            return false;
        }
        // While the count stands at a multiple of the interval (0 included),
        // every entry, folder or file, shows its path.
        if (progress_.filesScanned.load() % kStatusInterval == 0) {
            progress_.SetStatus(JoinPath(frame.node->path, name, kPathSeparator));
        }
        ++frame.next;
        switch (entry.kind) {
        case EntryKind::Directory:
            AddFolder(frame, entry, name);
            break;
        case EntryKind::RegularFile:
            AddFile(frame, entry, name);
            break;
        case EntryKind::Unreadable:
            progress_.skippedEntries.fetch_add(1);
            break;
        case EntryKind::Other:
        case EntryKind::Vanished:
            break;
        }
        return true;
    }

    void AddFolder(Frame& frame, const DirEntry& entry, std::string_view name)
    {
        auto node = std::make_shared<FolderNode>();
        node->name = name;
        node->path = JoinPath(frame.node->path, name, kPathSeparator);
        node->parent = frame.node.get();
        node->isLink = entry.isLink;
        frame.node->children.push_back(node);
        if (!entry.enterable) {
            return;  // a link to a folder, or another file system: a node with nothing in it
        }
        // Folders come before their contents: the walk goes in at once.
        FolderListing listing = prefetcher_->Take(*frame.subfolders[frame.nextSubfolder++]);
        Enter(std::move(node), std::move(listing));
    }

    void AddFile(Frame& frame, const DirEntry& entry, std::string_view name)
    {
        // The walk stays on one file system, so the file's number alone
        // tells its names apart from other files.
        if (entry.hasOtherNames && !namedFiles_.insert(entry.fileId).second) {
            progress_.repeatedNamesLeftOut.fetch_add(1);
            return;
        }
        if (entry.namesUntold && IsRepeatedName(frame, entry.fileId)) {
            progress_.repeatedNamesLeftOut.fetch_add(1);
            return;
        }
        const std::uint32_t extension = extensions_.Id(LowerAscii(WalkExtension(name)));
        const FileRecord file = MakeFileRecord(entry.size, entry.diskSize, extensions_.Category(extension),
                                               entry.modified, FlagsOf(entry));
        CountFile(progress_, results_, file, [&] { return JoinPath(frame.node->path, name, kPathSeparator); });
        frame.tally.AddFile(file, extension, fileIndex_++);
        frame.node->KeepFile(name, file);
    }

    // Whether file `id` was counted under another name already; if so, the
    // record it was counted by is marked as having several names. Folders
    // stay where they are while the walk runs (their nodes are shared-owned
    // and never moved), so a folder's number leads back to it.
    bool IsRepeatedName(Frame& frame, std::uint64_t id)
    {
        if (frame.folderNumber == kNoFolderNumber) {
            frame.folderNumber = static_cast<std::uint32_t>(foldersWithNamedFiles_.size());
            foldersWithNamedFiles_.push_back(frame.node.get());
        }
        const FirstNames::Place here{frame.folderNumber, static_cast<std::uint32_t>(frame.node->files.size())};
        const std::optional<FirstNames::Place> first = firstNames_.Meet(id, here);
        if (!first) {
            return false;
        }
        FileRecord& counted = foldersWithNamedFiles_[first->folder]->files[first->file];
        counted.flags = static_cast<std::uint8_t>(counted.flags | file_flags::kSeveralNames);
        return true;
    }

    static std::uint8_t FlagsOf(const DirEntry& entry)
    {
        return static_cast<std::uint8_t>((entry.sparse ? file_flags::kSparse : 0) |
                                         (entry.hasOtherNames ? file_flags::kSeveralNames : 0));
    }

    void Enter(std::shared_ptr<FolderNode> node, FolderListing listed)
    {
        Frame frame;
        frame.node = std::move(node);
        frame.listing = std::move(listed.listing);
        frame.subfolders = std::move(listed.subfolders);
        frame.node->modified = frame.listing.modified;
        ReserveRoom(*frame.node, frame.listing);
        if (frame.listing.outcome == ListingOutcome::PermissionDenied ||
            frame.listing.outcome == ListingOutcome::OpenFailed || frame.listing.outcome == ListingOutcome::ReadFailed ||
            frame.listing.outcome == ListingOutcome::Replaced) {
            progress_.skippedEntries.fetch_add(1);
        }
        frames_.push_back(std::move(frame));
    }

    // Room for every subfolder and every file at once, exactly: grown by
    // doubling, a million files' records and names would take up to twice
    // their room.
    static void ReserveRoom(FolderNode& node, const DirListing& listing)
    {
        std::size_t folders = 0;
        std::size_t files = 0;
        std::size_t nameBytes = 0;
        for (const DirEntry& entry : listing.entries) {
            folders += entry.kind == EntryKind::Directory ? 1 : 0;
            if (entry.kind == EntryKind::RegularFile) {
                files += 1;
                nameBytes += entry.nameLength;
            }
        }
        node.children.reserve(folders);
        node.files.reserve(files);
        node.fileNames.reserve(nameBytes);
    }

    // The folder is done: its totals are final, and they count in its parent.
    void Leave()
    {
        Frame& frame = frames_.back();
        frame.tally.WriteTo(*frame.node, extensions_);
        if (frames_.size() > 1) {
            frames_[frames_.size() - 2].tally.Merge(frame.tally);
        }
        frames_.pop_back();
    }

    // After a stop, the folders still open keep what was counted in them.
    void Finish()
    {
        while (!frames_.empty()) {
            Leave();
        }
    }

    const std::atomic<bool>& stop_;
    ScanProgress& progress_;
    const ScanProbe* probe_;
    ScanResults results_;
    ListingPrefetcher* prefetcher_ = nullptr;
    std::deque<Frame> frames_;  // a deque: entering a folder must not move the frames above
    std::uint64_t fileIndex_ = 0;
    ExtensionTable extensions_;
    std::unordered_set<std::uint64_t> namedFiles_;  // files with several names, counted once
    FirstNames firstNames_;                          // files whose listing does not tell their names
    std::vector<FolderNode*> foldersWithNamedFiles_;  // by the number FirstNames keeps
};

} // namespace

std::string_view WalkExtension(std::string_view fileName)
{
    if (fileName == "." || fileName == "..") {
        return {};
    }
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return fileName.substr(dot);
}

unsigned WalkListingThreads()
{
    return 1 + SteadyHelpers() + DiskHelpers();
}

ScanOutcome ScanDirectory(const std::string& rootPath, const ScanContext& context)
{
    context.progress.usedMftScan = false;
    DirectoryWalk walk(context, rootPath);
    walk.Run(rootPath);
    return ScanOutcome::Counted(std::move(walk.Results()), "Scan complete!");
}

Scanner DirectoryWalkScanner(std::string rootPath)
{
    return [rootPath = std::move(rootPath)](const ScanContext& context) { return ScanDirectory(rootPath, context); };
}

ScanResults WalkFolder(const std::string& folderPath)
{
    // Figures of its own, never stopped: the scan's counters and status
    // line belong to the whole scan, not to one folder walked again.
    const std::atomic<bool> neverStopped{false};
    ScanProgress progress;
    DirectoryWalk walk(ScanContext{neverStopped, progress, nullptr}, folderPath);
    for (auto& [key, stats] : walk.Results().categories) {
        stats.totalBytes = 0;
        stats.diskBytes = 0;
        stats.fileCount = 0;
    }
    walk.Run(folderPath);
    return std::move(walk.Results());
}
