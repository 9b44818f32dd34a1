/*
 * Counted files become a scan's figures here. CountFile feeds the progress counters, the category
 * totals and the large-file list; folder figures are built separately, either by
 * AddFileToFolderChain, which updates each ancestor for each file, or by SubtreeTally. A tally
 * gathers one folder's files, takes in each finished subfolder through Merge and is written to its
 * node by WriteTo, so children must be complete before their parent. Tallies that are merged need
 * extension ids from the same ExtensionTable, and their file indexes must come from one counting
 * order, because ties between extensions are settled by index.
 */
#include "scan/accumulate.h"

#include "scan/categories.h"
#include "scan/scan_progress.h"

#include <algorithm>
#include <utility>

std::map<int, CategoryStats> EmptyCategories()
{
    std::map<int, CategoryStats> categories;
    // The keys are the numeric values of FileCategory, the same cast CountFile uses to look up its
    // entry. CountFile uses operator[], which would quietly create an entry without a label for a
    // key left out here.
    for (int value = 0; value < kCategoryCount; ++value) {
        categories[value] = CategoryStats{CategoryLabel(static_cast<FileCategory>(value)), 0, 0, 0};
    }
    return categories;
}

ScanResults BeginScanResults(const std::string& rootPath)
{
    ScanResults results;
    results.categories = EmptyCategories();
    results.root = std::make_shared<FolderNode>();
    results.root->name = rootPath;
    results.root->path = rootPath;
    return results;
}

FileRecord MakeFileRecord(std::uint64_t size, std::uint64_t diskSize, FileCategory category, std::int64_t modified,
                          std::uint8_t flags)
{
    FileRecord file;
    file.size = size;
    file.diskSize = diskSize;
    file.modified = FileRecordTime(modified);
    file.category = static_cast<std::uint8_t>(category);
    file.flags = flags;
    return file;
}

void CountFile(ScanProgress& progress, ScanResults& results, const FileRecord& file,
               const std::function<std::string()>& path)
{
    // Worked out once, so that the category total and the large-file entry carry the same disk
    // figure.
    const std::uint64_t diskSize = CountedDiskSize(file);
    CategoryStats& stats = results.categories[static_cast<int>(file.Category())];
    stats.totalBytes += file.size;
    stats.diskBytes += diskSize;
    stats.fileCount += 1;
    progress.filesScanned.fetch_add(1);
    progress.bytesScanned.fetch_add(file.size);
    // A file of exactly 52428800 bytes is not listed; one of 52428801 is. The test uses the
    // length, not the space on the disk, and `path` is called before this function returns, so it
    // may capture the caller's locals by reference.
    if (file.size > kLargeFileThreshold) {
        results.largeFiles.push_back(
            LargeFileEntry{path(), file.size, file.Category(), diskSize, static_cast<std::int64_t>(file.modified), file.flags});
    }
}

void CountFile(ScanProgress& progress, ScanResults& results, std::uint64_t size, FileCategory category,
               const std::function<std::string()>& path)
{
    CountFile(progress, results, MakeFileRecord(size, size, category, 0, 0), path);
}

void AddFileToFolderChain(FolderNode* folder, const FileRecord& file, const std::string& extension)
{
    const std::uint64_t diskSize = CountedDiskSize(file);
    const int category = file.category;
    // Climbs by the parent pointers until one is null, so `parent` must be set before a folder's
    // files are added. A null `folder` adds nothing.
    for (FolderNode* node = folder; node != nullptr; node = node->parent) {
        node->totalBytes += file.size;
        node->diskBytes += diskSize;
        node->fileCount += 1;
        node->categoryBytes[category] += file.size;
        node->categoryDiskBytes[category] += diskSize;
        node->categoryFiles[category] += 1;
        // Files without an extension count in the totals above but have no extension figure, so
        // the extension figures can add up to less than totalBytes.
        if (!extension.empty()) {
            node->extensions.Add(extension, file.size);
        }
    }
}

void AddFileToFolderChain(FolderNode* folder, std::uint64_t size, FileCategory category, const std::string& extension)
{
    AddFileToFolderChain(folder, MakeFileRecord(size, size, category, 0, 0), extension);
}

void SortAndCutLargeFiles(std::vector<LargeFileEntry>& largeFiles)
{
    // std::sort keeps no order among equal sizes, so which of several equal files survives a cut
    // that falls between them is not fixed.
    std::sort(largeFiles.begin(), largeFiles.end(),
              [](const LargeFileEntry& a, const LargeFileEntry& b) { return a.size > b.size; });
    // Only ever shrinks: without the test, resize would pad a shorter list with blank entries.
    if (largeFiles.size() > kMaxLargeFiles) {
        largeFiles.resize(kMaxLargeFiles);
    }
}

