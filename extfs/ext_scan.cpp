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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "extfs/run_reader_io.h"
#include "platform/dir_reader.h"
#include "platform/volume_list.h"
#include "scan/categories.h"
#include "scan/directory_walk.h"

// How the raw read goes. Nearly all of a walk's time is the kernel building
// an in-memory inode for every file, one call at a time. Here the library
// reads the inode tables in whole-group blocks, with the next groups' tables
// already asked for, two halves of the volume side by side, and keeps what
// a file's figures need (its length, blocks, time and names) by inode
// number. Then the folders' own blocks, all asked for at once in the order
// they lie on the disk and read a run at a time, are taken apart folder by
// folder on a thread of their own, each in the order it holds its entries,
// while this thread puts each folder's files into its node with their
// figures and hangs its subfolders below it. Last, one pass from the root
// gives every folder its path, counts the files into the categories and
// the large-file list, follows the links and folds the totals upwards, as
// the walk does.
//
// Memory: the walk keeps its tree and a few hundred thousand entries
// waiting; this keeps its tree and, until the tree is made, 9 bytes and a
// bit for every inode in use. Entries are never kept apart from the tree
// beyond the few thousand on their way to it.

namespace {

constexpr std::size_t kStatusInterval = 100;
constexpr std::size_t kStopCheckInterval = 4096;
// Inode tables asked for ahead of the one being read: enough to keep the
// disk busy while a table is taken apart, a few megabytes each.
constexpr unsigned kGroupsAhead = 4;
// Links followed one after another before a path counts as a loop: the
// kernel's own limit.
constexpr int kMaxLinkHops = 40;
// The longest link text a path may take.
constexpr std::size_t kMaxLinkText = PATH_MAX;
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Below this many inodes in use, one reader of the tables is done before a
// second could be set going.
constexpr std::uint64_t kInodesWorthTwoReaders = 65536;
// Folder blocks at most this many blocks apart are read in one piece.
constexpr blk64_t kBridgedBlocks = 8;
// Folders up to this many names are looked through one by one when a link
// is followed through them.
constexpr std::size_t kScannedFolderNames = 64;

enum class InodeKind : std::uint8_t { File, Folder, Link, Other };

// What a counted file or a followed link needs of its inode, in 9 bytes:
// held for every inode in use until the tree is made, it is most of the
// read's memory beyond the tree. Most files take the blocks their length
// needs and no more, or none at all, which a mark says; the blocks of the
// others, and a length past 32 bits, are kept beside it.
#pragma pack(push, 1)
struct InodeInfo {
    // A file: the low 32 bits of its length; a folder: its index among the
    // folders; a link: its index among the links.
    std::uint32_t low = 0;
    std::uint32_t modified = 0;
    std::uint8_t marks = 0;

    static constexpr std::uint8_t kKindBits = 3;
    static constexpr std::uint8_t kSeveralNames = 4;
    static constexpr std::uint8_t kLarge = 8;            // its figures are kept among the large ones
    static constexpr std::uint8_t kBlocksAsLength = 16;  // whole blocks for its length, nothing more or less
    static constexpr std::uint8_t kNoBlocks = 32;        // all hole, or kept within its inode

