#include "extfs/ext_scan.h"

#include <ext2fs/ext2_fs.h>
#include <ext2fs/ext2fs.h>
#include <et/com_err.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/volume_list.h"
#include "scan/categories.h"
#include "scan/directory_walk.h"

// How the raw read goes. Nearly all of a walk's time is the kernel building
// an in-memory inode for every file, one call at a time. Here the library
// reads the inode tables in whole-group blocks, with the next groups' tables
// already asked for, and keeps what a file's figures need (its length,
// blocks, time and names), by inode number. Then every folder's own blocks,
// sorted by where they lie on the disk and asked for ahead of the reading,
// give the entries: parent, name, inode. Grouped by folder, in the order
// the folder holds them, the entries become the tree exactly as the walk
// makes it: folders before their contents, each folder's entries in order,
// totals folded into the parent when a folder is done.

namespace {

constexpr std::size_t kStatusInterval = 100;
constexpr std::size_t kStopCheckInterval = 4096;
// Inode tables asked for ahead of the one being read: enough to keep the
// disk busy while a table is taken apart, a few megabytes each.
constexpr unsigned kGroupsAhead = 4;
// Folder blocks asked for ahead of the ones being read.
constexpr std::size_t kFolderBlocksAhead = 2048;
// Links followed one after another before a path counts as a loop: the
// kernel's own limit.
constexpr int kMaxLinkHops = 40;
// The longest link text a path may take.
constexpr std::size_t kMaxLinkText = PATH_MAX;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

enum class InodeKind : std::uint8_t { File, Folder, Link, Other };

// What a counted file or a followed link needs of its inode.
struct InodeInfo {
    std::uint64_t size = 0;
    std::uint64_t diskBytes = 0;
    std::uint32_t modified = 0;
    std::uint32_t extra = kNone;  // a folder: its index among the folders; a link: its index among the links
    std::uint16_t names = 0;
    InodeKind kind = InodeKind::Other;
};

struct FolderInfo {
    std::uint32_t inode = 0;
    std::uint32_t parent = 0;  // the inode its ".." names
    std::uint32_t firstEntry = 0;
    std::uint32_t entryCount = 0;
    std::int64_t modified = 0;
    bool listed = false;      // some entry names it: a second one is an inconsistency
    bool mountPoint = false;  // another mount lies over it: shown, never entered
};

// One name in a folder, as its block holds it.
struct Entry {
    std::uint32_t folder = 0;  // the index of the folder that holds it
    std::uint32_t inode = 0;
    std::uint32_t nameOffset = 0;
    std::uint8_t nameLength = 0;
};

struct LinkText {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// Inode numbers to their index among the kept inodes: open addressing,
// at most half full, eight bytes a slot.
class InodeIndex {
public:
    void Reserve(std::size_t count)
    {
        std::size_t slots = 1024;
        while (slots < count * 2) {
            slots *= 2;
        }
        if (slots > slots_.size()) {
            Rehash(slots);
        }
    }

    void Add(std::uint32_t inode, std::uint32_t index)
    {
        if ((used_ + 1) * 2 > slots_.size()) {
            Rehash(slots_.empty() ? 1024 : slots_.size() * 2);
        }
        Slot& slot = Find(slots_, inode);
        if (slot.inode == 0) {
            ++used_;
        }
        slot = Slot{inode, index};
    }

    std::uint32_t Find(std::uint32_t inode) const
    {
        if (slots_.empty()) {
            return kNone;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Mix(inode) & mask;; at = (at + 1) & mask) {
            if (slots_[at].inode == inode) {
                return slots_[at].index;
            }
            if (slots_[at].inode == 0) {
                return kNone;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t inode = 0;  // 0: free (no inode has number 0)
        std::uint32_t index = 0;
    };

    // Inode numbers come in runs: mixed before they pick a slot.
    static std::size_t Mix(std::uint32_t inode) { return static_cast<std::size_t>(inode * 0x9E3779B1u) ^ (inode >> 16); }

    static Slot& Find(std::vector<Slot>& slots, std::uint32_t inode)
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = Mix(inode) & mask;; at = (at + 1) & mask) {
            if (slots[at].inode == inode || slots[at].inode == 0) {
                return slots[at];
            }
        }
    }