std::uint32_t ExtensionTable::Id(std::string_view extension)
{
    if (extension.empty()) {
        return kNone;
    }
    // Hash and std::equal_to<> are transparent, so this lookup takes the string_view as it is and
    // builds no std::string for an extension already known.
    if (const auto found = ids_.find(extension); found != ids_.end()) {
        return found->second;
    }
    // Category() uses the id as an index into categories_, so the names and the categories must
    // grow in step: one push_back for each name added, with ids running 0, 1, 2 and so on.
    const std::uint32_t id = names_->Add(extension);
    categories_.push_back(ClassifyExtension(extension));
    ids_.emplace(extension, id);
    return id;
}

// Binary search in the id-sorted list; a missing id is inserted at its place, so with ids 2, 5, 9
// a search for 7 puts it before 9. The reference returned is good only until the next insertion,
// which may move the entries.
SubtreeTally::Extension& SubtreeTally::Find(std::uint32_t id, std::uint64_t fileIndex)
{
    const auto at = std::lower_bound(extensions_.begin(), extensions_.end(), id,
                                     [](const Extension& e, std::uint32_t key) { return e.id < key; });
    if (at != extensions_.end() && at->id == id) {
        return *at;
    }
    return *extensions_.insert(at, Extension{id, 0, fileIndex, 0});
}

void SubtreeTally::AddFile(std::uint64_t size, FileCategory category, std::uint32_t extensionId,
                           std::uint64_t fileIndex)
{
    AddFile(MakeFileRecord(size, size, category, 0, 0), extensionId, fileIndex);
}

void SubtreeTally::AddFile(const FileRecord& file, std::uint32_t extensionId, std::uint64_t fileIndex)
{
    const std::uint64_t size = file.size;
    const std::uint64_t diskSize = CountedDiskSize(file);
    totalBytes_ += size;
    diskBytes_ += diskSize;
    fileCount_ += 1;
    categoryBytes_[file.category] += size;
    categoryDiskBytes_[file.category] += diskSize;
    categoryFiles_[file.category] += 1;
    // Leaves only after the totals are counted: a file without an extension still belongs in them.
    if (extensionId == ExtensionTable::kNone) {
        return;
    }
    Extension& entry = Find(extensionId, fileIndex);
    // An empty file may create the entry, which notes its first index, but does not move the
    // growth index: 10 bytes at index 3 and an empty file at index 8 leave it at 3. The plain
    // assignment relies on files arriving in rising index order.
    if (size > 0) {
        entry.bytes += size;
        entry.lastGrowthIndex = fileIndex;
    }
}

void SubtreeTally::AddTotals(std::uint64_t bytes, std::uint64_t files,
                             const std::array<std::uint64_t, kCategoryCount>& categoryBytes,
                             const std::array<std::uint64_t, kCategoryCount>& categoryFiles)
{
    totalBytes_ += bytes;
    diskBytes_ += bytes;
    fileCount_ += files;
    for (int category = 0; category < kCategoryCount; ++category) {
        categoryBytes_[category] += categoryBytes[category];
        categoryDiskBytes_[category] += categoryBytes[category];
        categoryFiles_[category] += categoryFiles[category];
    }
}

void SubtreeTally::AddOwnTotals(const FolderNode& own)
{
    // `own` must still hold its own files only. Once WriteTo has put subtree totals into a node,
    // adding them here and merging its subfolders as well would count those subfolders twice.
    // Extension figures are not taken over; they come through AddExtension.
    totalBytes_ += own.totalBytes;
    diskBytes_ += own.diskBytes;
    fileCount_ += own.fileCount;
    for (int category = 0; category < kCategoryCount; ++category) {
        categoryBytes_[category] += own.categoryBytes[category];
        categoryDiskBytes_[category] += own.categoryDiskBytes[category];
        categoryFiles_[category] += own.categoryFiles[category];
    }
}

// The first index only decides among extensions that stayed empty, and for
// those the reached index is the first.
void SubtreeTally::AddExtension(std::uint32_t extensionId, std::uint64_t bytes, std::uint64_t reachedIndex)
{
    Extension& entry = Find(extensionId, reachedIndex);
    entry.firstIndex = std::min(entry.firstIndex, reachedIndex);
    if (bytes > 0) {
        // Must run before the bytes are added, since zero bytes means that lastGrowthIndex holds
        // nothing yet. A first call with index 12 sets 12; a later one with index 9 keeps 12,
        // because the sum is complete only at the later of the two.
        entry.lastGrowthIndex = entry.bytes > 0 ? std::max(entry.lastGrowthIndex, reachedIndex) : reachedIndex;
        entry.bytes += bytes;
    }
}

