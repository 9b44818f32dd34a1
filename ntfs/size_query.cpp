#include "ntfs/size_query.h"

#include "ntfs/parallel_for.h"
#include "platform/wtf8.h"

std::size_t FolderByRef::Home(std::uint64_t ref) const
{
    // Reference numbers share their high bits and run in steps; mixed, they
    // spread over the whole table.
    ref ^= ref >> 33;
    ref *= 0xFF51AFD7ED558CCDull;
    ref ^= ref >> 33;
    return static_cast<std::size_t>(ref) & (slots_.size() - 1);
}

std::uint32_t FolderByRef::Find(std::uint64_t ref) const
{
    if (slots_.empty()) {
        return kNone;
    }
    for (std::size_t at = Home(ref);; at = (at + 1) & (slots_.size() - 1)) {
        const Slot& slot = slots_[at];
        if (slot.number == kNone || slot.ref == ref) {
            return slot.number;
        }
    }
}

bool FolderByRef::Add(std::uint64_t ref, std::shared_ptr<FolderNode> folder)
{
    if ((folders_.size() + 1) * 2 > slots_.size()) {
        Grow();
    }
    std::size_t at = Home(ref);
    for (; slots_[at].number != kNone; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at].ref == ref) {
            return false;
        }
    }
    slots_[at] = Slot{ref, static_cast<std::uint32_t>(folders_.size())};
    folders_.push_back(std::move(folder));
    return true;
}

void FolderByRef::Grow()
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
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

std::u16string FileQueryPath(const std::string& folderPath, std::u16string_view fileName)
{
    std::u16string path;
    BuildFileQueryPath(path, folderPath, fileName);
    return path;
}

void BuildFileQueryPath(std::u16string& path, const std::string& folderPath, std::u16string_view fileName)
{
    path.assign(u"\\\\?\\");
    AppendWtf8AsUtf16(path, folderPath);
    if (path.back() == u'\\') {
        path.pop_back();
    }
    path.push_back(u'\\');
    path += fileName;
}

void QueryFileSizes(const std::vector<MftRecord*>& fileRecords, const FolderByRef& folderByRef, const FolderNode& root,
                    const std::atomic<bool>& stopRequested, const FileSizeQuery& query)
{
    ParallelForEach(fileRecords.begin(), fileRecords.end(), [&](MftRecord* record) {
        if (stopRequested) {
            return;
        }
        const std::uint32_t folder = folderByRef.Find(record->parentRef);
        const FolderNode& holder = folder != FolderByRef::kNone ? folderByRef.Folder(folder) : root;
        // One buffer per thread: the query path is rebuilt in place for
        // each file instead of allocated anew.
        thread_local std::u16string path;
        BuildFileQueryPath(path, holder.path, record->fileName);
        std::uint64_t size = 0;
        record->fileSize = query(path, size) ? static_cast<std::int64_t>(size) : -2;
    });
}
