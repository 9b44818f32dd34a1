#include "ntfs/mft_scan.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ntfs/parallel_for.h"
#include "ntfs/raw_table.h"
#include "platform/wtf8.h"
#include "scan/categories.h"

namespace {

constexpr std::uint64_t kRecordIndexMask = 0xFFFFFFFFFFFFull;
constexpr std::uint32_t kRootOrdinal = 0;
// Passes that do little for each item read the stop request once per this
// many items: a few milliseconds of work at most, and no cost worth naming.
constexpr std::size_t kStopCheckInterval = 4096;
// How many files ahead the file pass asks for their folders' figures.
constexpr std::size_t kLookAhead = 16;

// Paths are joined with the separator of the root: a backslash for a drive
// (C:\) or a device path, a slash for a folder on Linux where the volume
// is mounted or for an image file.
char SeparatorFor(const std::string& rootPath)
{
    const bool windowsForm = rootPath.find('\\') != std::string::npos || (rootPath.size() >= 2 && rootPath[1] == ':');
    return windowsForm ? '\\' : '/';
}

// The extension from the name's last full stop, that stop included, so a
// name that only starts with one (.gitignore) is all extension. Lowered.
// Cut from the table's UTF-16 name: a full stop is one unit there and one
// byte in the narrow form, so the tail is the narrow name's tail.
void TableExtension(std::u16string_view name, std::string& extension)
{
    extension.clear();
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        return;
    }
    AppendUtf16AsWtf8(extension, name.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

// The extension numbers of the table's names, by each name's UTF-16 tail as
// the table spells it: a volume has millions of files and some hundreds of
// spellings of their extensions, so each spelling is lowered, made narrow
// and looked up once.
class TableExtensionIds {
public:
    std::uint32_t Id(std::u16string_view name, ExtensionTable& extensions)
    {
        const std::size_t dot = name.rfind(u'.');
        if (dot == std::u16string_view::npos) {
            return ExtensionTable::kNone;
        }
        const std::u16string_view tail = name.substr(dot);
        if (const auto found = ids_.find(tail); found != ids_.end()) {
            return found->second;
        }
        TableExtension(tail, narrow_);
        const std::uint32_t id = extensions.Id(narrow_);
        ids_.emplace(tail, id);
        return id;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
    };
    std::unordered_map<std::u16string, std::uint32_t, Hash, std::equal_to<>> ids_;
    std::string narrow_;
};

// One extension among a folder's own files: its bytes and the counting index
// at which they reached that figure. A volume holds fewer than 2^32 file
// records, so the index fits in 32 bits; the entry is kept this small
// because there is one per extension of every folder while the records are
// still held.
struct OwnExtension {
    std::uint32_t id = 0;
    std::uint32_t reachedIndex = 0;
    std::uint64_t bytes = 0;
};

// A folder's own extensions, sorted by number: a vector in all but its
// size, which is two thirds of one, as there is one per folder.
class OwnExtensions {
public:
    const OwnExtension* begin() const { return items_.get(); }
    const OwnExtension* end() const { return items_.get() + size_; }

    // The entry of `id`, made with `fileIndex` as its first file if new.
    OwnExtension& Find(std::uint32_t id, std::uint32_t fileIndex)
    {
        OwnExtension* const first = items_.get();
        OwnExtension* at = std::lower_bound(first, first + size_, id,
                                            [](const OwnExtension& e, std::uint32_t key) { return e.id < key; });
        if (at != first + size_ && at->id == id) {
            return *at;
        }
        const auto offset = static_cast<std::size_t>(at - first);
        if (size_ == capacity_) {
            // Grown by half instead of doubled: most folders hold a few
            // extensions, and the room left over adds up over all of them.
            capacity_ += capacity_ / 2 + 1;
            auto grown = std::make_unique<OwnExtension[]>(capacity_);
            std::copy(first, first + size_, grown.get());
            items_ = std::move(grown);
        }
        OwnExtension* const items = items_.get();
        std::copy_backward(items + offset, items + size_, items + size_ + 1);
        items[offset] = OwnExtension{id, fileIndex, 0};
        ++size_;
        return items[offset];
    }

private:
    std::unique_ptr<OwnExtension[]> items_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// The folders of the table, numbered in record order (the root is 0), with
// the number of each one's parent.
struct FolderTable {
    FolderByRef byRef;  // owns every folder while the tree is built
    std::vector<std::uint32_t> parentOf;
    std::vector<bool> linked;
};

class MftScan {
public:
    MftScan(const ScanContext& context, const std::string& rootPath)
        : stop_(context.stop), progress_(context.progress), rootPath_(rootPath), separator_(SeparatorFor(rootPath)),
          probe_(context.probe), results_(BeginScanResults(rootPath))
    {
    }

    MftScan(const MftScan&) = delete;
    MftScan& operator=(const MftScan&) = delete;

    // Steps after a successful enumeration. False when a stop before the
    // file pass means nothing is to be published. On true, the records are
    // released and the results are all that is left to publish. Without a
    // query the records' sizes are already known.
    bool Run(MftEnumResult& table, const FileSizeQuery* query)
    {
        progress_.usedMftScan = true;
        std::uint64_t rootRef = 0;
        if (!FindRootRef(table.records, rootRef)) {
            return false;
        }
        folders_.byRef.Add(rootRef, results_.root);
        folders_.parentOf.push_back(kRootOrdinal);
        folders_.linked.push_back(true);
        if (!MakeFolders(table.records, rootRef) || !LinkFolders(table.records, rootRef) || !BreakParentLoops() ||
            !OrderTopDown() || !ListFiles(table.records, query != nullptr)) {
            return false;
        }
        if (query != nullptr) {
            Step("sizes");
            QueryFileSizes(table.records, files_, folders_.byRef.Folders(), stop_, *query);
            if (stop_) {
                return false;
            }
        }
        files_ = FilesByFolder();
        CountFiles(table.records);
        // The records are done with; let them go before the paths and the
        // folders' maps are made, so that those never take memory beside
        // them. The file pass names its few files from the folders' names.
        ReleaseRecords(table);
        ComposePaths();
        FoldTallies();
        // The tree now lives through its root alone.
        folders_ = FolderTable();
        std::vector<std::uint32_t>().swap(topDown_);
        std::vector<SubtreeTally>().swap(tallies_);
        std::vector<OwnExtensions>().swap(ownExtensions_);
        return true;
    }

    ScanResults& Results() { return results_; }

private:
    bool Probe(std::u16string_view name)
    {
        if (probe_ != nullptr && probe_->beforeEntry) {
            probe_->beforeEntry(Utf16ToWtf8(name));
        }
        return !stop_;
    }

    void Step(std::string_view name)
    {
        if (probe_ != nullptr && probe_->beforeStep) {
            probe_->beforeStep(name);
        }
    }

    bool Stopped(std::size_t item) const { return item % kStopCheckInterval == 0 && stop_; }

    // The root directory's record: the one whose record index is the root's,
    // else the first folder that is its own parent; 0 when neither exists.
    bool FindRootRef(const std::vector<MftRecord>& records, std::uint64_t& rootRef)
    {
        Step("root");
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (Stopped(i)) {
                return false;
            }
            if (records[i].isDirectory && (records[i].fileRef & kRecordIndexMask) == kRootRecordIndex) {
                rootRef = records[i].fileRef;
                return true;
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (Stopped(i)) {
                return false;
            }
            if (records[i].isDirectory && records[i].fileRef == records[i].parentRef) {
                rootRef = records[i].fileRef;
                return true;
            }
        }
        rootRef = 0;
        return true;
    }

    // A reference the table lists more than once names one folder: its
    // first record makes it, and the others are ignored here and when
    // linking. (Replacing the node would free one that is already known by
    // its number.)
    bool MakeFolders(const std::vector<MftRecord>& records, std::uint64_t rootRef)
    {
        Step("folders");
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Each folder's slot in the index is somewhere in megabytes of
            // it; asked for early, it has arrived by the time it is read.
            if (i + kLookAhead < records.size() && records[i + kLookAhead].isDirectory) {
                folders_.byRef.Prefetch(records[i + kLookAhead].fileRef);
            }
            const MftRecord& record = records[i];
            if (!Probe(record.fileName)) {
                return false;
            }
            if (!record.isDirectory || record.fileRef == rootRef) {
                continue;
            }
            if (folders_.byRef.Find(record.fileRef) != FolderByRef::kNone) {
                continue;
            }
            auto node = std::make_shared<FolderNode>();
            node->name = Utf16ToWtf8(record.fileName);
            // A junction or folder link: its own record holds nothing, and
            // what it leads to is counted where it lies.
            node->isLink = (record.flags & file_flags::kLink) != 0;
            folders_.byRef.Add(record.fileRef, std::move(node));
            folders_.parentOf.push_back(kRootOrdinal);
            folders_.linked.push_back(false);
        }
        return true;
    }

    bool LinkFolders(const std::vector<MftRecord>& records, std::uint64_t rootRef)
    {
        Step("links");
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i + kLookAhead < records.size() && records[i + kLookAhead].isDirectory) {
                folders_.byRef.Prefetch(records[i + kLookAhead].fileRef);
                folders_.byRef.Prefetch(records[i + kLookAhead].parentRef);
            }
            const MftRecord& record = records[i];
            if (!Probe(record.fileName)) {
                return false;
            }
            if (!record.isDirectory || record.fileRef == rootRef) {
                continue;
            }
            const std::uint32_t own = folders_.byRef.Find(record.fileRef);
            // Linked by its first record only, the one that made it.
            if (own == FolderByRef::kNone || folders_.linked[own]) {
                continue;
            }
            const std::uint32_t parent = folders_.byRef.Find(record.parentRef);
            const std::uint32_t holder = parent != FolderByRef::kNone ? parent : kRootOrdinal;
            folders_.byRef.Folder(own).parent = &folders_.byRef.Folder(holder);
            folders_.parentOf[own] = holder;
            folders_.linked[own] = true;
        }
        std::vector<bool>().swap(folders_.linked);
        // Folders are linked in the order of their numbers, so each parent's
        // children go in that order too; sized first, they take no more room
        // than they need.
        const auto& folders = folders_.byRef.Folders();
        std::vector<std::uint32_t> childCount(folders.size(), 0);
        for (std::uint32_t ordinal = 1; ordinal < folders.size(); ++ordinal) {
            ++childCount[folders_.parentOf[ordinal]];
        }
        for (std::uint32_t ordinal = 0; ordinal < folders.size(); ++ordinal) {
            if (Stopped(ordinal)) {
                return false;
            }
            folders[ordinal]->children.reserve(childCount[ordinal]);
        }
        for (std::uint32_t ordinal = 1; ordinal < folders.size(); ++ordinal) {
            folders[folders_.parentOf[ordinal]]->children.push_back(folders[ordinal]);
        }
        return true;
    }