    InodeKind Kind() const { return static_cast<InodeKind>(marks & kKindBits); }
};
#pragma pack(pop)
static_assert(sizeof(InodeInfo) == 9);

// The blocks of a file whose blocks its length does not tell, by its place
// among the kept inodes.
struct OddBlocks {
    std::uint32_t at = 0;
    std::uint32_t blocks = 0;  // of 512 bytes
};

// A file's length and blocks where either runs past 32 bits.
struct LargeFigures {
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;
};

struct FolderInfo {
    std::uint32_t inode = 0;
    std::uint32_t parent = kNone;  // the folder its ".." names
    std::int64_t modified = 0;
    std::shared_ptr<FolderNode> node;  // made when the folder or an entry for it is first met
    std::uint32_t firstLink = 0;  // where its links start among the links met in folders
    std::uint32_t linkCount = 0;
    bool read = false;        // its entries are kept: they all come at once
    bool listed = false;      // an entry names it: a second one is an inconsistency
    bool mountPoint = false;  // another mount lies over it: shown, never entered
};

struct LinkText {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// A link met in a folder: followed once the whole tree is known.
struct LinkEntry {
    std::uint32_t link = 0;  // its index among the links' texts
    std::uint32_t nameOffset = 0;  // into the link names
    std::uint8_t nameLength = 0;
};

// Lets go of a container's memory, not only of what it holds.
template <typename Container>
void Release(Container& container)
{
    Container().swap(container);
}

std::string LibraryText(errcode_t code)
{
    // error_message knows the library's own texts only once their table is
    // added; without it a reason reads "Unknown code ext2 36".
    static const bool tableAdded = [] {
        initialize_ext2_error_table();
        return true;
    }();
    (void)tableAdded;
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

// Whether a folder block's entries lead from its start exactly to its end,
// each long enough for its name. The library stops at an entry that does
// not, but when it goes through many blocks at once, the next block read
// whole clears the report: the rest of the damaged block would be lost
// without a word. Fields are taken by offset, never by casting onto the
// block.
bool EntriesFillBlock(ext2_filsys fs, const char* block, int blockSize)
{
    constexpr int kEntryHeader = 8;  // inode, length, name length, type
    int at = 0;
    while (at < blockSize) {
        if (blockSize - at < kEntryHeader) {
            return false;
        }
        ext2_dir_entry header{};
        std::memcpy(&header, block + at, kEntryHeader);
        unsigned int length = 0;
        if (ext2fs_get_rec_len(fs, &header, &length) != 0 || length < kEntryHeader || length % 4 != 0 ||
            length > static_cast<unsigned int>(blockSize - at) ||
            static_cast<unsigned int>(ext2fs_dirent_name_len(&header)) + kEntryHeader > length) {
            return false;
        }
        at += static_cast<int>(length);
    }
    return true;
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

// A file system opened for reading only, with the library's own checks
// (checksums included) on; null with the reason in `why` when it will not
// open.
FileSystem OpenFileSystem(const std::string& devicePath, std::string& why)
{
    ext2_filsys opened = nullptr;
    const errcode_t code =
        ext2fs_open2(devicePath.c_str(), nullptr, EXT2_FLAG_64BITS, 0, 0, RunReaderIoManager(), &opened);
    if (code != 0) {
        // A device the system will not open says so with a bare errno.
        const bool systemRefused = code > 0 && code < 4096;
        why = systemRefused ? "cannot open " + devicePath + ": " + LibraryText(code) : LibraryText(code);
        return nullptr;
    }
    return FileSystem(opened);
}

// Which inodes of a group are kept, a bit each, and where they lie among
// the kept ones: a fortieth of the room a list of their numbers takes.
struct GroupIndex {
    std::uint32_t first = 0;           // the place of the group's first kept inode
    std::vector<std::uint64_t> bits;   // empty: none kept
    std::vector<std::uint32_t> below;  // per word of bits, the marks before it in the group
};

// A folder block as the library lists it.
struct FolderBlock {
    ext2_ino_t folder = 0;
    blk64_t block = 0;
    e2_blkcnt_t index = 0;
};

// The inode tables of a run of groups, read on one handle of the file
// system: what the tree needs of every inode in use, every folder's
// blocks and every link's text. Two of these read the two halves of a
// volume's groups side by side, each on a core, and are joined in order.
class TableReader {
public:
    TableReader(ext2_filsys fs, dgrp_t firstGroup, dgrp_t endGroup, bool mounted, const std::atomic<bool>& stop)
        : fs_(fs), firstGroup_(firstGroup), endGroup_(endGroup), mounted_(mounted), stop_(stop)
    {
        blockSize_ = fs->blocksize;
        inodeSize_ = EXT2_INODE_SIZE(fs->super);
        inodesPerGroup_ = fs->super->s_inodes_per_group;
        groups.resize(endGroup - firstGroup);
    }

    // False with `error` set when the tables do not read; false with no
    // error when a stop came first.
    bool Read(std::size_t expectedInodes)
    {
        inodes.reserve(expectedInodes);
        ext2_inode_scan opened = nullptr;
        const int tableBlocks = static_cast<int>(std::clamp<unsigned>(fs_->inode_blocks_per_group, 8, 4096));
        errcode_t code = ext2fs_open_inode_scan(fs_, tableBlocks, &opened);
        if (code != 0) {
            return Fail(LibraryText(code));
        }
        InodeScan scan(opened);
        ext2fs_set_inode_callback(scan.get(), &TableReader::GroupDone, this);
        if (firstGroup_ > 0 && (code = ext2fs_inode_scan_goto_blockgroup(scan.get(), firstGroup_)) != 0) {
            return Fail(LibraryText(code));
        }
        for (dgrp_t group = firstGroup_; group <= firstGroup_ + kGroupsAhead; ++group) {
            ReadAheadGroup(group);
        }
        // The library reads a folder's inode again to find its blocks; the
        // inode being looked at is already here.
        fs_->priv_data = this;
        fs_->read_inode = &TableReader::ReadHeldInode;
        const bool read = ReadAll(scan.get());
        fs_->read_inode = nullptr;
        fs_->priv_data = nullptr;
        return read;
    }

    std::string error;
    std::vector<InodeInfo> inodes;
    std::vector<GroupIndex> groups;  // from the first group of the run
    std::vector<FolderInfo> folders;
    std::vector<LinkText> links;
    std::string linkTexts;
    std::vector<FolderBlock> folderBlocks;
    std::vector<ext2_ino_t> inlineFolders;
    std::unordered_map<std::uint32_t, LargeFigures> largeFigures;  // by place among this run's inodes
    std::vector<OddBlocks> oddBlocks;                              // rising
    std::size_t fileInodes = 0;

private:
    bool Fail(std::string why)
    {
        if (error.empty()) {
            error = std::move(why);
        }
        return false;
    }

    bool ReadAll(ext2_inode_scan scan)
    {
        std::vector<unsigned char> buffer(std::max<std::size_t>(inodeSize_, sizeof(ext2_inode_large)));
        auto* inode = reinterpret_cast<ext2_inode_large*>(buffer.data());
        const ext2_ino_t firstOrdinary = EXT2_FIRST_INO(fs_->super);
        for (std::size_t seen = 0;; ++seen) {
            if (seen % kStopCheckInterval == 0 && stop_) {
                return false;
            }
            ext2_ino_t number = 0;
            const errcode_t code = ext2fs_get_next_inode_full(scan, &number, reinterpret_cast<ext2_inode*>(inode),
                                                              static_cast<int>(inodeSize_));
            if (code == EXT2_ET_CANCEL_REQUESTED) {
                return runDone_;  // the run's last group is done, or a stop came
            }
            if ((code == EXT2_ET_INODE_CSUM_INVALID || code == EXT2_ET_INODE_IS_GARBAGE) && number != 0 && mounted_) {
                continue;  // caught while the system rewrote it: its entries will be left out
            }
            if (code != 0) {
                return Fail(LibraryText(code));
            }
            if (number == 0) {
                return true;  // the last table is done
            }
            if (inode->i_links_count == 0 || inode->i_mode == 0 ||
                (number < firstOrdinary && number != EXT2_ROOT_INO)) {
                continue;  // free, or the file system's own
            }
            if (!KeepInode(number, *inode)) {
                return false;
            }
        }
    }

    static errcode_t ReadHeldInode(ext2_filsys fs, ext2_ino_t inode, struct ext2_inode* out)
    {
        const auto* self = static_cast<const TableReader*>(fs->priv_data);
        if (self == nullptr || self->heldInode_ != inode || self->held_ == nullptr) {
            return EXT2_ET_CALLBACK_NOTHANDLED;
        }
        std::memcpy(out, self->held_, sizeof(struct ext2_inode));
        return 0;
    }

    void Hold(ext2_ino_t number, ext2_inode* inode)
    {
        heldInode_ = number;
        held_ = inode;
    }

    // The inode table of `group`, as far as it holds inodes in use, asked of
    // the disk ahead of its reading.
    void ReadAheadGroup(dgrp_t group)
    {
        if (group >= endGroup_) {
            return;
        }
        if (ext2fs_has_group_desc_csum(fs_) && ext2fs_bg_flags_test(fs_, group, EXT2_BG_INODE_UNINIT)) {
            return;
        }
        std::uint64_t used = inodesPerGroup_;
        if (ext2fs_has_group_desc_csum(fs_)) {
            used -= std::min<std::uint64_t>(used, ext2fs_bg_itable_unused(fs_, group));
        }
        const std::uint64_t blocks = (used * inodeSize_ + blockSize_ - 1) / blockSize_;
        if (blocks > 0) {
            io_channel_cache_readahead(fs_->io, ext2fs_inode_table_loc(fs_, group), blocks);
        }
    }

    static errcode_t GroupDone(ext2_filsys, ext2_inode_scan, dgrp_t group, void* self)
    {
        auto* read = static_cast<TableReader*>(self);
        if (group + 1 >= read->endGroup_) {
            read->runDone_ = !read->stop_;
            return EXT2_ET_CANCEL_REQUESTED;
        }
        read->ReadAheadGroup(group + 1 + kGroupsAhead);
        return read->stop_ ? EXT2_ET_CANCEL_REQUESTED : 0;
    }

    bool KeepInode(ext2_ino_t number, ext2_inode_large& inode)
    {
        const std::size_t group = (number - 1) / inodesPerGroup_;
        if (group < firstGroup_ || group >= endGroup_) {
            return Fail("inode " + std::to_string(number) + " lies outside its groups");
        }
        InodeInfo info;
        info.modified = FileRecordTime(ModifiedSeconds(inode, inodeSize_));
        InodeKind kind = InodeKind::Other;
        auto* small = reinterpret_cast<ext2_inode*>(&inode);
        const auto at = static_cast<std::uint32_t>(inodes.size());
        if (LINUX_S_ISREG(inode.i_mode)) {
            kind = InodeKind::File;
            ++fileInodes;
            const std::uint64_t size = EXT2_I_SIZE(small);
            const std::uint64_t blocks = ext2fs_get_stat_i_blocks(fs_, small);
            info.low = static_cast<std::uint32_t>(size);
            if (size > 0xFFFFFFFFu || blocks > 0xFFFFFFFFu) {
                info.marks |= InodeInfo::kLarge;
                largeFigures.emplace(at, LargeFigures{size, blocks});
            } else if (blocks == (size + blockSize_ - 1) / blockSize_ * (blockSize_ / 512)) {
                info.marks |= InodeInfo::kBlocksAsLength;
            } else if (blocks == 0) {
                info.marks |= InodeInfo::kNoBlocks;
            } else {
                oddBlocks.push_back({at, static_cast<std::uint32_t>(blocks)});
            }
            if (inode.i_links_count > 1) {
                info.marks |= InodeInfo::kSeveralNames;
            }
        } else if (LINUX_S_ISDIR(inode.i_mode)) {
            kind = InodeKind::Folder;
            info.low = static_cast<std::uint32_t>(folders.size());
            FolderInfo folder;
            folder.inode = number;
            folder.modified = ModifiedSeconds(inode, inodeSize_);
            folders.push_back(std::move(folder));
            if (!ListFolderBlocks(number, inode)) {
                return false;
            }
        } else if (LINUX_S_ISLNK(inode.i_mode)) {
            kind = InodeKind::Link;
            info.low = static_cast<std::uint32_t>(links.size());
            links.push_back(ReadLinkText(number, inode));
        }
        info.marks |= static_cast<std::uint8_t>(kind);
        if (inodes.size() >= kNone) {
            return Fail("it holds more inodes than can be counted");
        }
        // Inodes come in rising order, so each group's lie together: a
        // group marks which of its inodes are kept, and an inode's place is
        // its group's first place and the count of marks before its own.
        GroupIndex& index = groups[group - firstGroup_];
        if (index.bits.empty()) {
            index.first = at;
            index.bits.resize((inodesPerGroup_ + 63) / 64);
            index.below.resize(index.bits.size());
        }
        const std::uint64_t slot = (number - 1) % inodesPerGroup_;
        index.bits[slot / 64] |= std::uint64_t{1} << (slot % 64);
        inodes.push_back(info);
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
        if (ext2fs_is_fast_symlink(small)) {
            std::memcpy(text.data(), small->i_block, std::min<std::size_t>(text.size(), sizeof(small->i_block)));
        } else if ((inode.i_flags & EXT4_INLINE_DATA_FL) != 0) {
            std::vector<char> data(EXT2_INODE_SIZE(fs_->super) + sizeof(small->i_block));
            std::size_t got = 0;
            Hold(number, small);
            const bool read = ext2fs_inline_data_size(fs_, number, &got) == 0 && got <= data.size() &&
                              ext2fs_inline_data_get(fs_, number, small, data.data(), &got) == 0;
            Hold(0, nullptr);
            if (!read) {
                return {};
            }
            text.assign(data.data(), std::min<std::size_t>(got, text.size()));
        } else {
            ext2_file_t file = nullptr;
            if (ext2fs_file_open2(fs_, number, small, 0, &file) != 0) {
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
        const LinkText kept{static_cast<std::uint32_t>(linkTexts.size()), static_cast<std::uint32_t>(text.size())};
        linkTexts += text;
        return kept;
    }

    struct BlockWalk {
        TableReader* read;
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
        // The folders' blocks can be no more than the volume has: more
        // means blocks claimed twice over, and the read would never end.
        if (walk->read->folderBlocks.size() >= walk->volumeBlocks) {
            walk->failure = EXT2_ET_DIR_CORRUPTED;
            return BLOCK_ABORT;
        }
        walk->read->folderBlocks.push_back({walk->folder, *block, index});
        return 0;
    }

    bool ListFolderBlocks(ext2_ino_t number, ext2_inode_large& inode)
    {
        auto* small = reinterpret_cast<ext2_inode*>(&inode);
        if ((inode.i_flags & EXT4_INLINE_DATA_FL) != 0) {
            inlineFolders.push_back(number);  // its entries are in the inode: read on their own
            return true;
        }
        if (!ext2fs_inode_has_valid_blocks2(fs_, small)) {
            return true;
        }
        Hold(number, small);
        BlockWalk walk{this, number, ext2fs_blocks_count(fs_->super), fs_->super->s_first_data_block};
        const errcode_t code = ext2fs_block_iterate3(fs_, number, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY, nullptr,
                                                     &TableReader::NoteFolderBlock, &walk);
        Hold(0, nullptr);
        if (walk.failure != 0 || code != 0) {
            return Fail("folder " + std::to_string(number) + ": " +
                        LibraryText(walk.failure != 0 ? walk.failure : code));
        }
        return true;
    }

    ext2_filsys fs_;
    dgrp_t firstGroup_;
    dgrp_t endGroup_;
    bool mounted_;
    const std::atomic<bool>& stop_;
    std::uint64_t blockSize_ = 4096;
    std::size_t inodeSize_ = EXT2_GOOD_OLD_INODE_SIZE;
    std::uint64_t inodesPerGroup_ = 1;
    bool runDone_ = false;
    ext2_ino_t heldInode_ = 0;
    ext2_inode* held_ = nullptr;
};

// Inodes in use in `group` by its descriptor, for sharing the groups out:
// all of them where the descriptors do not say.
std::uint64_t InodesInUse(ext2_filsys fs, dgrp_t group)
{
    std::uint64_t used = fs->super->s_inodes_per_group;
    if (ext2fs_has_group_desc_csum(fs)) {
        if (ext2fs_bg_flags_test(fs, group, EXT2_BG_INODE_UNINIT)) {
            return 0;
        }
        used -= std::min<std::uint64_t>(used, ext2fs_bg_itable_unused(fs, group));
    }
    return used;
}

class ExtRead {
public:
    ExtRead(const ExtVolumeTarget& target, const ScanContext& context)
        : target_(target), stop_(context.stop), progress_(context.progress), probe_(context.probe)
    {
    }

    // Folders of a damaged volume can hang from each other in a ring that
    // the root never reaches; their nodes would then keep each other alive.
    // A read that ends before its tree is handed over lets go of every
    // folder's subfolders, which breaks any such ring.
    ~ExtRead()
    {
        for (FolderInfo& folder : folders_) {
            if (folder.node != nullptr) {
                folder.node->children.clear();
            }
        }
    }

    ExtRead(const ExtRead&) = delete;
    ExtRead& operator=(const ExtRead&) = delete;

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
        // Every inode's figures are in the tree now: let them go before the
        // tree takes its paths and totals.
        Release(inodes_);
        Release(groups_);
        Release(largeFigures_);
        Release(oddBlocks_);
        if (target_.mounted && leftOut_ > std::max<std::size_t>(1000, entriesSeen_ / 100)) {
            Fail(std::to_string(leftOut_) + " entries led nowhere: the file system changed too much while it was read");
            return Failed();
        }
        ScanResults results = BeginScanResults(target_.rootPath);
        NameFolders(results);
        if (!CheckReached()) {
            return Failed();
        }
        FindMountPoints();
        FollowLinks();
        LetGoOfFolders();
        Step("tree");
        FoldTree(results);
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
        std::string why;
        fs_ = OpenFileSystem(target_.devicePath, why);
        if (fs_ == nullptr) {
            return Fail(why);
        }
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
        return true;
    }

    // The inode tables, in two halves read side by side on their own
    // handles of the file system when the volume is big enough to gain
    // from it, then joined in order.
    bool ReadInodes()
    {
        ext2_filsys fs = fs_.get();
        inodesPerGroup_ = fs->super->s_inodes_per_group;
        const dgrp_t groups = fs->group_desc_count;
        std::vector<std::uint64_t> usedBefore(groups + 1, 0);
        for (dgrp_t group = 0; group < groups; ++group) {
            usedBefore[group + 1] = usedBefore[group] + InodesInUse(fs, group);
        }
        const std::uint64_t used = usedBefore[groups];
        dgrp_t split = groups;
        if (used >= kInodesWorthTwoReaders && groups >= 2) {
            split = static_cast<dgrp_t>(std::lower_bound(usedBefore.begin(), usedBefore.end(), used / 2) -
                                        usedBefore.begin());
            split = std::clamp<dgrp_t>(split, 1, groups - 1);
        }
        ext2_dblist list = nullptr;
        if (const errcode_t code = ext2fs_init_dblist(fs, &list); code != 0) {
            return Fail(LibraryText(code));
        }
        blocks_.reset(list);
        // The second half is read on a handle of its own: the library keeps
        // its reading state in the handle.
        FileSystem secondFs;
        if (split < groups) {
            std::string ignored;
            secondFs = OpenFileSystem(target_.devicePath, ignored);
            if (secondFs == nullptr || secondFs->group_desc_count != groups ||
                secondFs->super->s_inodes_per_group != inodesPerGroup_) {
                secondFs.reset();
                split = groups;  // one handle reads it all
            }
        }
        TableReader first(fs, 0, split, target_.mounted, stop_);
        std::optional<TableReader> second;
        std::thread helper;
        if (secondFs != nullptr) {
            second.emplace(secondFs.get(), split, groups, target_.mounted, stop_);
            const auto share = static_cast<std::size_t>(std::min<std::uint64_t>(used - usedBefore[split], 1u << 24));
            try {
                helper = std::thread([&second, share] { second->Read(share); });
            } catch (const std::system_error&) {
                second->Read(share);
            }
        }
        const bool firstRead =
            first.Read(static_cast<std::size_t>(std::min<std::uint64_t>(usedBefore[split], 1u << 24)));
        if (helper.joinable()) {
            helper.join();
        }
        if (!firstRead) {
            return Fail(first.error);
        }
        if (second && !second->error.empty()) {
            return Fail(second->error);
        }
        if (stop_) {
            return false;
        }
        Join(first, 0);
        if (second) {
            Join(*second, split);
        }
        secondFs.reset();
        if (!error_.empty()) {
            return false;
        }
        if (folderBlockCount_ > ext2fs_blocks_count(fs->super)) {
            return Fail("its folders claim more blocks than it has");
        }
        for (GroupIndex& group : groups_) {
            std::uint32_t below = 0;
            for (std::size_t word = 0; word < group.bits.size(); ++word) {
                group.below[word] = below;
                below += static_cast<std::uint32_t>(__builtin_popcountll(group.bits[word]));
            }
        }
        rootFolder_ = FolderIndex(EXT2_ROOT_INO);
        if (rootFolder_ == kNone) {
            return Fail("its root folder is missing");
        }
        return true;
    }

    // Takes what `part` read of the groups from `firstGroup` on, after
    // what is here already: its places among the inodes, folders and links
    // move up by what came before.
    void Join(TableReader& part, dgrp_t firstGroup)
    {
        const auto inodeBase = static_cast<std::uint32_t>(inodes_.size());
        const auto folderBase = static_cast<std::uint32_t>(folders_.size());
        const auto linkBase = static_cast<std::uint32_t>(links_.size());
        const auto textBase = static_cast<std::uint32_t>(linkTexts_.size());
        groups_.resize(firstGroup + part.groups.size());
        for (std::size_t group = 0; group < part.groups.size(); ++group) {
            groups_[firstGroup + group] = std::move(part.groups[group]);
            groups_[firstGroup + group].first += inodeBase;
        }
        if (inodes_.empty()) {
            inodes_ = std::move(part.inodes);
        } else {
            inodes_.reserve(inodes_.size() + part.inodes.size());
            for (InodeInfo info : part.inodes) {
                if (info.Kind() == InodeKind::Folder) {
                    info.low += folderBase;
                } else if (info.Kind() == InodeKind::Link) {
                    info.low += linkBase;
                }
                inodes_.push_back(info);
            }
            Release(part.inodes);
        }
        for (FolderInfo& folder : part.folders) {
            folders_.push_back(std::move(folder));
        }
        for (LinkText link : part.links) {
            link.offset += textBase;
            links_.push_back(link);
        }
        linkTexts_ += part.linkTexts;
        for (const auto& [at, figures] : part.largeFigures) {
            largeFigures_.emplace(at + inodeBase, figures);
        }
        for (OddBlocks odd : part.oddBlocks) {
            odd.at += inodeBase;
            oddBlocks_.push_back(odd);
        }
        Release(part.oddBlocks);
        for (const FolderBlock& block : part.folderBlocks) {
            if (ext2fs_add_dir_block2(blocks_.get(), block.folder, block.block, block.index) != 0) {
                Fail("no room for the list of folder blocks");
            }
        }
        folderBlockCount_ += part.folderBlocks.size();
        Release(part.folderBlocks);
        inlineFolders_.insert(inlineFolders_.end(), part.inlineFolders.begin(), part.inlineFolders.end());
        fileInodes_ += part.fileInodes;
    }

    // The index of inode `number` among those kept, or kNone.
    std::uint32_t Find(std::uint32_t number) const
    {
        if (number == 0) {
            return kNone;
        }
        const std::size_t group = (number - 1) / inodesPerGroup_;
        if (group >= groups_.size() || groups_[group].bits.empty()) {
            return kNone;
        }
        const GroupIndex& index = groups_[group];
        const std::uint64_t slot = (number - 1) % inodesPerGroup_;
        const std::uint64_t word = index.bits[slot / 64];
        const std::uint64_t mark = std::uint64_t{1} << (slot % 64);
        if ((word & mark) == 0) {
            return kNone;
        }
        return index.first + index.below[slot / 64] + static_cast<std::uint32_t>(__builtin_popcountll(word & (mark - 1)));
    }

    std::uint32_t FolderIndex(std::uint32_t number) const
    {
        const std::uint32_t at = Find(number);
        if (at == kNone || inodes_[at].Kind() != InodeKind::Folder) {
            return kNone;
        }
        return inodes_[at].low;
    }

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

    // Each folder's blocks together, in the order the folder holds them, so
    // that its entries come out together and as a listing gives them.
    static EXT2_QSORT_TYPE ByFolderThenPlace(const void* left, const void* right)
    {
        const auto* a = static_cast<const ext2_db_entry2*>(left);
        const auto* b = static_cast<const ext2_db_entry2*>(right);
        if (a->ino != b->ino) {
            return a->ino < b->ino ? -1 : 1;
        }
        return a->blockcnt < b->blockcnt ? -1 : (a->blockcnt > b->blockcnt ? 1 : 0);
    }

    static EXT2_QSORT_TYPE ByPlaceOnDisk(const void* left, const void* right)
    {
        const auto* a = static_cast<const ext2_db_entry2*>(left);
        const auto* b = static_cast<const ext2_db_entry2*>(right);
        return a->blk < b->blk ? -1 : (a->blk > b->blk ? 1 : 0);
    }

    // Asks the disk for every folder block at once, in runs of neighbours
    // in the order they lie, so that it reads them in one sweep with many
    // requests in flight while the entries are taken out.
    void ReadAheadFolderBlocks()
    {
        ext2_dblist list = blocks_.get();
        ext2fs_dblist_sort2(list, &ExtRead::ByPlaceOnDisk);
        std::vector<BlockRun> runs;
        ext2fs_dblist_iterate2(list, &ExtRead::NoteRun, &runs);
        for (const BlockRun& run : runs) {
            io_channel_cache_readahead(fs_->io, run.start, run.count);
        }
        // Runs a few blocks apart are read as one: copying the blocks
        // between costs less than a read of its own.
        std::vector<BlockRun> bridged;
        for (const BlockRun& run : runs) {
            if (!bridged.empty() && run.start - (bridged.back().start + bridged.back().count) <= kBridgedBlocks) {
                bridged.back().count = run.start + run.count - bridged.back().start;
            } else {
                bridged.push_back(run);
            }
        }
        SetBlockRuns(fs_->io, std::move(bridged));
    }

    // The folders' blocks are read and taken apart on a thread of their
    // own (the library's reading, its checks and the entries' inodes looked
    // up) while this thread hangs each folder's entries in the tree: the
    // two halves cost about the same, so each has a core. A few thousand
    // entries at most wait between them.
    bool ReadFolders()
    {
        ReadAheadFolderBlocks();
        ext2fs_dblist_sort2(blocks_.get(), &ExtRead::ByFolderThenPlace);
        std::thread reader;
        try {
            reader = std::thread([this] { ReadFolderEntries(); });
        } catch (const std::system_error&) {
            // No second thread: read everything first, then hang it.
            batches_.Unbounded();
            ReadFolderEntries();
        }
        bool built = true;
        FolderBatch batch;
        while (batches_.Pop(batch)) {
            if (built && !stop_) {
                built = HangFolder(batch);
            }
            if (!built || stop_) {
                batches_.Abandon();  // the reader stops at its next folder
            }
        }
        if (reader.joinable()) {
            reader.join();
        }
        blocks_.reset();
        leftOut_ += readerLeftOut_;
        if (!built) {
            return false;
        }
        if (!readerError_.empty()) {
            return Fail(readerError_);
        }
        return !stop_;
    }

    // The reading thread's part. It touches nothing the tree's thread
    // writes: per folder, it sets only whether the folder was read and its
    // parent, which the tree's thread does not read until the reading ends.
    void ReadFolderEntries()
    {
        ext2_filsys fs = fs_.get();
        ext2_dblist list = blocks_.get();
        // Empty entries too, so that every block whole enough to be gone
        // through is met at its start, and one that is not is noticed.
        errcode_t code = ext2fs_dblist_dir_iterate(list, DIRENT_FLAG_INCLUDE_EMPTY, nullptr, &ExtRead::NoteEntry, this);
        if (readerError_.empty() && !readerStopped_ && code != 0) {
            readerError_ = LibraryText(code);
        }
        if (readerError_.empty() && !readerStopped_ && blocksMet_ != ext2fs_dblist_count2(list)) {
            readerError_ =
                std::to_string(ext2fs_dblist_count2(list) - blocksMet_) + " folder blocks could not be read";
        }
        for (const ext2_ino_t folder : inlineFolders_) {
            if (!readerError_.empty() || readerStopped_) {
                break;
            }
            code = ext2fs_dir_iterate2(fs, folder, 0, nullptr, &ExtRead::NoteEntry, this);
            if (readerError_.empty() && !readerStopped_ && code != 0) {
                readerError_ = "folder " + std::to_string(folder) + ": " + LibraryText(code);
            }
        }
        if (readerError_.empty() && !readerStopped_) {
            SendBatch();
        }
        batches_.Close();
    }

    static int NoteEntry(ext2_ino_t folderInode, int which, struct ext2_dir_entry* entry, int offset, int blockSize,
                         char* block, void* data)
    {
        auto* read = static_cast<ExtRead*>(data);
        if (offset == 0 && read->stop_) {
            read->readerStopped_ = true;
            return DIRENT_ABORT;
        }
        if (offset == 0) {
            ++read->blocksMet_;
            if (!EntriesFillBlock(read->fs_.get(), block, blockSize)) {
                read->readerError_ = "folder " + std::to_string(folderInode) + ": " + LibraryText(EXT2_ET_DIR_CORRUPTED);
                return DIRENT_ABORT;
            }
        }
        if (entry->inode == 0) {
            return 0;  // room left by a removed entry
        }
        return read->ReadEntry(folderInode, which, *entry) ? 0 : DIRENT_ABORT;
    }

    // A folder's entries as read, on their way to the tree.
    struct Held {
        std::uint32_t inode = 0;
        std::uint32_t at = 0;  // its index among the kept inodes
        std::uint32_t nameOffset = 0;
        std::uint8_t nameLength = 0;
    };

    struct FolderBatch {
        std::uint32_t folder = kNone;
        std::vector<Held> entries;
        std::string names;
    };

    // The folders read and not yet in the tree, at most a few thousand
    // entries of them.
    class BatchQueue {
    public:
        // False when the tree's thread has stopped taking them.
        bool Push(FolderBatch batch)
        {
            std::unique_lock lock(mutex_);
            roomFreed_.wait(lock, [&] { return abandoned_ || unbounded_ || waitingEntries_ < kMaxWaitingEntries; });
            if (abandoned_) {
                return false;
            }
            waitingEntries_ += batch.entries.size() + 1;
            batches_.push_back(std::move(batch));
            lock.unlock();
            arrived_.notify_one();
            return true;
        }

        // False once the reading has ended and nothing waits.
        bool Pop(FolderBatch& batch)
        {
            std::unique_lock lock(mutex_);
            arrived_.wait(lock, [&] { return closed_ || !batches_.empty(); });
            if (batches_.empty()) {
                return false;
            }
            batch = std::move(batches_.front());
            batches_.pop_front();
            waitingEntries_ -= batch.entries.size() + 1;
            lock.unlock();
            roomFreed_.notify_one();
            return true;
        }

        void Close()
        {
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
            }
            arrived_.notify_all();
        }

        void Abandon()
        {
            {
                std::lock_guard lock(mutex_);
                abandoned_ = true;
                batches_.clear();
                waitingEntries_ = 0;
            }
            roomFreed_.notify_all();
        }

        void Unbounded() { unbounded_ = true; }

    private:
        static constexpr std::size_t kMaxWaitingEntries = 16384;
        std::mutex mutex_;
        std::condition_variable arrived_;
        std::condition_variable roomFreed_;
        std::deque<FolderBatch> batches_;
        std::size_t waitingEntries_ = 0;
        bool closed_ = false;
        bool abandoned_ = false;
        bool unbounded_ = false;
    };

    // Hands the folder read so far to the tree's thread.
    bool SendBatch()
    {
        if (reading_.folder == kNone) {
            return true;
        }
        FolderBatch batch = std::move(reading_);
        reading_ = FolderBatch{};
        if (!batches_.Push(std::move(batch))) {
            readerStopped_ = true;
            return false;
        }
        return true;
    }

    bool ReadEntry(ext2_ino_t folderInode, int which, const ext2_dir_entry& entry)
    {
        const std::uint32_t folder = FolderIndex(folderInode);
        if (folder == kNone) {
            readerError_ = "folder " + std::to_string(folderInode) + " is not a folder";
            return false;
        }
        if (folder != reading_.folder) {
            if (!SendBatch()) {
                return false;
            }
            FolderInfo& info = folders_[folder];
            if (info.read) {
                readerError_ = "folder " + std::to_string(folderInode) + " was read in two parts";
                return false;
            }
            info.read = true;
            reading_.folder = folder;
        }
        if (which == DIRENT_DOT_FILE) {
            return true;
        }
        if (which == DIRENT_DOT_DOT_FILE) {
            folders_[folder].parent = FolderIndex(entry.inode);
            return true;
        }
        ++entriesSeen_;
        const std::uint32_t at = Find(entry.inode);
        if (at == kNone) {
            if (!target_.mounted) {
                readerError_ = "an entry names inode " + std::to_string(entry.inode) + ", which is not in use";
                return false;
            }
            ++readerLeftOut_;  // removed while the tables were read
            return true;
        }
        const auto length = static_cast<std::size_t>(ext2fs_dirent_name_len(&entry));
        reading_.entries.push_back({entry.inode, at, static_cast<std::uint32_t>(reading_.names.size()),
                                    static_cast<std::uint8_t>(length)});
        reading_.names.append(entry.name, length);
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

    FolderNode& NodeOf(std::uint32_t folder)
    {
        FolderInfo& info = folders_[folder];
        if (info.node == nullptr) {
            info.node = std::make_shared<FolderNode>();
        }
        return *info.node;
    }

    // A folder read whole: its files go into its node with their figures,
    // exactly as many as it has room for, its subfolders hang below it, its
    // links wait to be followed.
    bool HangFolder(const FolderBatch& batch)
    {
        FolderInfo& info = folders_[batch.folder];
        FolderNode& node = NodeOf(batch.folder);
        const std::vector<Held>& held = batch.entries;
        const std::string& heldNames = batch.names;
        std::size_t files = 0;
        std::size_t subfolders = 0;
        std::size_t nameBytes = 0;
        for (const Held& entry : held) {
            const InodeKind kind = inodes_[entry.at].Kind();
            files += kind == InodeKind::File ? 1 : 0;
            nameBytes += kind == InodeKind::File ? entry.nameLength : 0;
            subfolders += kind == InodeKind::Folder ? 1 : 0;
        }
        node.files.reserve(files);
        node.fileNames.reserve(nameBytes);
        node.children.reserve(subfolders);
        info.firstLink = static_cast<std::uint32_t>(linkEntries_.size());
        bool kept = true;
        for (const Held& entry : held) {
            const std::string_view name = std::string_view(heldNames).substr(entry.nameOffset, entry.nameLength);
            const InodeInfo& inode = inodes_[entry.at];
            switch (inode.Kind()) {
            case InodeKind::File:
                KeepFile(node, entry, inode, name);
                break;
            case InodeKind::Folder:
                kept = KeepSubfolder(node, inode.low, entry.inode, name);
                break;
            case InodeKind::Link:
                if (linkNames_.size() + name.size() >= kNone) {
                    kept = Fail("its links have more names than can be counted");
                    break;
                }
                linkEntries_.push_back({inode.low, static_cast<std::uint32_t>(linkNames_.size()),
                                        static_cast<std::uint8_t>(name.size())});
                linkNames_.append(name);
                ++info.linkCount;
                break;
            case InodeKind::Other:
                break;
            }
            if (!kept) {
                break;
            }
        }
        return kept;
    }

    bool KeepSubfolder(FolderNode& parent, std::uint32_t subfolder, ext2_ino_t inode, std::string_view name)
    {
        FolderInfo& info = folders_[subfolder];
        // Each folder hangs from one place only, and the root from none, so
        // what hangs from the root has no loop.
        if (info.listed || inode == EXT2_ROOT_INO) {
            return Tolerate("folder " + std::to_string(inode) + " is named in two places");
        }
        info.listed = true;
        FolderNode& child = NodeOf(subfolder);
        child.name = name;
        child.parent = &parent;
        child.modified = info.modified;
        parent.children.push_back(info.node);
        return true;
    }

    void KeepFile(FolderNode& node, const Held& entry, const InodeInfo& info, std::string_view name)
    {
        const bool severalNames = (info.marks & InodeInfo::kSeveralNames) != 0;
        if (severalNames) {
            const auto [first, isNew] =
                firstNames_.try_emplace(entry.inode, Place{&node, static_cast<std::uint32_t>(node.files.size())});
            if (!isNew) {
                FileRecord& counted = first->second.folder->files[first->second.file];
                counted.flags = static_cast<std::uint8_t>(counted.flags | file_flags::kSeveralNames);
                progress_.repeatedNamesLeftOut.fetch_add(1);
                return;
            }
        }
        std::uint64_t size = info.low;
        std::uint64_t blocks = (size + blockSize_ - 1) / blockSize_ * (blockSize_ / 512);
        if ((info.marks & InodeInfo::kLarge) != 0) {
            const LargeFigures& large = largeFigures_.at(entry.at);
            size = large.size;
            blocks = large.blocks;
        } else if ((info.marks & InodeInfo::kNoBlocks) != 0) {
            blocks = 0;
        } else if ((info.marks & InodeInfo::kBlocksAsLength) == 0) {
            // Kept in inode order, so found by halving.
            const auto odd = std::lower_bound(oddBlocks_.begin(), oddBlocks_.end(), entry.at,
                                              [](const OddBlocks& each, std::uint32_t at) { return each.at < at; });
            blocks = odd != oddBlocks_.end() && odd->at == entry.at ? odd->blocks : 0;
        }
        const std::uint64_t diskBytes = blocks * 512;
        const std::uint32_t extension = extensions_.Id(LowerAscii(WalkExtension(name)));
        const std::uint8_t flags =
            static_cast<std::uint8_t>((LooksSparse(size, diskBytes, blockSize_) ? file_flags::kSparse : 0) |
                                      (severalNames ? file_flags::kSeveralNames : 0));
        node.KeepFile(name, MakeFileRecord(size, diskBytes, extensions_.Category(extension), info.modified, flags));
    }

    // What a name in a folder is, for following a link through it.
    struct Named {
        InodeKind kind = InodeKind::Other;
        std::uint32_t index = kNone;  // a folder: its index; a link: its index among the links' entries
    };

    void Note(std::unordered_map<std::string_view, Named>& table, std::string_view name, Named named) const
    {
        table.try_emplace(name, named);
    }

    // What `name` is in folder `folder`. A large folder is looked through
    // once and its names kept, so that links by the thousand into one
    // folder cost no more than one look each.
    Named Lookup(std::uint32_t folder, std::string_view name) const
    {
        const FolderInfo& info = folders_[folder];
        const FolderNode* node = info.node.get();
        if (node == nullptr) {
            return {};
        }
        const std::size_t names = node->children.size() + node->files.size() + info.linkCount;
        if (names > kScannedFolderNames) {
            // Not a structured binding: clang before 16 cannot capture one.
            const auto emplaced = lookupTables_.try_emplace(folder);
            const auto table = emplaced.first;
            if (emplaced.second) {
                ForEachName(folder, [&](std::string_view each, Named named) {
                    Note(table->second, each, named);
                    return false;
                });
            }
            const auto found = table->second.find(name);
            return found == table->second.end() ? Named{} : found->second;
        }
        Named result;
        ForEachName(folder, [&](std::string_view each, Named named) {
            if (each == name) {
                result = named;
                return true;
            }
            return false;
        });
        return result;
    }

    // Calls `visit` with every name of folder `folder` until it says to stop.
    template <typename Visit>
    void ForEachName(std::uint32_t folder, Visit visit) const
    {
        const FolderInfo& info = folders_[folder];
        const FolderNode& node = *info.node;
        for (const auto& child : node.children) {
            if (!child->isLink && visit(std::string_view(child->name), Named{InodeKind::Folder, FolderOfNode(*child)})) {
                return;
            }
        }
        for (const FileRecord& file : node.files) {
            if (visit(node.FileName(file), Named{InodeKind::File, kNone})) {
                return;
            }
        }
        for (std::uint32_t i = info.firstLink; i < info.firstLink + info.linkCount; ++i) {
            const LinkEntry& link = linkEntries_[i];
            if (visit(std::string_view(linkNames_).substr(link.nameOffset, link.nameLength), Named{InodeKind::Link, i})) {
                return;
            }
        }
    }

    std::uint32_t FolderOfNode(const FolderNode& node) const
    {
        const auto found = std::lower_bound(folderOfNode_.begin(), folderOfNode_.end(), &node,
                                            [](const NodeFolder& each, const FolderNode* wanted) {
                                                return std::less<const FolderNode*>()(each.node, wanted);
                                            });
        return found != folderOfNode_.end() && found->node == &node ? found->folder : kNone;
    }

    // The folders other mounts lie over, found by their paths from the root.
    void FindMountPoints()
    {
        for (const std::string& mountPoint : target_.mountPointsBelow) {
            std::string_view rest(mountPoint);
            if (rest.substr(0, target_.rootPath.size()) != target_.rootPath) {
                continue;
            }
            rest.remove_prefix(target_.rootPath.size());
            std::uint32_t folder = rootFolder_;
            while (folder != kNone && !rest.empty()) {
                const std::size_t slash = rest.find('/');
                const std::string_view part = rest.substr(0, slash);
                rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
                if (part.empty() || part == ".") {
                    continue;
                }
                const Named named = Lookup(folder, part);
                folder = named.kind == InodeKind::Folder ? named.index : kNone;
                if (folder != kNone && folders_[folder].mountPoint) {
                    folder = kNone;  // below another mount: not this file system's
                }
            }
            if (folder != kNone) {
                folders_[folder].mountPoint = true;
            }
        }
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
        const std::uint32_t top = rootFolder_;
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
                at = folders_[at].parent;
                if (at == kNone) {
                    return {};
                }
                continue;
            }
            const Named named = Lookup(at, part);
            if (named.kind == InodeKind::Link) {
                const std::uint32_t link = linkEntries_[named.index].link;
                if (++hops > kMaxLinkHops || link >= links_.size()) {
                    return {};
                }
                const Reached through =
                    Follow(at, std::string_view(linkTexts_).substr(links_[link].offset, links_[link].length), hops);
                if (through.end != LinkEnd::Folder) {
                    return through;
                }
                at = through.folder;
            } else if (named.kind == InodeKind::Folder && named.index != kNone) {
                at = named.index;
            } else {
                return {};
            }
            if (folders_[at].mountPoint) {
                return {LinkEnd::AskSystem, kNone};
            }
        }
        return {LinkEnd::Folder, at};
    }

    template <typename PathOfLink>
    bool LinkLeadsToFolder(std::uint32_t folder, const LinkEntry& entry, const PathOfLink& path) const
    {
        if (entry.link >= links_.size()) {
            return false;
        }
        const LinkText& text = links_[entry.link];
        int hops = 0;
        const Reached reached = Follow(folder, std::string_view(linkTexts_).substr(text.offset, text.length), hops);
        if (reached.end == LinkEnd::AskSystem) {
            struct stat status {};
            return ::stat(path().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        return reached.end == LinkEnd::Folder;
    }

    // The root's node takes the scan's name, and every folder's node can be
    // told back to its folder.
    void NameFolders(ScanResults& results)
    {
        FolderNode& top = NodeOf(rootFolder_);
        top.name = results.root->name;
        top.path = results.root->path;
        top.modified = folders_[rootFolder_].modified;
        results.root = folders_[rootFolder_].node;
        folderOfNode_.reserve(folders_.size());
        for (std::uint32_t folder = 0; folder < folders_.size(); ++folder) {
            if (folders_[folder].node != nullptr) {
                folderOfNode_.push_back({folders_[folder].node.get(), folder});
            }
        }
        std::sort(folderOfNode_.begin(), folderOfNode_.end(), [](const NodeFolder& a, const NodeFolder& b) {
            return std::less<const FolderNode*>()(a.node, b.node);
        });
    }

    // Every folder an entry names must hang from the root. One that does
    // not is in a ring of folders that name each other, which a volume
    // nobody changes cannot hold; on a mounted one it was moved while the
    // folders were read. Either way its ring is broken, so the nodes go
    // when the tree does.
    bool CheckReached()
    {
        std::vector<bool> reached(folders_.size(), false);
        std::vector<const FolderNode*> waiting{folders_[rootFolder_].node.get()};
        reached[rootFolder_] = true;
        while (!waiting.empty()) {
            const FolderNode* node = waiting.back();
            waiting.pop_back();
            for (const auto& child : node->children) {
                const std::uint32_t folder = FolderOfNode(*child);
                if (folder != kNone && !reached[folder]) {
                    reached[folder] = true;
                    waiting.push_back(child.get());
                }
            }
        }
        for (std::uint32_t folder = 0; folder < folders_.size(); ++folder) {
            FolderInfo& info = folders_[folder];
            if (reached[folder] || info.node == nullptr) {
                continue;
            }
            info.node->children.clear();
            if (info.listed && !Tolerate("folder " + std::to_string(info.inode) + " cannot be reached from the root: "
                                         "its folders name each other in a ring")) {
                return false;
            }
        }
        return true;
    }

    // Every link that leads to a folder is shown as a folder with nothing in
    // it, after the folder's own subfolders, as the walk shows it.
    void FollowLinks()
    {
        for (std::uint32_t folder = 0; folder < folders_.size(); ++folder) {
            const FolderInfo& info = folders_[folder];
            if (info.linkCount == 0 || info.node == nullptr) {
                continue;
            }
            FolderNode& node = *info.node;
            for (std::uint32_t i = info.firstLink; i < info.firstLink + info.linkCount; ++i) {
                const LinkEntry& link = linkEntries_[i];
                const std::string_view name = std::string_view(linkNames_).substr(link.nameOffset, link.nameLength);
                if (LinkLeadsToFolder(folder, link, [&] { return JoinPath(FolderPathFromNames(node, '/'), name, '/'); })) {
                    auto shown = std::make_shared<FolderNode>();
                    shown->name = name;
                    shown->parent = &node;
                    shown->isLink = true;
                    node.children.push_back(std::move(shown));
                }
            }
        }
    }

    // Once the links are followed, the tree alone is wanted: what was kept
    // of every folder goes before the tree takes its paths and totals, the
    // read's largest moment.
    void LetGoOfFolders()
    {
        for (const FolderInfo& folder : folders_) {
            if (folder.mountPoint && folder.node != nullptr) {
                mountNodes_.push_back(folder.node.get());
            }
        }
        std::sort(mountNodes_.begin(), mountNodes_.end(), std::less<const FolderNode*>());
        Release(folders_);
        Release(folderOfNode_);
        Release(links_);
        Release(linkTexts_);
        Release(linkEntries_);
        Release(linkNames_);
        Release(lookupTables_);
    }

    bool IsMountPoint(const FolderNode& node) const
    {
        return std::binary_search(mountNodes_.begin(), mountNodes_.end(), &node, std::less<const FolderNode*>());
    }

    struct Frame {
        FolderNode* node = nullptr;
        std::size_t nextChild = 0;
        SubtreeTally tally;
    };

    // Every folder below the root, folders before their contents: its path,
    // its files counted; then, once all below it is done, its totals,
    // folded into its parent.
    void FoldTree(ScanResults& results)
    {
        progress_.skippedEntries.fetch_add(leftOut_);
        std::vector<Frame> frames;
        Open(frames, *results.root, results);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            FolderNode& node = *frame.node;
            if (stop_ || frame.nextChild == node.children.size()) {
                frame.tally.WriteTo(node, extensions_);
                if (frames.size() > 1) {
                    frames[frames.size() - 2].tally.Merge(frame.tally);
                }
                frames.pop_back();
                continue;
            }
            FolderNode& child = *node.children[frame.nextChild++];
            child.path = JoinPath(node.path, child.name, '/');
            if (child.isLink) {
                continue;
            }
            if (IsMountPoint(child)) {
                // Another file system lies over it: a folder with nothing in
                // it, as the walk shows it.
                child.children.clear();
                child.files.clear();
                child.fileNames.clear();
                child.modified = 0;
                continue;
            }
            Open(frames, child, results);
        }
    }

    void Open(std::vector<Frame>& frames, FolderNode& node, ScanResults& results)
    {
        const bool probing = probe_ != nullptr && probe_->beforeEntry;
        Frame frame;
        frame.node = &node;
        for (std::size_t i = 0; i < node.files.size(); ++i) {
            const FileRecord file = node.files[i];
            const std::string_view name = node.FileName(file);
            if (probing) {
                probe_->beforeEntry(JoinPath(node.path, name, '/'));
            }
            if (stop_) {
                break;
            }
            if (progress_.filesScanned.load() % kStatusInterval == 0) {
                progress_.SetStatus(JoinPath(node.path, name, '/'));
            }
            CountFile(progress_, results, file, [&] { return JoinPath(node.path, name, '/'); });
            // Found again from the name rather than kept beside every file
            // from the reading on: that would be the read's largest holding
            // at the moment its memory peaks.
            const std::uint32_t extension = extensions_.Id(LowerAscii(WalkExtension(name)));
            frame.tally.AddFile(file, extension, fileIndex_++);
        }
        frames.push_back(std::move(frame));
    }

    const ExtVolumeTarget& target_;
    const std::atomic<bool>& stop_;
    ScanProgress& progress_;
    const ScanProbe* probe_;
    std::string error_;

    FileSystem fs_;
    std::uint64_t blockSize_ = 4096;
    std::size_t inodeSize_ = EXT2_GOOD_OLD_INODE_SIZE;

    std::vector<InodeInfo> inodes_;
    std::unordered_map<std::uint32_t, LargeFigures> largeFigures_;  // by index among the kept inodes
    std::vector<OddBlocks> oddBlocks_;                              // rising
    std::size_t fileInodes_ = 0;
    std::uint32_t rootFolder_ = kNone;
    std::vector<GroupIndex> groups_;
    std::uint64_t inodesPerGroup_ = 1;
    std::vector<FolderInfo> folders_;
    std::vector<LinkText> links_;
    std::string linkTexts_;

    DirBlockList blocks_;
    std::uint64_t folderBlockCount_ = 0;
    std::vector<ext2_ino_t> inlineFolders_;

    // The reading thread's own, until it has ended.
    FolderBatch reading_;
    std::string readerError_;
    bool readerStopped_ = false;
    std::size_t readerLeftOut_ = 0;
    blk64_t blocksMet_ = 0;  // folder blocks met at their first entry
    BatchQueue batches_;
    std::vector<LinkEntry> linkEntries_;
    std::string linkNames_;
    std::size_t entriesSeen_ = 0;
    std::size_t leftOut_ = 0;

    struct Place {
        FolderNode* folder = nullptr;
        std::uint32_t file = 0;
    };
    std::unordered_map<std::uint32_t, Place> firstNames_;  // files with several names, by inode
    // Each folder's node, to find the folder again from its node.
    struct NodeFolder {
        const FolderNode* node = nullptr;
        std::uint32_t folder = 0;
    };
    std::vector<NodeFolder> folderOfNode_;  // by node
    std::vector<const FolderNode*> mountNodes_;  // folders another mount lies over, by node
    mutable std::unordered_map<std::uint32_t, std::unordered_map<std::string_view, Named>> lookupTables_;
    std::uint64_t fileIndex_ = 0;
    ExtensionTable extensions_;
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
