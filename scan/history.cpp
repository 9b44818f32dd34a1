/*
 * Flattens a finished scan into a snapshot, has a background thread save it, and compares the tree
 * on show with the scan saved before. HistoryKeeper queues snapshots and passes them to RecordScan
 * one at a time; the loaded PreviousScan and the outcome reach HistoryMailbox only while the
 * generation they belong to is still current. PreviousScan numbers folders in the order they are
 * added and finds them name by name from the root, which both Find methods and GrewMost rely on.
 * The keeper's queue has a mutex of its own, apart from the mailbox's historyMutex.
 */
#include "scan/history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/dir_reader.h"
#include "scan/history_store.h"

ScanSnapshot TakeScanSnapshot(const FolderNode& root, const std::map<int, CategoryStats>& categories,
                              std::int64_t finishedAt)
{
    ScanSnapshot snapshot;
    snapshot.root = HistoryRootKey(root.path);
    snapshot.finishedAt = finishedAt;
    // The key indexes the fixed arrays directly, so one outside their range is dropped; categories
    // not in the map stay at zero.
    for (const auto& [key, stats] : categories) {
        if (key >= 0 && key < kCategoryCount) {
            snapshot.categoryBytes[key] = stats.totalBytes;
            snapshot.categoryFiles[key] = stats.fileCount;
        }
    }
    // Parents first, without recursion: a tree thousands of folders deep is
    // copied as any other.
    struct Pending {
        const FolderNode* folder;
        std::uint32_t parent;
    };
    // A folder is pushed only once its parent has its index, so parents precede children even
    // though the stack takes the last sibling first: root 0 with children A and B gives B 1, then
    // B's subtree, then A.
    std::vector<Pending> pending{{&root, 0}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const auto index = static_cast<std::uint32_t>(snapshot.folders.size());
        const FolderNode& folder = *next.folder;
        snapshot.folders.push_back(SavedFolder{next.parent, index == 0 ? std::string() : folder.name,
                                               folder.totalBytes, folder.fileCount,
                                               std::string(folder.extensions.Dominant())});
        for (const auto& child : folder.children) {
            if (child) {
                pending.push_back({child.get(), index});
            }
        }
    }
    return snapshot;
}

std::int64_t SecondsSinceEpochNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == kPathSeparator;
}

} // namespace

// Splits the path at separators, drops empty parts and ".", and joins the rest behind a prefix
// that is kept. "/data//x/." has the prefix "/" and the names "data" and "x", so it gives
// "/data/x"; "./" leaves nothing and becomes ".".
std::string HistoryRootKey(const std::string& rootPath)
{
    if (rootPath.empty()) {
        return rootPath;
    }
    // What comes before the first name and stays as it is: "/", "C:\",
    // "\\server\" (the doubled start of a network path means something).
    std::string key;
    std::size_t start = 0;
    // The drive letter is made upper case, so "c:/x" and "C:\x" share a key. A separator is added
    // only if the path has one there: "C:x" depends on the drive's current folder and must stay
    // apart from "C:\x".
    if (kPathSeparator == '\\' && rootPath.size() >= 2 && rootPath[1] == ':') {
        key += static_cast<char>(rootPath[0] >= 'a' && rootPath[0] <= 'z' ? rootPath[0] - 'a' + 'A' : rootPath[0]);
        key += ':';
        start = 2;
        if (start < rootPath.size() && IsSeparator(rootPath[start])) {
            key += kPathSeparator;
        }
    } else if (kPathSeparator == '\\' && rootPath.size() >= 2 && IsSeparator(rootPath[0]) &&
               IsSeparator(rootPath[1])) {
        key.append(2, kPathSeparator);
        start = 2;
    } else if (IsSeparator(rootPath[0])) {
        key += kPathSeparator;
    }
    const std::size_t prefix = key.size();
    while (start < rootPath.size()) {
        std::size_t end = start;
        while (end < rootPath.size() && !IsSeparator(rootPath[end])) {
            ++end;
        }
        const std::string_view part(rootPath.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (key.size() > prefix && !IsSeparator(key.back())) {
                key += kPathSeparator;
            }
            key.append(part);
        }
        start = end + 1;
    }
    return key.empty() ? "." : key;
}