    // A chain of parents that loops never reaches the root: its folders
    // would have no path and a roll-up through them would never end. The
    // folder where the loop closes is moved under the root instead.
    bool BreakParentLoops()
    {
        Step("loops");
        enum : std::uint8_t { kUnknown, kVisiting, kReachesRoot };
        std::vector<std::uint8_t> state(folders_.byRef.Size(), kUnknown);
        state[kRootOrdinal] = kReachesRoot;
        std::vector<std::uint32_t> chain;
        // Each folder joins a chain once, so the walks together are as long
        // as the folder list and the check per start bounds them all.
        for (std::uint32_t start = 0; start < folders_.byRef.Size(); ++start) {
            if (Stopped(start)) {
                return false;
            }
            chain.clear();
            std::uint32_t at = start;
            while (state[at] == kUnknown) {
                state[at] = kVisiting;
                chain.push_back(at);
                at = folders_.parentOf[at];
            }
            if (state[at] == kVisiting) {
                MoveUnderRoot(at);
            }
            for (std::uint32_t ordinal : chain) {
                state[ordinal] = kReachesRoot;
            }
        }
        return true;
    }

    void MoveUnderRoot(std::uint32_t ordinal)
    {
        FolderNode* node = &folders_.byRef.Folder(ordinal);
        auto& siblings = node->parent->children;
        const auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& child) { return child.get() == node; });
        std::shared_ptr<FolderNode> owned = *it;
        siblings.erase(it);
        node->parent = results_.root.get();
        results_.root->children.push_back(std::move(owned));
        folders_.parentOf[ordinal] = kRootOrdinal;
    }

    // Folders in an order where every parent comes before its children:
    // by depth, which the parent numbers give once no chain loops.
    bool OrderTopDown()
    {
        Step("order");
        const std::size_t count = folders_.byRef.Size();
        std::vector<std::uint32_t> depth(count, 0);
        std::vector<bool> known(count, false);
        known[kRootOrdinal] = true;
        std::vector<std::uint32_t> chain;
        std::uint32_t deepest = 0;
        for (std::uint32_t start = 0; start < count; ++start) {
            if (Stopped(start)) {
                return false;
            }
            chain.clear();
            std::uint32_t at = start;
            while (!known[at]) {
                chain.push_back(at);
                at = folders_.parentOf[at];
            }
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                depth[*it] = depth[folders_.parentOf[*it]] + 1;
                known[*it] = true;
                deepest = std::max(deepest, depth[*it]);
            }
        }
        std::vector<std::uint32_t> firstAtDepth(deepest + 2, 0);
        for (std::uint32_t ordinal = 0; ordinal < count; ++ordinal) {
            ++firstAtDepth[depth[ordinal] + 1];
        }
        for (std::size_t d = 1; d < firstAtDepth.size(); ++d) {
            firstAtDepth[d] += firstAtDepth[d - 1];
        }
        topDown_.assign(count, 0);
        for (std::uint32_t ordinal = 0; ordinal < count; ++ordinal) {
            topDown_[firstAtDepth[depth[ordinal]]++] = ordinal;
        }
        // Each depth's first entry has moved on to where the depth ends.
        firstAtDepth.pop_back();
        depthEnds_ = std::move(firstAtDepth);
        return true;
    }

    // Every folder's path, parents first. Runs to its end even after a stop:
    // a stopped scan publishes its tree, paths and all. The folders of one
    // depth are composed in parallel once those above are done, so that a
    // stop in the file pass is not kept waiting long for them.
    void ComposePaths()
    {
        Step("paths");
        results_.root->path = rootPath_;
        constexpr std::size_t kFoldersPerItem = 2048;
        std::vector<std::size_t> items;
        for (std::size_t depth = 1, begin = depthEnds_.front(); depth < depthEnds_.size(); ++depth) {
            const std::size_t end = depthEnds_[depth];
            items.clear();
            for (std::size_t first = begin; first < end; first += kFoldersPerItem) {
                items.push_back(first);
            }
            ParallelForEach(items.begin(), items.end(), [&](std::size_t first) {
                ComposePathsOf(first, std::min(end, first + kFoldersPerItem));
            });
            begin = end;
        }
        std::vector<std::uint32_t>().swap(depthEnds_);
    }

    // The paths of topDown_[begin, end), whose parents' paths are composed.
    void ComposePathsOf(std::size_t begin, std::size_t end) const
    {
        for (std::size_t i = begin; i < end; ++i) {
            // Parents first means nodes in no order in memory: each folder
            // is asked for early, and its parent once it has arrived.
            if (i + 2 * kLookAhead < end) {
                __builtin_prefetch(&folders_.byRef.Folder(topDown_[i + 2 * kLookAhead]), 1);
            }
            if (i + kLookAhead < end) {
                const FolderNode* parent = folders_.byRef.Folder(topDown_[i + kLookAhead]).parent;
                __builtin_prefetch(parent->path.data());
            }
            FolderNode& node = folders_.byRef.Folder(topDown_[i]);
            node.path = JoinPath(node.parent->path, node.name, separator_);
        }
    }

    // Each file's folder, found by reference once for the size query and
    // the file pass both (the root when its parent is not a known folder),
    // and the files grouped by folder for the size query. Every file to be
    // measured is marked as not yet measured.
    bool ListFiles(std::vector<MftRecord>& records, bool toMeasure)
    {
        Step("file list");
        const std::size_t folderCount = folders_.byRef.Size();
        std::vector<std::uint32_t>& firstOf = files_.firstOf;
        if (toMeasure) {
            firstOf.assign(folderCount + 1, 0);
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (Stopped(i)) {
                return false;
            }
            if (i + kLookAhead < records.size() && !records[i + kLookAhead].isDirectory) {
                folders_.byRef.Prefetch(records[i + kLookAhead].parentRef);
            }
            MftRecord& record = records[i];
            if (record.isDirectory) {
                continue;
            }
            const std::uint32_t folder = folders_.byRef.Find(record.parentRef);
            record.folderNumber = folder != FolderByRef::kNone ? folder : kRootOrdinal;
            if (toMeasure) {
                record.fileSize = -1;
                ++firstOf[record.folderNumber + 1];
            }
        }
        folders_.byRef.DropIndex();
        if (!toMeasure) {
            return true;  // the grouping serves the size query only
        }
        for (std::size_t folder = 1; folder <= folderCount; ++folder) {
            firstOf[folder] += firstOf[folder - 1];
        }
        files_.records.resize(firstOf[folderCount]);
        // Filled through a cursor per folder, which ends where the next
        // folder begins; firstOf is rebuilt from those ends afterwards.
        std::vector<std::uint32_t>& next = firstOf;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (Stopped(i)) {
                return false;
            }
            if (!records[i].isDirectory) {
                files_.records[next[records[i].folderNumber]++] = static_cast<std::uint32_t>(i);
            }
        }
        for (std::size_t folder = folderCount; folder > 0; --folder) {
            next[folder] = next[folder - 1];
        }
        next[0] = 0;
        return true;
    }

    // The path of a file, for the status line and the large files; the
    // folders' own paths are composed once the records are let go.
    std::string FilePath(const MftRecord& file) const
    {
        return JoinPath(FolderPathFromNames(folders_.byRef.Folder(file.folderNumber), separator_),
                        Utf16ToWtf8(file.fileName), separator_);
    }

    // Each folder gets room for exactly its own files and their names
    // (in UTF-16 units, which is their narrow length for most names), so
    // that a million kept files take no room to grow in.
    void ReserveOwnFiles(const std::vector<MftRecord>& records)
    {
        std::vector<std::uint32_t> files(folders_.byRef.Size(), 0);
        std::vector<std::uint32_t> nameUnits(folders_.byRef.Size(), 0);
        for (const MftRecord& record : records) {
            if (!record.isDirectory && record.fileSize >= 0) {
                ++files[record.folderNumber];
                nameUnits[record.folderNumber] += static_cast<std::uint32_t>(record.fileName.size());
            }
        }
        for (std::uint32_t folder = 0; folder < files.size(); ++folder) {
            if (files[folder] != 0) {
                FolderNode& node = folders_.byRef.Folder(folder);
                node.files.reserve(files[folder]);
                node.fileNames.reserve(nameUnits[folder]);
            }
        }
    }

    void CountFiles(const std::vector<MftRecord>& records)
    {
        Step("files");
        ReserveOwnFiles(records);
        ownExtensions_.resize(folders_.byRef.Size());
        std::uint64_t fileIndex = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // The folders of files in record order are scattered over
            // memory, and reaching one takes two steps: its entries in the
            // tables by number, then the node and extension list they lead
            // to. Each step is asked for early enough to have arrived when
            // the next one needs it.
            if (i + 2 * kLookAhead < records.size()) {
                const std::uint32_t ahead = records[i + 2 * kLookAhead].folderNumber;
                __builtin_prefetch(&folders_.byRef.Folders()[ahead]);
                __builtin_prefetch(&ownExtensions_[ahead]);
            }
            if (i + kLookAhead < records.size()) {
                const std::uint32_t ahead = records[i + kLookAhead].folderNumber;
                __builtin_prefetch(&folders_.byRef.Folder(ahead).totalBytes, 1);
                __builtin_prefetch(ownExtensions_[ahead].begin(), 1);
            }
            const MftRecord& record = records[i];
            if (record.isDirectory) {
                continue;
            }
            if (!Probe(record.fileName)) {
                break;
            }
            if (record.fileSize < 0) {
                continue;  // its size is unknown: counted nowhere
            }
            const std::uint32_t extensionId = extensionIds_.Id(record.fileName, extensions_);
            const FileRecord file = MakeFileRecord(static_cast<std::uint64_t>(record.fileSize), record.diskSize,
                                                   extensions_.Category(extensionId), record.modified, record.flags);
            // One record and the scan: small enough for the path's maker to
            // be kept without an allocation for every file.
            CountFile(progress_, results_, file, [this, &record] { return FilePath(record); });
            if (progress_.filesScanned.load() % kMftStatusInterval == 0) {
                progress_.SetStatus(FilePath(record));
            }
            AddOwnFile(record.folderNumber, file, extensionId, static_cast<std::uint32_t>(fileIndex++));
            narrowName_.clear();
            AppendUtf16AsWtf8(narrowName_, record.fileName);
            folders_.byRef.Folder(record.folderNumber).KeepFile(narrowName_, file);
        }
    }

    // A folder's own files are gathered in its node's totals, which the fold
    // turns into the subtree's, and in a short list of extensions sorted by
    // number.
    void AddOwnFile(std::uint32_t folder, const FileRecord& file, std::uint32_t extensionId, std::uint32_t fileIndex)
    {
        FolderNode& node = folders_.byRef.Folder(folder);
        const std::uint64_t size = file.size;
        const std::uint64_t diskSize = CountedDiskSize(file);
        node.totalBytes += size;
        node.diskBytes += diskSize;
        node.fileCount += 1;
        node.categoryBytes[file.category] += size;
        node.categoryDiskBytes[file.category] += diskSize;
        node.categoryFiles[file.category] += 1;
        if (extensionId == ExtensionTable::kNone) {
            return;
        }
        OwnExtension& entry = ownExtensions_[folder].Find(extensionId, fileIndex);
        if (size > 0) {
            entry.bytes += size;
            entry.reachedIndex = fileIndex;
        }
    }

    // Every folder's totals are its own files' plus its subfolders'; the
    // same figures a roll-up of each file through all its ancestors gives.
    // Once a stop is seen (during the file pass or here), the folders not
    // yet written get their byte, file and category totals only: the
    // per-extension figures are most of this pass's work, and the stopped
    // scan is published as partial anyway.
    void FoldTallies()
    {
        Step("fold");
        tallies_.resize(folders_.byRef.Size());
        bool totalsOnly = false;
        for (std::size_t done = 0; done < topDown_.size(); ++done) {
            totalsOnly = totalsOnly || Stopped(done);
            const std::uint32_t ordinal = topDown_[topDown_.size() - 1 - done];
            // Folders deepest first are in no order in memory; as in the
            // file pass, each folder's entries by number are asked for
            // before what they lead to.
            if (done + 2 * kLookAhead < topDown_.size()) {
                const std::uint32_t ahead = topDown_[topDown_.size() - 1 - done - 2 * kLookAhead];
                __builtin_prefetch(&folders_.byRef.Folders()[ahead]);
                __builtin_prefetch(&tallies_[ahead], 1);
                __builtin_prefetch(&ownExtensions_[ahead]);
                __builtin_prefetch(&folders_.parentOf[ahead]);
            }
            if (done + kLookAhead < topDown_.size()) {
                const std::uint32_t ahead = topDown_[topDown_.size() - 1 - done - kLookAhead];
                __builtin_prefetch(&folders_.byRef.Folder(ahead).totalBytes, 1);
                __builtin_prefetch(ownExtensions_[ahead].begin());
                __builtin_prefetch(&tallies_[folders_.parentOf[ahead]], 1);
            }
            SubtreeTally& tally = tallies_[ordinal];
            const FolderNode& own = folders_.byRef.Folder(ordinal);
            tally.AddOwnTotals(own);
            if (!totalsOnly) {
                for (const OwnExtension& e : ownExtensions_[ordinal]) {
                    tally.AddExtension(e.id, e.bytes, e.reachedIndex);
                }
            }
            ownExtensions_[ordinal] = OwnExtensions();
            if (totalsOnly) {
                tally.WriteTotalsTo(folders_.byRef.Folder(ordinal));
            } else {
                tally.WriteTo(folders_.byRef.Folder(ordinal), extensions_);
            }
            if (ordinal != kRootOrdinal) {
                SubtreeTally& parent = tallies_[folders_.parentOf[ordinal]];
                if (totalsOnly) {
                    parent.MergeTotals(tally);
                } else {
                    parent.Merge(tally);
                }
                tally = SubtreeTally();
            }
        }
    }

    const std::atomic<bool>& stop_;
    ScanProgress& progress_;
    const std::string rootPath_;
    const char separator_;
    const ScanProbe* probe_;
    ScanResults results_;
    FolderTable folders_;
    std::vector<std::uint32_t> topDown_;
    std::vector<std::uint32_t> depthEnds_;  // where in topDown_ each depth's folders end
    FilesByFolder files_;
    std::vector<OwnExtensions> ownExtensions_;  // by folder number
    std::vector<SubtreeTally> tallies_;
    ExtensionTable extensions_;
    TableExtensionIds extensionIds_;
    std::string narrowName_;
};

} // namespace

