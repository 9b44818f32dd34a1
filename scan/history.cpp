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

std::string HistoryRootKey(const std::string& rootPath)
{
    if (rootPath.empty()) {
        return rootPath;
    }
    // What comes before the first name and stays as it is: "/", "C:\",
    // "\\server\" (the doubled start of a network path means something).
    std::string key;
    std::size_t start = 0;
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

const PreviousFolder* PreviousScan::Find(const std::string& key) const
{
    const auto found = folders.find(key);
    return found == folders.end() ? nullptr : &found->second;
}

std::uint64_t PreviousScan::RootBytes() const
{
    const PreviousFolder* root = Find(std::string());
    return root != nullptr ? root->bytes : 0;
}

ChangeKind ClassifyChange(std::uint64_t previousBytes, std::uint64_t currentBytes)
{
    const std::uint64_t difference =
        currentBytes > previousBytes ? currentBytes - previousBytes : previousBytes - currentBytes;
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
    return local != nullptr ? *local : std::tm{};
}

std::vector<GrownFolder> GrewMost(const FolderNode& folder, const PreviousScan& previous, std::size_t limit)
{
    struct Pending {
        std::shared_ptr<FolderNode> folder;
        std::string key;
        std::string relativePath;
    };
    std::vector<Pending> pending;
    const std::string baseKey = FolderKey(folder);
    for (const auto& child : folder.children) {
        if (child) {
            pending.push_back({child, baseKey + child->name + '\0', child->name});
        }
    }
    std::vector<GrownFolder> grown;
    while (!pending.empty()) {
        Pending next = std::move(pending.back());
        pending.pop_back();
        const FolderNode& node = *next.folder;
        const PreviousFolder* before = previous.Find(next.key);
        const std::uint64_t beforeBytes = before != nullptr ? before->bytes : 0;
        if (node.totalBytes > beforeBytes) {
            grown.push_back({next.folder, next.relativePath, node.totalBytes - beforeBytes, before == nullptr});
        }
        for (const auto& child : node.children) {
            if (child) {
                pending.push_back(
                    {child, next.key + child->name + '\0', next.relativePath + kPathSeparator + child->name});
            }
        }
    }
    const std::size_t kept = std::min(limit, grown.size());
    // Equal growth: the shorter path first, so a folder comes before the
    // one inside it that holds all its growth.
    std::partial_sort(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(kept), grown.end(),
                      [](const GrownFolder& a, const GrownFolder& b) {
                          if (a.growth != b.growth) {
                              return a.growth > b.growth;
                          }
                          if (a.relativePath.size() != b.relativePath.size()) {
                              return a.relativePath.size() < b.relativePath.size();
                          }
                          return a.relativePath < b.relativePath;
                      });
    grown.resize(kept);
    return grown;
}

std::shared_ptr<const PreviousScan> ShownPreviousScan(AppState& app)
{
    std::lock_guard lock(app.historyMutex);
    if (app.previousScan && app.previousScan->generation == app.scanGeneration.load()) {
        return app.previousScan;
    }
    return nullptr;
}

std::string HistoryStatusLine(AppState& app)
{
    std::lock_guard lock(app.historyMutex);
    return app.historyStatus;
}

HistoryKeeper::~HistoryKeeper()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HistoryKeeper::Submit(std::string file, ScanSnapshot snapshot, std::uint64_t generation)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(file), std::move(snapshot), generation});
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // Without a thread of its own the scan is not saved; the
            // results are shown all the same.
            jobs_.clear();
            std::lock_guard status(app_.historyMutex);
            app_.historyStatus = "History not saved: no thread could be started to save it";
            return;
        }
    }
    changed_.notify_all();
}

void HistoryKeeper::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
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
    const HistoryOutcome outcome = RecordScan(job.file, job.snapshot, offer);
    std::string status;
    if (!outcome.problem.empty()) {
        status = "History not saved: " + outcome.problem;
    } else {
        status = outcome.notice;
    }
    std::lock_guard lock(app_.historyMutex);
    if (app_.scanGeneration.load() == job.generation) {
        app_.historyStatus = std::move(status);
    }
}

void SubmitScanToHistory(AppState& app, ScanSnapshot snapshot, std::uint64_t generation)
{
    if (app.historyFile.empty() || !app.historyKeeper) {
        return;
    }
    app.historyKeeper->Submit(app.historyFile, std::move(snapshot), generation);
}
