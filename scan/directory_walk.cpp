#include "scan/directory_walk.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dir_reader.h"
#include "scan/categories.h"

// How the walk is fast and still exact. Listing a folder and reading the
// status of every entry is nearly all of a scan's cost, and it is the same
// whatever order it is done in. So helper threads list folders ahead of the
// walk, deepest-next first, which is the order the walk will want them in;
// the walk itself takes each listing when it reaches that folder (or lists
// it itself if no helper has started on it yet) and handles the entries one
// by one in exactly the order of a plain recursive walk. Totals are gathered
// per folder and folded into the parent when the folder is finished, which
// gives the same figures as rolling every file up its whole folder chain.

namespace {

constexpr std::uint64_t kStatusInterval = 100;
// Listed entries waiting for the walk; helpers pause above this, so that a
// wide folder cannot pull the whole tree into memory ahead of the walk.
constexpr std::size_t kPrefetchBudget = 200000;

struct PendingListing {
    enum class State { Queued, Taken, Done };

    explicit PendingListing(std::string folderPath) : path(std::move(folderPath)) {}

    std::string path;
    State state = State::Queued;  // guarded by the prefetcher's mutex
    DirListing listing;
};

class ListingPrefetcher {
public:
    ListingPrefetcher(const VolumeIdentity& volume, const std::atomic<bool>& stop) : volume_(volume), stop_(stop)
    {
        const unsigned helpers = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < helpers; ++i) {
            try {
                helpers_.emplace_back([this] { RunHelper(); });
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
        for (std::thread& helper : helpers_) {
            helper.join();
        }
    }

    ListingPrefetcher(const ListingPrefetcher&) = delete;
    ListingPrefetcher& operator=(const ListingPrefetcher&) = delete;

    // Queues folders the walk will enter, in walk order: the first is listed first.
    void Queue(const std::vector<std::shared_ptr<PendingListing>>& folders)
    {
        if (folders.empty()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
                stack_.push_back(*it);
            }
        }
        wake_.notify_all();
    }

    // The listing of a queued folder, waiting for a helper that is reading
    // it, or reading it here if none has started.
    DirListing Take(PendingListing& pending)
    {
        std::unique_lock lock(mutex_);
        if (pending.state == PendingListing::State::Queued) {
            pending.state = PendingListing::State::Taken;
            lock.unlock();
            return ListDirectory(pending.path, volume_, stop_);
        }
        done_.wait(lock, [&] { return pending.state == PendingListing::State::Done; });
        waitingEntries_ -= pending.listing.entries.size();
        lock.unlock();
        wake_.notify_all();
        return std::move(pending.listing);
    }

private:
    void RunHelper()
    {
        for (;;) {
            std::shared_ptr<PendingListing> pending;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closing_ || (!stack_.empty() && waitingEntries_ < kPrefetchBudget); });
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
            DirListing listing = ListDirectory(pending->path, volume_, stop_);
            {
                std::lock_guard lock(mutex_);
                waitingEntries_ += listing.entries.size();
                pending->listing = std::move(listing);
                pending->state = PendingListing::State::Done;
            }
            done_.notify_all();
        }
    }

    const VolumeIdentity volume_;
    const std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable wake_;  // helpers: work queued, budget freed, closing
    std::condition_variable done_;  // the walk: a listing is ready
    std::vector<std::shared_ptr<PendingListing>> stack_;
    std::size_t waitingEntries_ = 0;
    bool closing_ = false;
    std::vector<std::thread> helpers_;
};

std::string JoinPath(const std::string& folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != kPathSeparator) {
        path.push_back(kPathSeparator);
    }
    path.append(name);
    return path;
}

// One folder being walked: its listing, how far the walk has come through
// it, and the totals of everything below it counted so far.
struct Frame {
    std::shared_ptr<FolderNode> node;
    DirListing listing;
    std::size_t next = 0;
    std::vector<std::shared_ptr<PendingListing>> subfolders;  // enterable ones, in listing order
    std::size_t nextSubfolder = 0;
    SubtreeTally tally;
};