std::string FolderKey(const FolderNode& folder)
{
    std::vector<const FolderNode*> chain;
    for (const FolderNode* node = &folder; node->parent != nullptr; node = node->parent) {
        chain.push_back(node);
    }
    std::string key;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        key += (*it)->name;
        key += '\0';
    }
    return key;
}

void PreviousScan::Reserve(std::size_t folders)
{
    figures_.reserve(folders);
    children_.reserve(folders);
}

// Folders must be added in index order, because an index is simply the number of folders added
// before. If a parent gets the same name twice, emplace keeps the first entry and Child never
// returns the later one.
void PreviousScan::AddFolder(std::uint32_t parent, std::string name, PreviousFolder figures)
{
    const auto index = static_cast<std::uint32_t>(figures_.size());
    figures_.push_back(std::move(figures));
    if (index == 0) {
        return;  // the root is known by the scan's root, not by a name
    }
    const std::string& kept = names_.emplace_back(std::move(name));
    children_.emplace(ChildName{parent, kept}, index);
}

std::uint32_t PreviousScan::Child(std::uint32_t parent, std::string_view name) const
{
    // A missing parent has only missing children, so callers can carry kNotFound down a whole
    // branch of new folders without testing it.
    if (parent == kNotFound) {
        return kNotFound;
    }
    const auto found = children_.find(ChildName{parent, name});
    return found == children_.end() ? kNotFound : found->second;
}

const PreviousFolder* PreviousScan::Find(std::string_view key) const
{
    if (figures_.empty()) {
        return nullptr;
    }
    // Each round cuts one name off the front: "a\0b\0" looks up "a" below the root, then "b" below
    // that. A last name without its zero byte is taken whole, and an empty key gives the root.
    std::uint32_t index = 0;
    while (!key.empty() && index != kNotFound) {
        const std::size_t end = key.find('\0');
        index = Child(index, key.substr(0, end));
        key.remove_prefix(end == std::string_view::npos ? key.size() : end + 1);
    }
    return index == kNotFound ? nullptr : &figures_[index];
}

const PreviousFolder* PreviousScan::Find(const FolderNode& folder) const
{
    std::vector<const FolderNode*> chain;
    for (const FolderNode* node = &folder; node->parent != nullptr; node = node->parent) {
        chain.push_back(node);
    }
    if (figures_.empty()) {
        return nullptr;
    }
    // The same walk as with a key, but on the names in the tree, so no key string is built. The
    // result points into figures_, which a later AddFolder may move.
    std::uint32_t index = 0;
    for (auto it = chain.rbegin(); it != chain.rend() && index != kNotFound; ++it) {
        index = Child(index, (*it)->name);
    }
    return index == kNotFound ? nullptr : &figures_[index];
}

std::uint64_t PreviousScan::RootBytes() const
{
    return figures_.empty() ? 0 : figures_.front().bytes;
}

ChangeKind ClassifyChange(std::uint64_t previousBytes, std::uint64_t currentBytes)
{
    const std::uint64_t difference =
        currentBytes > previousBytes ? currentBytes - previousBytes : previousBytes - currentBytes;
    // Equal sizes need their own test: with previousBytes 0 the limit is 0, and 0 < 0 is false.
    // From 1000 bytes the limit is 10, so 1009 counts as no change and 1011 as growth. From 0, a
    // single byte already counts as growth.
    if (difference == 0 ||
        static_cast<double>(difference) < kNoticeableChange * static_cast<double>(previousBytes)) {
        return ChangeKind::None;
    }
    return currentBytes > previousBytes ? ChangeKind::Grew : ChangeKind::Shrank;
}

std::string FormatChange(std::uint64_t previousBytes, std::uint64_t currentBytes)
{
    if (currentBytes == previousBytes) {
        return "no change";
    }
    const bool grew = currentBytes > previousBytes;
    std::string text(1, grew ? '+' : '-');
    text += FormatSize(grew ? currentBytes - previousBytes : previousBytes - currentBytes);
    return text;
}

