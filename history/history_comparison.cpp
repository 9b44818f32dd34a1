/*
 * Matches folders of the current tree with those of an earlier scan by stepping down from the root
 * one name at a time, then turns differences in size into kinds, texts and a ranked list. A
 * folder's position in `figures_` is its index, and `children_` maps a parent's index and a name
 * to that position. Both `Find` versions and `GrewMost` descend through `Child`, and once a level
 * is missing, nothing below it matches. Pointers returned by `Find` lead into `figures_`, so all
 * folders must be added before anyone asks.
 */
#include "history/history_comparison.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/dir_reader.h"

void PreviousScan::Reserve(std::size_t folders)
{
    figures_.reserve(folders);
    children_.reserve(folders);
}

void PreviousScan::AddFolder(std::uint32_t parent, std::string name, PreviousFolder figures)
{
    // The index is the count before the push, so the caller's order decides it: the first folder
    // becomes 0, the next 1. Later folders name their parents by these numbers.
    const auto index = static_cast<std::uint32_t>(figures_.size());
    figures_.push_back(std::move(figures));
    if (index == 0) {
        return;  // the root is known by the scan's root, not by a name
    }
    // The name must be stored before the key is made, since the key only views the stored string.
    // If a parent has two children of one name, `emplace` keeps the first; the second still takes
    // its index, so later numbers stay right.
    const std::string& kept = names_.emplace_back(std::move(name));
    children_.emplace(ChildName{parent, kept}, index);
}

std::uint32_t PreviousScan::Child(std::uint32_t parent, std::string_view name) const
{
    // Passing a miss through lets callers chain lookups without testing each level.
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
    // An empty key stays at index 0, the root. For "a", zero byte, "b", zero byte, the first round
    // looks up "a" below 0 and leaves "b" with its zero byte. A last name without a zero byte
    // works too: `substr` then takes all that remains.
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
    // The root is left out, having no parent, so its name is never compared; the caller has to
    // bring two scans of the same root.
    for (const FolderNode* node = &folder; node->parent != nullptr; node = node->parent) {
        chain.push_back(node);
    }
    if (figures_.empty()) {
        return nullptr;
    }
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
    // The figures are unsigned, so the smaller is taken from the larger; the other way round would
    // wrap to a huge number.
    const std::uint64_t difference =
        currentBytes > previousBytes ? currentBytes - previousBytes : previousBytes - currentBytes;
    // Equality needs its own test: with 0 before and 0 now, 0 < 0 is false and the result would be
    // `Shrank`. From 1000 bytes, 1009 is no change (9 is below 10) while 1020 is growth. From 0,
    // any growth counts.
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
    // No threshold applies here, so a change that `ClassifyChange` calls `None` can still show a
    // signed size.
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
    // The double remainder keeps the month index within 0 to 11 even for a negative value: -1
    // gives 11. `tm_year` counts from 1900.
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
    // The shared result is copied while the lock is still held, as the lock is released only after
    // the return value is made. A moment that cannot be converted gives an all-zero `tm`.
    const std::tm* local = std::localtime(&time);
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
        // `folder` may lie deep in the tree, so its own match is found from the root first. If it
        // has none, everything below it counts as new.
        std::vector<const FolderNode*> chain;
        for (const FolderNode* node = &folder; node->parent != nullptr; node = node->parent) {
            chain.push_back(node);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            start = previous.Child(start, (*it)->name);
        }
    }
    struct Pending {
        // Points at the pointer inside the parent's `children`, which saves counting references
        // during the walk; the tree must not change until the list is made.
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
        // Only real growth passes, which also keeps the unsigned subtraction from wrapping. The
        // children are queued either way, since a folder that shrank may hold one that grew.
        if (node.totalBytes > beforeBytes) {
            grown.push_back({next.folder, node.totalBytes - beforeBytes, !known});
        }
        queueChildren(node, next.before);
    }
    // Also keeps the sort's middle position inside the list when fewer folders grew than `limit`
    // allows.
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
    // Only the first `kept` places are put in order. Depth is counted by climbing to the root, so
    // it is worked out only when growth ties.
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
        // Paths are built just for the folders that made the list.
        list.push_back({*grown[i].folder, PathBelow(**grown[i].folder, folder), grown[i].growth, grown[i].isNew});
    }
    return list;
}