void SubtreeTally::MergeTotals(const SubtreeTally& child)
{
    totalBytes_ += child.totalBytes_;
    diskBytes_ += child.diskBytes_;
    fileCount_ += child.fileCount_;
    for (int category = 0; category < kCategoryCount; ++category) {
        categoryBytes_[category] += child.categoryBytes_[category];
        categoryDiskBytes_[category] += child.categoryDiskBytes_[category];
        categoryFiles_[category] += child.categoryFiles_[category];
    }
}

void SubtreeTally::Merge(const SubtreeTally& child)
{
    // Comes before the early return, so a child holding only files without extensions still adds
    // its totals.
    MergeTotals(child);
    const std::vector<Extension>& theirs = child.extensions_;
    if (theirs.empty()) {
        return;
    }
    // Merged in place, from the back, into room made for the extensions
    // new here: folders mostly hold what their subfolders hold, and a fresh
    // list for every finished folder kept the walk touching new memory.
    std::size_t added = 0;
    // Both lists are sorted by id, so each search starts where the last one ended.
    for (auto mine = extensions_.begin(); const Extension& e : theirs) {
        mine = std::lower_bound(mine, extensions_.end(), e.id,
                                [](const Extension& m, std::uint32_t key) { return m.id < key; });
        added += mine == extensions_.end() || mine->id != e.id ? 1 : 0;
    }
    std::size_t mine = extensions_.size();
    std::size_t from = theirs.size();
    extensions_.resize(mine + added);
    // With ids {2, 5} here and {3, 5} in the child, one slot is added: 5 is combined into slot 2,
    // 3 goes to slot 1, and 2 already stands in slot 0. The gap between `to` and `mine` equals the
    // new ids still to be placed, so no unread entry is overwritten, and when `from` reaches 0 the
    // rest is in position.
    for (std::size_t to = extensions_.size(); from > 0;) {
        const Extension& their = theirs[from - 1];
        if (mine > 0 && extensions_[mine - 1].id > their.id) {
            extensions_[--to] = extensions_[--mine];
        } else if (mine > 0 && extensions_[mine - 1].id == their.id) {
            Extension both = extensions_[--mine];
            both.firstIndex = std::min(both.firstIndex, their.firstIndex);
            // 30 bytes reached at index 4 here and 20 at index 9 in the child make 50 reached at
            // 9. A child entry with no bytes can change only the first index.
            if (their.bytes > 0) {
                both.lastGrowthIndex =
                    both.bytes > 0 ? std::max(both.lastGrowthIndex, their.lastGrowthIndex) : their.lastGrowthIndex;
                both.bytes += their.bytes;
            }
            extensions_[--to] = both;
            --from;
        } else {
            extensions_[--to] = their;
            --from;
        }
    }
}

// Counting files one by one, an extension takes the lead only by growing
// strictly past the leader. So the leader at the end is one with the most
// bytes, and among those the one whose bytes reached that final figure
// first: the moment it last grew, or, for an extension of empty files only,
// the moment it first appeared.
void SubtreeTally::WriteTotalsTo(FolderNode& folder) const
{
    // Assigns rather than adds, so a node that supplied its own totals through AddOwnTotals can be
    // overwritten with those of its whole subtree.
    folder.totalBytes = totalBytes_;
    folder.diskBytes = diskBytes_;
    folder.fileCount = fileCount_;
    folder.categoryBytes = categoryBytes_;
    folder.categoryDiskBytes = categoryDiskBytes_;
    folder.categoryFiles = categoryFiles_;
    folder.extensions = ExtensionTotals();
}

void SubtreeTally::WriteTo(FolderNode& folder, const ExtensionTable& extensions) const
{
    WriteTotalsTo(folder);
    const Extension* leader = nullptr;
    auto reachedFinal = [](const Extension& e) { return e.bytes > 0 ? e.lastGrowthIndex : e.firstIndex; };
    std::vector<std::pair<std::uint32_t, std::uint64_t>> figures;
    figures.reserve(extensions_.size());
    for (const Extension& e : extensions_) {
        figures.emplace_back(e.id, e.bytes);
        // With 100 bytes each, an extension that got there at index 5 beats one that did at 7. The
        // indexes are compared only at equal bytes, so a growth index is never weighed against a
        // first index.
        if (leader == nullptr || e.bytes > leader->bytes ||
            (e.bytes == leader->bytes && reachedFinal(e) < reachedFinal(*leader))) {
            leader = &e;
        }
    }
    folder.extensions =
        ExtensionTotals(extensions.Names(), figures, leader == nullptr ? ExtensionTotals::kNoExtension : leader->id);
}