std::string FormatScanDate(std::int64_t secondsSinceEpoch)
{
    // Month names of our own: the date reads the same whatever the locale.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm local = LocalTimeOf(secondsSinceEpoch);
    char text[48];
    std::snprintf(text, sizeof text, "%d %s %d %02d:%02d", local.tm_mday, kMonths[(local.tm_mon % 12 + 12) % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min);
    return text;
}

std::tm LocalTimeOf(std::int64_t secondsSinceEpoch)
{
    // The library's conversion shares one result between all callers.
    static std::mutex mutex;
    const auto time = static_cast<std::time_t>(secondsSinceEpoch);
    std::lock_guard lock(mutex);
    const std::tm* local = std::localtime(&time);
    // The copy is made while the lock is still held, before another caller can overwrite the
    // shared result. A time that cannot be converted gives a zeroed tm, which FormatScanDate
    // prints as "0 Jan 1900 00:00".
    return local != nullptr ? *local : std::tm{};
}

namespace {

// The names from just below `top` down to `folder`, joined as paths are.
std::string PathBelow(const FolderNode& folder, const FolderNode& top)
{
    std::vector<const FolderNode*> chain;
    for (const FolderNode* node = &folder; node != nullptr && node != &top; node = node->parent) {
        chain.push_back(node);
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) {
            path += kPathSeparator;
        }
        path += (*it)->name;
    }
    return path;
}

} // namespace

std::vector<GrownFolder> GrewMost(const FolderNode& folder, const PreviousScan& previous, std::size_t limit)
{
    // The earlier scan is walked alongside the tree: each folder's match is
    // looked up below its parent's.
    std::uint32_t start = previous.FolderCount() > 0 ? 0 : PreviousScan::kNotFound;
    {
        std::vector<const FolderNode*> chain;
        for (const FolderNode* node = &folder; node->parent != nullptr; node = node->parent) {
            chain.push_back(node);
        }
        // Ends with the earlier index of the starting folder. If a folder on the way is new, start
        // stays kNotFound and everything below counts as new.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            start = previous.Child(start, (*it)->name);
        }
    }
    // Points at the shared_ptr inside the parent's children, so that a weak reference can be made
    // from it at the end. The tree must therefore not change during the walk.
    struct Pending {
        const std::shared_ptr<FolderNode>* folder;
        std::uint32_t before;
    };
    struct Candidate {
        const std::shared_ptr<FolderNode>* folder;
        std::uint64_t growth;
        bool isNew;
    };
    std::vector<Pending> pending;
    std::vector<Candidate> grown;
    const auto queueChildren = [&](const FolderNode& parent, std::uint32_t parentBefore) {
        for (const auto& child : parent.children) {
            if (child) {
                pending.push_back({&child, previous.Child(parentBefore, child->name)});
            }
        }
    };
    queueChildren(folder, start);
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const FolderNode& node = **next.folder;
        const bool known = next.before != PreviousScan::kNotFound;
        const std::uint64_t beforeBytes = known ? previous.At(next.before).bytes : 0;
        // A folder that shrank or stayed equal is not listed, but its children are still queued,
        // since one of them may have grown. A new folder with no bytes is not listed either.
        if (node.totalBytes > beforeBytes) {
            grown.push_back({next.folder, node.totalBytes - beforeBytes, !known});
        }
        queueChildren(node, next.before);
    }
    const std::size_t kept = std::min(limit, grown.size());
    // Equal growth: the outer folder first, so a folder comes before the
    // one inside it that holds all its growth.
    const auto depth = [](const FolderNode& node) {
        std::size_t levels = 0;
        for (const FolderNode* at = &node; at != nullptr; at = at->parent) {
            ++levels;
        }
        return levels;
    };
    // Only the first `kept` places are put in order, as the rest is dropped. If "a" grew by 100
    // bytes that all lie in "a/b", both have growth 100 and "a", one level higher, comes first;
    // names settle what is still equal.
    std::partial_sort(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(kept), grown.end(),
                      [&](const Candidate& a, const Candidate& b) {
                          if (a.growth != b.growth) {
                              return a.growth > b.growth;
                          }
                          const std::size_t depthA = depth(**a.folder);
                          const std::size_t depthB = depth(**b.folder);
                          if (depthA != depthB) {
                              return depthA < depthB;
                          }
                          return (*a.folder)->name < (*b.folder)->name;
                      });
    std::vector<GrownFolder> list;
    list.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        list.push_back({*grown[i].folder, PathBelow(**grown[i].folder, folder), grown[i].growth, grown[i].isNew});
    }
    return list;
}

