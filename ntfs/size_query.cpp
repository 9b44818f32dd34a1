/*
 * Runs one size query per file over several threads and writes the answers into the records.
 * QueryFileSizes cuts the grouped files into runs; each run builds its folder's path, puts one
 * file name after another on its end and passes the result to the callback. Separately,
 * FolderByRef maps reference numbers to folder numbers by hashing with linear probing.
 */
#include "ntfs/size_query.h"

#include <algorithm>
#include <numeric>

#include "ntfs/parallel_for.h"
#include "platform/wtf8.h"

std::size_t FolderByRef::Home(std::uint64_t ref) const
{
    // Reference numbers share their high bits and run in steps; mixed, they
    // spread over the whole table.
    ref ^= ref >> 33;
    ref *= 0xFF51AFD7ED558CCDull;
    ref ^= ref >> 33;
    // The mask picks a slot only because the size is a power of two; an empty table has no slot to
    // give, so callers rule that out first.
    return static_cast<std::size_t>(ref) & (slots_.size() - 1);
}

std::uint32_t FolderByRef::Find(std::uint64_t ref) const
{
    if (slots_.empty()) {
        return kNone;
    }
    // The probe ends because at least half the slots stay empty, and an empty slot's number is
    // already kNone, the answer for a miss.
    for (std::size_t at = Home(ref);; at = (at + 1) & (slots_.size() - 1)) {
        const Slot& slot = slots_[at];
        if (slot.number == kNone || slot.ref == ref) {
            return slot.number;
        }
    }
}

bool FolderByRef::Add(std::uint64_t ref, std::shared_ptr<FolderNode> folder)
{
    // With 64 slots, 32 folders fit; for the 33rd, 66 > 64 doubles the table.
    if ((folders_.size() + 1) * 2 > slots_.size()) {
        Grow();
    }
    std::size_t at = Home(ref);
    for (; slots_[at].number != kNone; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at].ref == ref) {
            return false;
        }
    }
    // The number is taken before the push, so it equals the index the folder is about to get.
    slots_[at] = Slot{ref, static_cast<std::uint32_t>(folders_.size())};
    folders_.push_back(std::move(folder));
    return true;
}

void FolderByRef::Grow()
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    // Home depends on the table's size, so every entry is placed anew; its folder number stays.
    for (const Slot& slot : old) {
        if (slot.number != kNone) {
            std::size_t at = Home(slot.ref);
            while (slots_[at].number != kNone) {
                at = (at + 1) & (slots_.size() - 1);
            }
            slots_[at] = slot;
        }
    }
}

void AppendQueryComponent(std::u16string& path, std::u16string_view name)
{
    if (!path.empty() && path.back() == u'\\') {
        path.pop_back();
    }
    path.push_back(u'\\');
    path += name;
}

void BuildFolderQueryPath(std::u16string& path, const FolderNode& folder)
{
    thread_local std::vector<const FolderNode*> chain;
    chain.clear();
    const FolderNode* root = &folder;
    // Collects names from the folder upwards and stops at the root, which gives its path instead;
    // the loop below reads them backwards.
    for (; root->parent != nullptr; root = root->parent) {
        chain.push_back(root);
    }
    path.assign(u"\\\\?\\");
    AppendWtf8AsUtf16(path, root->path);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (path.back() == u'\\') {
            path.pop_back();
        }
        path.push_back(u'\\');
        AppendWtf8AsUtf16(path, (*it)->name);
    }
}

void ApplyFileFacts(const FileFacts& facts, MftRecord& record)
{
    record.flags |= FileFlagsFromAttributes(facts.attributes, facts.reparseTag);
    if (facts.names > 1) {
        record.flags |= file_flags::kSeveralNames;
    }
    record.fileSize = static_cast<std::int64_t>(facts.size);
    // DiskSizeOf reads the flags, so they must be complete by now.
    record.diskSize = DiskSizeOf(facts.allocatedSize, record.flags);
    record.modified = FileRecordTime(facts.modified);
}

void QueryFileSizes(std::vector<MftRecord>& records, const FilesByFolder& files,
                    const std::vector<std::shared_ptr<FolderNode>>& folders, const std::atomic<bool>& stopRequested,
                    const FileSizeQuery& query)
{
    // Each work item is a short run of the grouped files: long enough that
    // a folder's path is built about once, short enough that the items
    // spread evenly over the threads.
    constexpr std::size_t kFilesPerItem = 64;
    constexpr std::size_t kLookAhead = 8;
    const std::size_t count = files.records.size();
    // Rounded up: 130 files make three items, the last with two files.
    std::vector<std::size_t> items((count + kFilesPerItem - 1) / kFilesPerItem);
    std::iota(items.begin(), items.end(), std::size_t{0});
    ParallelForEach(items.begin(), items.end(), [&](std::size_t item) {
        const std::size_t begin = item * kFilesPerItem;
        const std::size_t end = std::min(count, begin + kFilesPerItem);
        // The folder whose files hold `begin`: the last one that starts at
        // or before it (folders without files start where the next does).
        auto folder = static_cast<std::size_t>(
            std::upper_bound(files.firstOf.begin(), files.firstOf.end(), begin) - files.firstOf.begin() - 1);
        thread_local std::u16string path;
        std::size_t folderLength = 0;
        bool built = false;
        for (std::size_t at = begin; at < end; ++at) {
            // Ends this item only; its remaining records keep the size they had.
            if (stopRequested) {
                return;
            }
            // Folders without files share a start and are passed together: with firstOf 0, 3, 3,
            // 10, moving to file 3 goes from folder 0 to folder 2.
            while (files.firstOf[folder + 1] <= at) {
                ++folder;
                built = false;
            }
            if (!built) {
                BuildFolderQueryPath(path, *folders[folder]);
                folderLength = path.size();
                built = true;
            }
            // Cuts off the previous file's name. A root's trailing backslash survives, since
            // AppendQueryComponent puts back the one it drops.
            path.resize(folderLength);
            // Grouped by folder, the records are visited out of their order
            // in memory; asking for the next ones early hides the wait.
            if (at + kLookAhead < end) {
                __builtin_prefetch(&records[files.records[at + kLookAhead]]);
            }
            MftRecord& record = records[files.records[at]];
            AppendQueryComponent(path, record.fileName);
            FileFacts facts;
            if (query(path, (record.flags & file_flags::kOnlineOnly) != 0, facts)) {
                ApplyFileFacts(facts, record);
            } else {
                record.fileSize = -2;
            }
        }
    });
}