class DirectoryWalk {
public:
    DirectoryWalk(AppState& app, const std::string& rootPath, const ScanProbe* probe)
        : app_(app), probe_(probe), results_(BeginScanResults(app, rootPath))
    {
    }

    void Run(const std::string& rootPath)
    {
        VolumeIdentity volume;
        if (!IdentifyRootVolume(rootPath, volume)) {
            app_.skippedEntries.fetch_add(1);
            return;
        }
        ListingPrefetcher prefetcher(volume, app_.stopRequested);
        prefetcher_ = &prefetcher;
        PendingListing root(rootPath);
        Enter(results_.root, prefetcher.Take(root));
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
    // Returns false when a stop request ends the walk before this entry.
    bool HandleEntry(Frame& frame, const DirEntry& entry)
    {
        const std::string_view name = frame.listing.Name(entry);
        const bool probing = probe_ != nullptr && probe_->beforeEntry;
        if (probing) {
            probe_->beforeEntry(JoinPath(frame.node->path, name));
        }
        if (app_.stopRequested) {
            return false;
        }
        // While the count stands at a multiple of the interval (0 included),
        // every entry, folder or file, shows its path.
        if (app_.filesScanned.load() % kStatusInterval == 0) {
            std::string path = JoinPath(frame.node->path, name);
            std::lock_guard lock(app_.statusMutex);
            app_.statusText = std::move(path);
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
            app_.skippedEntries.fetch_add(1);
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
        node->path = JoinPath(frame.node->path, name);
        node->parent = frame.node.get();
        frame.node->children.push_back(node);
        if (!entry.enterable) {
            return;  // a link to a folder, or another file system: a node with nothing in it
        }
        // Folders come before their contents: the walk goes in at once.
        DirListing listing = prefetcher_->Take(*frame.subfolders[frame.nextSubfolder++]);
        Enter(std::move(node), std::move(listing));
    }

    void AddFile(Frame& frame, const DirEntry& entry, std::string_view name)
    {
        const std::string extension = LowerAscii(WalkExtension(name));
        const FileCategory category = ClassifyExtension(extension);
        CountFile(app_, results_, entry.size, category, [&] { return JoinPath(frame.node->path, name); });
        frame.tally.AddFile(entry.size, category, extension, fileIndex_++);
    }

    void Enter(std::shared_ptr<FolderNode> node, DirListing listing)
    {
        Frame frame;
        frame.node = std::move(node);
        frame.listing = std::move(listing);
        if (frame.listing.outcome == ListingOutcome::PermissionDenied ||
            frame.listing.outcome == ListingOutcome::OpenFailed || frame.listing.outcome == ListingOutcome::ReadFailed) {
            app_.skippedEntries.fetch_add(1);
        }
        for (const DirEntry& entry : frame.listing.entries) {
            if (entry.kind == EntryKind::Directory && entry.enterable) {
                frame.subfolders.push_back(
                    std::make_shared<PendingListing>(JoinPath(frame.node->path, frame.listing.Name(entry))));
            }
        }
        prefetcher_->Queue(frame.subfolders);
        frames_.push_back(std::move(frame));
    }

    // The folder is done: its totals are final, and they count in its parent.
    void Leave()
    {
        Frame& frame = frames_.back();
        frame.tally.WriteTo(*frame.node);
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

    AppState& app_;
    const ScanProbe* probe_;
    ScanResults results_;
    ListingPrefetcher* prefetcher_ = nullptr;
    std::deque<Frame> frames_;  // a deque: entering a folder must not move the frames above
    std::uint64_t fileIndex_ = 0;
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

void RunDirectoryScan(AppState& app, const std::string& rootPath, const ScanProbe* probe)
{
    app.usedMftScan = false;
    DirectoryWalk walk(app, rootPath, probe);
    walk.Run(rootPath);
    PublishScanResults(app, std::move(walk.Results()), "Scan complete!", probe);
}