std::shared_ptr<const PreviousScan> ShownPreviousScan(HistoryMailbox& app)
{
    // The mailbox may still hold a comparison for results cleared since; its generation then
    // differs from the current one and the caller gets null.
    std::lock_guard lock(app.historyMutex);
    if (app.previousScan && app.previousScan->generation == app.scanGeneration.load()) {
        return app.previousScan;
    }
    return nullptr;
}

std::string HistoryStatusLine(HistoryMailbox& app)
{
    std::lock_guard lock(app.historyMutex);
    return app.historyStatus;
}

HistorySaving HistorySavingOf(HistoryMailbox& app)
{
    std::lock_guard lock(app.historyMutex);
    return app.historySaving;
}

HistoryKeeper::~HistoryKeeper()
{
    {
        // Set under the mutex, so that Run cannot test its condition just before the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HistoryKeeper::Submit(std::string file, ScanSnapshot snapshot, std::uint64_t generation, bool namedByUser)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(file), std::move(snapshot), generation, namedByUser});
    // The first job starts the thread, which then waits for mutex_, held here, before it looks at
    // the queue. After a failed start thread_ is still not joinable, so the next Submit tries
    // again.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // Without a thread of its own the scan is not saved; the
            // results are shown all the same.
            jobs_.clear();
            // Here historyMutex is taken with mutex_ held. Record takes it with mutex_ released,
            // so the two are not locked in the opposite order.
            std::lock_guard status(app_.historyMutex);
            app_.historyStatus = "History not saved: no thread could be started to save it";
            app_.historySaving = HistorySaving::NotSaved;
            return;
        }
    }
    changed_.notify_all();
}

void HistoryKeeper::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: Run takes a job out before recording it, and busy_ covers that
    // time.
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void HistoryKeeper::Run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        // Closing still saves what has finished: nothing is lost by quitting
        // right after a scan.
        if (jobs_.empty()) {
            return;
        }
        // Taking the job and setting busy_ share one hold of the lock, so WaitUntilIdle cannot
        // return in between. Recording runs unlocked, so Submit need not wait for the database.
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        Record(job);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void HistoryKeeper::Record(const Job& job)
{
    // Receives the earlier scan as soon as it is loaded, before the new one is saved. The
    // generation must be filled in first, because the mailbox holds the object as const.
    const auto offer = [&](std::unique_ptr<PreviousScan> previous) {
        if (!previous) {
            return;
        }
        previous->generation = job.generation;
        std::lock_guard lock(app_.historyMutex);
        // A newer scan has started meanwhile: this comparison is not its.
        if (app_.scanGeneration.load() == job.generation) {
            app_.previousScan = std::move(previous);
        }
    };
    const HistoryOutcome outcome =
        RecordScan(job.file, job.snapshot, offer,
                   job.namedByUser ? HistoryFileOrigin::NamedByUser : HistoryFileOrigin::UsualPlace);
    std::string status;
    if (!outcome.problem.empty()) {
        status = "History not saved: " + outcome.problem;
    } else {
        status = outcome.notice;
    }
    std::lock_guard lock(app_.historyMutex);
    // Tested again, since a new scan may have started during the save. What was saved stays in the
    // file; only the report is dropped.
    if (app_.scanGeneration.load() == job.generation) {
        app_.historyStatus = std::move(status);
        app_.historySaving = outcome.problem.empty() ? HistorySaving::Saved : HistorySaving::NotSaved;
    }
}