    void Rehash(std::size_t size)
    {
        std::vector<Slot> larger(size);
        for (const Slot& slot : slots_) {
            if (slot.inode != 0) {
                Find(larger, slot.inode) = slot;
            }
        }
        slots_.swap(larger);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

std::string LibraryText(errcode_t code)
{
    const char* text = error_message(code);
    return text != nullptr ? text : "error " + std::to_string(code);
}

struct FileSystemCloser {
    void operator()(ext2_filsys fs) const { ext2fs_close_free(&fs); }
};
using FileSystem = std::unique_ptr<struct struct_ext2_filsys, FileSystemCloser>;

struct InodeScanCloser {
    void operator()(ext2_inode_scan scan) const { ext2fs_close_inode_scan(scan); }
};
using InodeScan = std::unique_ptr<struct ext2_struct_inode_scan, InodeScanCloser>;

struct DirBlockListCloser {
    void operator()(ext2_dblist list) const { ext2fs_free_dblist(list); }
};
using DirBlockList = std::unique_ptr<struct ext2_struct_dblist, DirBlockListCloser>;

std::string JoinPath(const std::string& folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

// As the walk tells holes: blocks short of the length rounded down to
// whole blocks.
bool LooksSparse(std::uint64_t size, std::uint64_t diskBytes, std::uint64_t blockSize)
{
    return diskBytes < size / blockSize * blockSize;
}

// Seconds since 1970 of an inode's modification, with the extra bits of a
// large inode that carry it past 2038.
std::int64_t ModifiedSeconds(const ext2_inode_large& inode, std::size_t inodeSize)
{
    std::int64_t seconds = static_cast<std::int32_t>(inode.i_mtime);
    constexpr std::size_t kExtraEnd = offsetof(ext2_inode_large, i_mtime_extra) + sizeof(inode.i_mtime_extra);
    if (inodeSize > EXT2_GOOD_OLD_INODE_SIZE &&
        EXT2_GOOD_OLD_INODE_SIZE + static_cast<std::size_t>(inode.i_extra_isize) >= kExtraEnd) {
        seconds += static_cast<std::int64_t>(inode.i_mtime_extra & EXT4_EPOCH_MASK) << 32;
    }
    return seconds;
}

class ExtRead {
public:
    ExtRead(const ExtVolumeTarget& target, const ScanContext& context)
        : target_(target), stop_(context.stop), progress_(context.progress), probe_(context.probe)
    {
    }

    ScanOutcome Run()
    {
        if (!Open()) {
            return Failed();
        }
        Step("inode tables");
        progress_.SetStatus("Reading the inode tables of " + target_.devicePath + "...");
        if (!ReadInodes()) {
            return Failed();
        }
        Step("folder blocks");
        progress_.SetStatus("Reading the folders of " + target_.devicePath + "...");
        if (!ReadFolders()) {
            return Failed();
        }
        fs_.reset();
        if (!GroupEntries() || !FindMountPoints()) {
            return Failed();
        }
        Step("tree");
        ScanResults results = BuildTree();
        return ScanOutcome::Counted(std::move(results), "Scan complete!");
    }

private:
    ScanOutcome Failed()
    {
        if (stop_ && error_.empty()) {
            return ScanOutcome::NothingCounted();
        }
        return ScanOutcome::CouldNotRun(kExtNotReadText + error_);
    }

    bool Fail(std::string why)
    {
        if (error_.empty()) {
            error_ = std::move(why);
        }
        return false;
    }

    void Step(std::string_view name) const
    {
        if (probe_ != nullptr && probe_->beforeStep) {
            probe_->beforeStep(name);
        }
    }

    bool Open()
    {
        ext2_filsys opened = nullptr;
        // Read-only, with the library's own checks (checksums included) on.
        const errcode_t code =
            ext2fs_open2(target_.devicePath.c_str(), nullptr, EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &opened);
        if (code != 0) {
            return Fail(LibraryText(code));
        }
        fs_.reset(opened);
        ext2_filsys fs = fs_.get();
        blockSize_ = fs->blocksize;
        inodeSize_ = EXT2_INODE_SIZE(fs->super);
        // A damaged or cut image claims blocks it does not have: said here,
        // before any read runs off its end.
        struct stat status {};
        if (::stat(target_.devicePath.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            const std::uint64_t claimed = ext2fs_blocks_count(fs->super) * blockSize_;
            if (claimed > static_cast<std::uint64_t>(status.st_size)) {
                return Fail("the file system claims " + std::to_string(claimed) + " bytes but the image holds " +
                            std::to_string(status.st_size) + " (cut short?)");
            }
        }
        fs->priv_data = this;
        fs->read_inode = &ExtRead::ReadHeldInode;
        return true;
    }

    // The library reads a folder's inode again to find its blocks; the
    // inode being looked at is already here.
    static errcode_t ReadHeldInode(ext2_filsys fs, ext2_ino_t inode, struct ext2_inode* out)
    {
        const auto* self = static_cast<const ExtRead*>(fs->priv_data);
        if (self == nullptr || self->heldInode_ != inode || self->held_ == nullptr) {
            return EXT2_ET_CALLBACK_NOTHANDLED;
        }
        std::memcpy(out, self->held_, sizeof(struct ext2_inode));
        return 0;
    }

    // The inode table of `group`, as far as it holds inodes in use, asked of
    // the disk ahead of its reading.
    void ReadAheadGroup(dgrp_t group)
    {
        ext2_filsys fs = fs_.get();
        if (group >= fs->group_desc_count) {
            return;
        }
        if (ext2fs_has_group_desc_csum(fs) && ext2fs_bg_flags_test(fs, group, EXT2_BG_INODE_UNINIT)) {
            return;
        }
        std::uint64_t inodes = fs->super->s_inodes_per_group;
        if (ext2fs_has_group_desc_csum(fs)) {
            inodes -= std::min<std::uint64_t>(inodes, ext2fs_bg_itable_unused(fs, group));
        }
        const std::uint64_t blocks = (inodes * inodeSize_ + blockSize_ - 1) / blockSize_;
        if (blocks > 0) {
            io_channel_cache_readahead(fs->io, ext2fs_inode_table_loc(fs, group), blocks);
        }
    }

    static errcode_t GroupDone(ext2_filsys, ext2_inode_scan, dgrp_t group, void* self)
    {
        auto* read = static_cast<ExtRead*>(self);
        read->ReadAheadGroup(group + 1 + kGroupsAhead);
        return read->stop_ ? EXT2_ET_CANCEL_REQUESTED : 0;
    }

    bool ReadInodes()
    {
        ext2_filsys fs = fs_.get();
        const std::uint64_t inUse = fs->super->s_inodes_count - std::min(fs->super->s_inodes_count,
                                                                         fs->super->s_free_inodes_count);
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(inUse, 1u << 24));
        inodes_.reserve(room);
        index_.Reserve(room);
        ext2_inode_scan opened = nullptr;
        const int tableBlocks = static_cast<int>(std::clamp<unsigned>(fs->inode_blocks_per_group, 8, 4096));
        errcode_t code = ext2fs_open_inode_scan(fs, tableBlocks, &opened);
        if (code != 0) {
            return Fail(LibraryText(code));
        }
        InodeScan scan(opened);
        ext2fs_set_inode_callback(scan.get(), &ExtRead::GroupDone, this);
        for (dgrp_t group = 0; group <= kGroupsAhead; ++group) {
            ReadAheadGroup(group);
        }
        std::vector<unsigned char> buffer(std::max<std::size_t>(inodeSize_, sizeof(ext2_inode_large)));
        auto* inode = reinterpret_cast<ext2_inode_large*>(buffer.data());
        const ext2_ino_t firstOrdinary = EXT2_FIRST_INO(fs->super);
        DirBlockListStart();
        for (std::size_t seen = 0;; ++seen) {
            if (seen % kStopCheckInterval == 0 && stop_) {
                return false;
            }
            ext2_ino_t number = 0;
            code = ext2fs_get_next_inode_full(scan.get(), &number, reinterpret_cast<ext2_inode*>(inode),
                                              static_cast<int>(inodeSize_));
            if (code == EXT2_ET_CANCEL_REQUESTED) {
                return false;
            }
            if (code != 0) {
                return Fail(LibraryText(code));
            }
            if (number == 0) {
                break;  // the last table is done
            }
            if (inode->i_links_count == 0 || inode->i_mode == 0 ||
                (number < firstOrdinary && number != EXT2_ROOT_INO)) {
                continue;  // free, or the file system's own
            }
            if (!KeepInode(number, *inode)) {
                return false;
            }
        }
        if (index_.Find(EXT2_ROOT_INO) == kNone || inodes_[index_.Find(EXT2_ROOT_INO)].kind != InodeKind::Folder) {
            return Fail("its root folder is missing");
        }
        return true;
    }

    bool KeepInode(ext2_ino_t number, ext2_inode_large& inode)
    {
        InodeInfo info;
        info.modified = FileRecordTime(ModifiedSeconds(inode, inodeSize_));
        info.names = inode.i_links_count;
        auto* small = reinterpret_cast<ext2_inode*>(&inode);
        if (LINUX_S_ISREG(inode.i_mode)) {
            info.kind = InodeKind::File;
            info.size = EXT2_I_SIZE(small);
            info.diskBytes = ext2fs_get_stat_i_blocks(fs_.get(), small) * 512;
        } else if (LINUX_S_ISDIR(inode.i_mode)) {
            info.kind = InodeKind::Folder;
            info.extra = static_cast<std::uint32_t>(folders_.size());
            FolderInfo folder;
            folder.inode = number;
            folder.modified = ModifiedSeconds(inode, inodeSize_);
            folders_.push_back(folder);
            if (!ListFolderBlocks(number, inode)) {
                return false;
            }
        } else if (LINUX_S_ISLNK(inode.i_mode)) {
            info.kind = InodeKind::Link;
            info.extra = static_cast<std::uint32_t>(links_.size());
            links_.push_back(ReadLinkText(number, inode));
        }
        if (inodes_.size() >= kNone) {
            return Fail("it holds more inodes than can be counted");
        }
        index_.Add(number, static_cast<std::uint32_t>(inodes_.size()));
        inodes_.push_back(info);
        return true;
    }

    // The text of a link, where it is short enough to be a path: kept in
    // the inode itself, in its inline data, or in a block of its own.
    LinkText ReadLinkText(ext2_ino_t number, ext2_inode_large& inode)
    {
        auto* small = reinterpret_cast<ext2_inode*>(&inode);
        const std::uint64_t length = EXT2_I_SIZE(small);
        if (length == 0 || length > kMaxLinkText) {
            return {};
        }
        std::string text(static_cast<std::size_t>(length), '\0');
        ext2_filsys fs = fs_.get();
        if (ext2fs_is_fast_symlink(small)) {
            std::memcpy(text.data(), small->i_block, std::min<std::size_t>(text.size(), sizeof(small->i_block)));
        } else if ((inode.i_flags & EXT4_INLINE_DATA_FL) != 0) {
            std::vector<char> data(EXT2_INODE_SIZE(fs->super) + sizeof(small->i_block));
            std::size_t got = data.size();
            Hold(number, small);
            if (ext2fs_inline_data_size(fs, number, &got) != 0 || got > data.size() ||
                ext2fs_inline_data_get(fs, number, small, data.data(), &got) != 0) {
                return {};
            }
            text.assign(data.data(), std::min<std::size_t>(got, text.size()));
        } else {
            ext2_file_t file = nullptr;
            if (ext2fs_file_open2(fs, number, small, 0, &file) != 0) {
                return {};
            }
            unsigned int got = 0;
            const errcode_t code = ext2fs_file_read(file, text.data(), static_cast<unsigned int>(text.size()), &got);
            ext2fs_file_close(file);
            if (code != 0) {
                return {};
            }
            text.resize(got);
        }
        text.resize(std::strlen(text.c_str()));
        const LinkText kept{static_cast<std::uint32_t>(linkTexts_.size()), static_cast<std::uint32_t>(text.size())};
        linkTexts_ += text;
        return kept;
    }

    void Hold(ext2_ino_t number, ext2_inode* inode)
    {
        heldInode_ = number;
        held_ = inode;
    }

    void DirBlockListStart()
    {
        ext2_dblist list = nullptr;
        if (ext2fs_init_dblist(fs_.get(), &list) == 0) {
            blocks_.reset(list);
        }
    }

    struct BlockWalk {
        ExtRead* read;
        ext2_ino_t folder;
        std::uint64_t volumeBlocks;
        std::uint64_t firstBlock;
        errcode_t failure = 0;
    };

    static int NoteFolderBlock(ext2_filsys, blk64_t* block, e2_blkcnt_t index, blk64_t, int, void* data)
    {
        auto* walk = static_cast<BlockWalk*>(data);
        if (index < 0) {
            return 0;  // a block of the map, not of the folder
        }
        if (*block < walk->firstBlock || *block >= walk->volumeBlocks) {
            walk->failure = EXT2_ET_BAD_BLOCK_NUM;
            return BLOCK_ABORT;
        }
        // A folder's blocks can be no more than the volume has: more means
        // blocks claimed twice over, and the read would never end.
        if (++walk->read->folderBlocks_ > walk->volumeBlocks) {
            walk->failure = EXT2_ET_DIR_CORRUPTED;
            return BLOCK_ABORT;
        }
        const errcode_t code = ext2fs_add_dir_block2(walk->read->blocks_.get(), walk->folder, *block, index);
        if (code != 0) {
            walk->failure = code;
            return BLOCK_ABORT;
        }
        return 0;
    }

    bool ListFolderBlocks(ext2_ino_t number, ext2_inode_large& inode)
    {
        if (blocks_ == nullptr) {
            return Fail("no room for the list of folder blocks");
        }
        ext2_filsys fs = fs_.get();
        auto* small = reinterpret_cast<ext2_inode*>(&inode);
        if ((inode.i_flags & EXT4_INLINE_DATA_FL) != 0) {
            inlineFolders_.push_back(number);  // its entries are in the inode: read on their own
            return true;
        }
        if (!ext2fs_inode_has_valid_blocks2(fs, small)) {
            return true;
        }
        Hold(number, small);
        BlockWalk walk{this, number, ext2fs_blocks_count(fs->super), fs->super->s_first_data_block};
        const errcode_t code =
            ext2fs_block_iterate3(fs, number, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY, nullptr,
                                  &ExtRead::NoteFolderBlock, &walk);
        Hold(0, nullptr);
        if (walk.failure != 0 || code != 0) {
            return Fail("folder " + std::to_string(number) + ": " + LibraryText(walk.failure != 0 ? walk.failure : code));
        }
        return true;
    }

    struct BlockRun {
        blk64_t start = 0;
        blk64_t count = 0;
    };

    static int NoteRun(ext2_filsys, struct ext2_db_entry2* entry, void* data)
    {
        auto* runs = static_cast<std::vector<BlockRun>*>(data);
        if (!runs->empty() && runs->back().start + runs->back().count == entry->blk) {
            ++runs->back().count;
        } else {
            runs->push_back({entry->blk, 1});
        }
        return 0;
    }

    // Asks the disk for the folder blocks up to `until` (counted in blocks
    // of the sorted list), those not asked for yet.
    void ReadAheadBlocks(std::size_t until)
    {
        while (nextRun_ < runs_.size() && blocksAskedFor_ < until) {
            const BlockRun& run = runs_[nextRun_++];
            io_channel_cache_readahead(fs_->io, run.start, run.count);
            blocksAskedFor_ += run.count;
        }
    }

    static int NoteEntry(ext2_ino_t folderInode, int which, struct ext2_dir_entry* entry, int offset, int, char*,
                         void* data)
    {
        auto* read = static_cast<ExtRead*>(data);
        if (offset == 0) {
            ++read->blocksRead_;
            if (read->blocksRead_ + kFolderBlocksAhead / 2 > read->blocksAskedFor_) {
                read->ReadAheadBlocks(read->blocksRead_ + kFolderBlocksAhead);
            }
            if (read->stop_) {
                return DIRENT_ABORT;
            }
        }
        if (entry->inode == 0) {
            return 0;  // a free slot, or an index block's cover
        }
        return read->KeepEntry(folderInode, which, *entry) ? 0 : DIRENT_ABORT;
    }

    bool KeepEntry(ext2_ino_t folderInode, int which, const ext2_dir_entry& entry)
    {
        const std::uint32_t folderIndex = FolderIndex(folderInode);
        if (folderIndex == kNone) {
            return Fail("folder " + std::to_string(folderInode) + " is not a folder");
        }
        if (which == DIRENT_DOT_FILE) {
            return true;
        }
        if (which == DIRENT_DOT_DOT_FILE) {
            folders_[folderIndex].parent = entry.inode;
            return true;
        }
        const int length = ext2fs_dirent_name_len(&entry);
        if (names_.size() + static_cast<std::size_t>(length) >= kNone || entries_.size() >= kNone) {
            return Fail("its folders hold more names than can be counted");
        }
        entries_.push_back(Entry{folderIndex, entry.inode, static_cast<std::uint32_t>(names_.size()),
                                 static_cast<std::uint8_t>(length)});
        names_.append(entry.name, static_cast<std::size_t>(length));
        return true;
    }

    std::uint32_t FolderIndex(std::uint32_t inode) const
    {
        const std::uint32_t at = index_.Find(inode);
        if (at == kNone || inodes_[at].kind != InodeKind::Folder) {
            return kNone;
        }
        return inodes_[at].extra;
    }

    bool ReadFolders()
    {
        ext2_filsys fs = fs_.get();
        ext2_dblist list = blocks_.get();
        // Sorted by block, so the disk reads them in one sweep.
        ext2fs_dblist_sort2(list, nullptr);
        ext2fs_dblist_iterate2(list, &ExtRead::NoteRun, &runs_);
        ReadAheadBlocks(kFolderBlocksAhead);
        entries_.reserve(inodes_.size());
        errcode_t code = ext2fs_dblist_dir_iterate(list, DIRENT_FLAG_INCLUDE_EMPTY, nullptr, &ExtRead::NoteEntry, this);
        if (!error_.empty() || stop_) {
            return false;
        }
        if (code != 0) {
            return Fail(LibraryText(code));
        }
        blocks_.reset();
        runs_ = {};
        for (const ext2_ino_t folder : inlineFolders_) {
            code = ext2fs_dir_iterate2(fs, folder, DIRENT_FLAG_INCLUDE_EMPTY, nullptr, &ExtRead::NoteEntry, this);
            if (!error_.empty() || stop_) {
                return false;
            }
            if (code != 0) {
                return Fail("folder " + std::to_string(folder) + ": " + LibraryText(code));
            }
        }
        return true;
    }

    // Whether the file system may have changed under the read: then what
    // does not hang together is left out and counted, else it ends the read.
    bool Tolerate(std::string why)
    {
        if (!target_.mounted) {
            return Fail(std::move(why));
        }
        ++leftOut_;
        return true;
    }

    // Puts every folder's entries together, in the order its blocks hold
    // them, and checks that each names an inode in use and each folder is
    // named once, so that the tree built from them has no loop.
    bool GroupEntries()
    {
        const std::uint32_t rootFolder = FolderIndex(EXT2_ROOT_INO);
        folders_[rootFolder].listed = true;
        std::vector<Entry> kept;
        kept.reserve(entries_.size());
        for (const Entry& entry : entries_) {
            const std::uint32_t at = index_.Find(entry.inode);
            if (at == kNone) {
                if (!Tolerate("an entry names inode " + std::to_string(entry.inode) + ", which is not in use")) {
                    return false;
                }
                continue;
            }
            if (inodes_[at].kind == InodeKind::Folder) {
                FolderInfo& folder = folders_[inodes_[at].extra];
                if (folder.listed) {
                    if (!Tolerate("folder " + std::to_string(entry.inode) + " is named in two places")) {
                        return false;
                    }
                    continue;
                }
                folder.listed = true;
            }
            kept.push_back(entry);
            ++folders_[entry.folder].entryCount;
        }
        if (target_.mounted && leftOut_ > std::max<std::size_t>(1000, entries_.size() / 100)) {
            return Fail(std::to_string(leftOut_) + " entries led nowhere: the file system changed too much while it "
                        "was read");
        }
        entries_ = {};
        std::uint32_t next = 0;
        for (FolderInfo& folder : folders_) {
            folder.firstEntry = next;
            next += folder.entryCount;
            folder.entryCount = 0;
        }
        entries_.resize(kept.size());
        for (const Entry& entry : kept) {
            FolderInfo& folder = folders_[entry.folder];
            entries_[folder.firstEntry + folder.entryCount++] = entry;
        }
        return true;
    }

    std::string_view NameOf(const Entry& entry) const
    {
        return std::string_view(names_).substr(entry.nameOffset, entry.nameLength);
    }

    // The entry of folder `folder` named `name`, if any.
    const Entry* Lookup(std::uint32_t folder, std::string_view name) const
    {
        const FolderInfo& info = folders_[folder];
        for (std::uint32_t i = info.firstEntry; i < info.firstEntry + info.entryCount; ++i) {
            if (NameOf(entries_[i]) == name) {
                return &entries_[i];
            }
        }
        return nullptr;
    }

    // The folders other mounts lie over, found by their paths from the root.
    bool FindMountPoints()
    {
        for (const std::string& mountPoint : target_.mountPointsBelow) {
            std::string_view rest(mountPoint);
            if (rest.substr(0, target_.rootPath.size()) != target_.rootPath) {
                continue;
            }
            rest.remove_prefix(target_.rootPath.size());
            std::uint32_t folder = FolderIndex(EXT2_ROOT_INO);
            while (folder != kNone && !rest.empty()) {
                const std::size_t slash = rest.find('/');
                const std::string_view part = rest.substr(0, slash);
                rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
                if (part.empty() || part == ".") {
                    continue;
                }
                const Entry* entry = Lookup(folder, part);
                folder = entry == nullptr ? kNone : FolderIndex(entry->inode);
                if (folder != kNone && folders_[folder].mountPoint) {
                    folder = kNone;  // below another mount: not this file system's
                }
            }
            if (folder != kNone) {
                folders_[folder].mountPoint = true;
            }
        }
        return true;
    }

    enum class LinkEnd { Folder, Other, AskSystem };

    struct Reached {
        LinkEnd end = LinkEnd::Other;
        std::uint32_t folder = kNone;
    };

    // Where the text of a link in `folder` leads, followed through this
    // file system's own folders and links as the kernel would follow it.
    // Where the way leaves the file system (a mount over a folder, a path
    // from the top of a file system mounted elsewhere than /), only the
    // system can tell.
    Reached Follow(std::uint32_t folder, std::string_view text, int& hops) const
    {
        if (text.empty()) {
            return {};
        }
        const std::uint32_t top = FolderIndex(EXT2_ROOT_INO);
        const bool topIsSystemTop = !target_.mounted || target_.rootPath == "/";
        std::uint32_t at = folder;
        if (text.front() == '/') {
            if (!topIsSystemTop) {
                return {LinkEnd::AskSystem, kNone};
            }
            at = top;
        }
        while (!text.empty()) {
            const std::size_t slash = text.find('/');
            const std::string_view part = text.substr(0, slash);
            text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                if (at == top) {
                    if (!topIsSystemTop) {
                        return {LinkEnd::AskSystem, kNone};
                    }
                    continue;
                }
                at = FolderIndex(folders_[at].parent);
                if (at == kNone) {
                    return {};
                }
                continue;
            }
            const Entry* entry = Lookup(at, part);
            if (entry == nullptr) {
                return {};
            }
            const InodeInfo& info = inodes_[index_.Find(entry->inode)];
            if (info.kind == InodeKind::Link) {
                if (++hops > kMaxLinkHops || info.extra >= links_.size()) {
                    return {};
                }
                const LinkText& link = links_[info.extra];
                const Reached through = Follow(at, std::string_view(linkTexts_).substr(link.offset, link.length), hops);
                if (through.end != LinkEnd::Folder) {
                    return through;
                }
                at = through.folder;
            } else if (info.kind == InodeKind::Folder) {
                at = info.extra;
            } else {
                return {};
            }
            if (folders_[at].mountPoint) {
                return {LinkEnd::AskSystem, kNone};
            }
        }
        return {LinkEnd::Folder, at};
    }

    bool LinkLeadsToFolder(std::uint32_t folder, const InodeInfo& link, const std::string& path) const
    {
        if (link.extra >= links_.size()) {
            return false;
        }
        const LinkText& text = links_[link.extra];
        int hops = 0;
        const Reached reached = Follow(folder, std::string_view(linkTexts_).substr(text.offset, text.length), hops);
        if (reached.end == LinkEnd::AskSystem) {
            struct stat status {};
            return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        return reached.end == LinkEnd::Folder;
    }

    struct Frame {
        std::shared_ptr<FolderNode> node;
        std::uint32_t folder = 0;
        std::uint32_t next = 0;
        SubtreeTally tally;
    };

    // Room for every subfolder and file at once, as the walk gives it.
    void ReserveRoom(FolderNode& node, const FolderInfo& folder) const
    {
        std::size_t subfolders = 0;
        std::size_t files = 0;
        std::size_t nameBytes = 0;
        for (std::uint32_t i = folder.firstEntry; i < folder.firstEntry + folder.entryCount; ++i) {
            const InodeInfo& info = inodes_[index_.Find(entries_[i].inode)];
            if (info.kind == InodeKind::File) {
                ++files;
                nameBytes += entries_[i].nameLength;
            } else if (info.kind != InodeKind::Other) {
                ++subfolders;
            }
        }
        node.children.reserve(subfolders);
        node.files.reserve(files);
        node.fileNames.reserve(nameBytes);
    }

    void Enter(std::shared_ptr<FolderNode> node, std::uint32_t folder)
    {
        node->modified = folders_[folder].modified;
        ReserveRoom(*node, folders_[folder]);
        Frame frame;
        frame.node = std::move(node);
        frame.folder = folder;
        frame.next = folders_[folder].firstEntry;
        frames_.push_back(std::move(frame));
    }

    void Leave()
    {
        Frame& frame = frames_.back();
        frame.tally.WriteTo(*frame.node, extensions_);
        if (frames_.size() > 1) {
            frames_[frames_.size() - 2].tally.Merge(frame.tally);
        }
        frames_.pop_back();
    }

    ScanResults BuildTree()
    {
        ScanResults results = BeginScanResults(target_.rootPath);
        progress_.skippedEntries.fetch_add(leftOut_);
        Enter(results.root, FolderIndex(EXT2_ROOT_INO));
        const bool probing = probe_ != nullptr && probe_->beforeEntry;
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            const FolderInfo& folder = folders_[frame.folder];
            if (frame.next == folder.firstEntry + folder.entryCount) {
                Leave();
                continue;
            }
            const Entry& entry = entries_[frame.next];
            const std::string_view name = NameOf(entry);
            if (probing) {
                probe_->beforeEntry(JoinPath(frame.node->path, name));
            }
            if (stop_) {
                break;
            }
            if (progress_.filesScanned.load() % kStatusInterval == 0) {
                progress_.SetStatus(JoinPath(frame.node->path, name));
            }
            ++frame.next;
            const InodeInfo& info = inodes_[index_.Find(entry.inode)];
            switch (info.kind) {
            case InodeKind::File:
                AddFile(frame, entry, info, name, results);
                break;
            case InodeKind::Folder:
                AddFolder(frame, info.extra, name, false);
                break;
            case InodeKind::Link:
                if (LinkLeadsToFolder(frame.folder, info, JoinPath(frame.node->path, name))) {
                    AddFolder(frame, kNone, name, true);
                }
                break;
            case InodeKind::Other:
                break;
            }
        }
        while (!frames_.empty()) {
            Leave();
        }
        return results;
    }

    void AddFolder(Frame& frame, std::uint32_t folder, std::string_view name, bool isLink)
    {
        auto node = std::make_shared<FolderNode>();
        node->name = name;
        node->path = JoinPath(frame.node->path, name);
        node->parent = frame.node.get();
        node->isLink = isLink;
        frame.node->children.push_back(node);
        if (folder == kNone || folders_[folder].mountPoint) {
            return;  // a link to a folder, or another file system: a node with nothing in it
        }
        Enter(std::move(node), folder);
    }

    void AddFile(Frame& frame, const Entry& entry, const InodeInfo& info, std::string_view name, ScanResults& results)
    {
        if (info.names > 1) {
            const auto [first, isNew] = firstNames_.try_emplace(
                entry.inode, Place{frame.node.get(), static_cast<std::uint32_t>(frame.node->files.size())});
            if (!isNew) {
                FileRecord& counted = first->second.folder->files[first->second.file];
                counted.flags = static_cast<std::uint8_t>(counted.flags | file_flags::kSeveralNames);
                progress_.repeatedNamesLeftOut.fetch_add(1);
                return;
            }
        }
        const std::uint32_t extension = extensions_.Id(LowerAscii(WalkExtension(name)));
        const std::uint8_t flags =
            static_cast<std::uint8_t>((LooksSparse(info.size, info.diskBytes, blockSize_) ? file_flags::kSparse : 0) |
                                      (info.names > 1 ? file_flags::kSeveralNames : 0));
        const FileRecord file =
            MakeFileRecord(info.size, info.diskBytes, extensions_.Category(extension), info.modified, flags);
        CountFile(progress_, results, file, [&] { return JoinPath(frame.node->path, name); });
        frame.tally.AddFile(file, extension, fileIndex_++);
        frame.node->KeepFile(name, file);
    }

    const ExtVolumeTarget& target_;
    const std::atomic<bool>& stop_;
    ScanProgress& progress_;
    const ScanProbe* probe_;
    std::string error_;

    FileSystem fs_;
    std::uint64_t blockSize_ = 4096;
    std::size_t inodeSize_ = EXT2_GOOD_OLD_INODE_SIZE;
    ext2_ino_t heldInode_ = 0;
    ext2_inode* held_ = nullptr;

    std::vector<InodeInfo> inodes_;
    InodeIndex index_;
    std::vector<FolderInfo> folders_;
    std::vector<LinkText> links_;
    std::string linkTexts_;

    DirBlockList blocks_;
    std::uint64_t folderBlocks_ = 0;
    std::vector<ext2_ino_t> inlineFolders_;
    std::vector<BlockRun> runs_;
    std::size_t nextRun_ = 0;
    std::size_t blocksAskedFor_ = 0;
    std::size_t blocksRead_ = 0;

    std::vector<Entry> entries_;
    std::string names_;
    std::size_t leftOut_ = 0;

    struct Place {
        FolderNode* folder = nullptr;
        std::uint32_t file = 0;
    };
    std::deque<Frame> frames_;  // a deque: entering a folder must not move the frames above
    std::uint64_t fileIndex_ = 0;
    ExtensionTable extensions_;
    std::unordered_map<std::uint32_t, Place> firstNames_;  // files with several names, by inode
};

bool IsExtType(const std::string& type)
{
    return type == "ext4" || type == "ext3" || type == "ext2";
}

bool IsBelow(const std::string& path, const std::string& folder)
{
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return folder == "/" || path[folder.size()] == '/';
}

std::string ErrnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

ScanOutcome ScanExtVolume(const ExtVolumeTarget& target, const ScanContext& context)
{
    context.progress.usedMftScan = false;
    ExtRead read(target, context);
    return read.Run();
}

bool HoldsExtFileSystem(const std::string& devicePath)
{
    ext2_filsys opened = nullptr;
    const errcode_t code = ext2fs_open2(devicePath.c_str(), nullptr, EXT2_FLAG_64BITS | EXT2_FLAG_SUPER_ONLY, 0, 0,
                                        unix_io_manager, &opened);
    if (code == 0) {
        ext2fs_close_free(&opened);
        return true;
    }
    return code != EXT2_ET_BAD_MAGIC && code != EXT2_ET_SHORT_READ && code != EXT2_ET_MAGIC_EXT2FS_FILSYS &&
           code != static_cast<errcode_t>(ENOENT) && code != static_cast<errcode_t>(EACCES);
}

bool ExtVolumeForRoot(const std::string& rootPath, ExtVolumeTarget& target, std::string& reason)
{
    char* resolved = ::realpath(rootPath.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    const std::string root = resolved;
    std::free(resolved);
    std::optional<MountEntry> mount;
    std::vector<std::string> below;
    for (MountEntry& entry : ParseMountTable(ReadMountTableText())) {
        if (entry.mountPoint == root) {
            mount = std::move(entry);  // a later line is mounted over an earlier one
        } else if (IsBelow(entry.mountPoint, root)) {
            below.push_back(entry.mountPoint);
        }
    }
    // Only the top of the file system: a folder bound in from inside it
    // would need the whole table read for a part of it.
    if (!mount || !IsExtType(mount->fileSystem) || mount->root != "/") {
        return false;
    }
    std::string device = mount->source;
    struct stat status {};
    // Some systems name the root's device /dev/root, which need not exist:
    // the device's own numbers find it.
    if (::stat(device.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) {
        struct stat top {};
        if (::stat(root.c_str(), &top) == 0) {
            device = "/dev/block/" + std::to_string(major(top.st_dev)) + ":" + std::to_string(minor(top.st_dev));
        }
    }
    if (::access(device.c_str(), R_OK) != 0) {
        reason = kExtNotReadText + ("cannot read " + device + ": " + ErrnoText(errno));
        return false;
    }
    target.devicePath = device;
    target.rootPath = root;
    target.mounted = true;
    target.mountPointsBelow = std::move(below);
    return true;
}