ScanOutcome ScanChangeJournal(const std::string& rootPath, VolumeAccess& volume, const FileSizeQuery& query,
                              const ScanContext& context)
{
    context.progress.SetStatus(kReadingTableText);
    {
        MftEnumResult table = EnumerateMftRecords(rootPath, context.stop, volume);
        if (!context.stop && !table.succeeded) {
            return ScanOutcome::CouldNotRun(table.errorText);
        }
        if (!context.stop) {
            context.progress.skippedEntries.fetch_add(table.skippedRecords);
            MftScan scan(context, rootPath);
            if (scan.Run(table, &query)) {
                return ScanOutcome::Counted(std::move(scan.Results()), kMftCompleteText);
            }
        }
    }
    // Stopped before anything was counted: the records, folders and maps
    // above are gone by now.
    return ScanOutcome::NothingCounted();
}

Scanner ChangeJournalScanner(std::string rootPath, VolumeAccess& volume, FileSizeQuery query)
{
    return [rootPath = std::move(rootPath), &volume, query = std::move(query)](const ScanContext& context) {
        return ScanChangeJournal(rootPath, volume, query, context);
    };
}

ScanOutcome ScanRawTable(const std::string& rootPath, VolumeReader& volume, const ScanContext& context)
{
    context.progress.SetStatus(kReadingTableText);
    {
        MftEnumResult table = ReadRawTable(volume, context.stop);
        if (!context.stop && !table.succeeded) {
            return ScanOutcome::CouldNotRun(table.errorText);
        }
        if (!context.stop) {
            context.progress.skippedEntries.fetch_add(table.skippedRecords);
            context.progress.repeatedNamesLeftOut.fetch_add(table.repeatedNames);
            MftScan scan(context, rootPath);
            if (scan.Run(table, nullptr)) {
                return ScanOutcome::Counted(std::move(scan.Results()), kMftCompleteText);
            }
        }
    }
    return ScanOutcome::NothingCounted();
}
