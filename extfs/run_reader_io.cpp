#include "extfs/run_reader_io.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The most read at once: large enough that a run costs one call, small
// enough that a run mostly of other data costs little.
constexpr blk64_t kMaxRunBytes = 512 * 1024;

// Blocks read at once and kept for the reads that follow.
struct Piece {
    std::vector<char> bytes;  // blocks [start, start + count)
    blk64_t start = 0;
    blk64_t count = 0;

    bool Holds(blk64_t block) const { return block >= start && block < start + count; }
};

struct RunChannel {
    io_channel inner = nullptr;
    std::vector<BlockRun> runs;
    Piece ofRun;
    // Outside the runs, the library reads the inode of each folder it
    // checks, one block at a time, in the folders' order: their inodes lie
    // close together, so a small aligned piece answers the next few.
    Piece nearby;
};

// Blocks of the piece read for a one-block read outside the runs.
constexpr blk64_t kNearbyBlocks = 16;

RunChannel* RunsOf(io_channel channel)
{
    return static_cast<RunChannel*>(channel->private_data);
}

errcode_t Open(const char* name, int flags, io_channel* channel);

errcode_t Close(io_channel channel)
{
    RunChannel* runs = RunsOf(channel);
    if (--channel->refcount > 0) {
        return 0;
    }
    const errcode_t code = io_channel_close(runs->inner);
    delete runs;
    ext2fs_free_mem(&channel->name);
    ext2fs_free_mem(&channel);
    return code;
}

errcode_t SetBlockSize(io_channel channel, int size)
{
    RunChannel* runs = RunsOf(channel);
    runs->ofRun.count = 0;
    runs->nearby.count = 0;
    const errcode_t code = io_channel_set_blksize(runs->inner, size);
    if (code == 0) {
        channel->block_size = size;
    }
    return code;
}

// Where `block` lies among the runs, or null.
const BlockRun* RunHolding(const RunChannel& runs, blk64_t block)
{
    auto after = std::upper_bound(runs.runs.begin(), runs.runs.end(), block,
                                  [](blk64_t wanted, const BlockRun& run) { return wanted < run.start; });
    if (after == runs.runs.begin()) {
        return nullptr;
    }
    const BlockRun& run = *(after - 1);
    return block < run.start + run.count ? &run : nullptr;
}

// Reads blocks [start, start + count) into `piece`; false when they
// cannot be read whole (the end of the volume, an error), the piece then
// empty.
bool Fill(io_channel inner, Piece& piece, blk64_t start, blk64_t count, blk64_t blockBytes)
{
    piece.count = 0;
    try {
        piece.bytes.resize(static_cast<std::size_t>(count * blockBytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (io_channel_read_blk64(inner, start, static_cast<int>(count), piece.bytes.data()) != 0) {
        return false;
    }
    piece.start = start;
    piece.count = count;
    return true;
}

errcode_t ReadBlocks(io_channel channel, unsigned long long block, int count, void* data)
{
    RunChannel* runs = RunsOf(channel);
    const auto blockBytes = static_cast<blk64_t>(channel->block_size);
    if (count != 1 || blockBytes == 0 || runs->runs.empty()) {
        return io_channel_read_blk64(runs->inner, block, count, data);
    }
    Piece* piece = runs->ofRun.Holds(block) ? &runs->ofRun : runs->nearby.Holds(block) ? &runs->nearby : nullptr;
    if (piece == nullptr) {
        if (const BlockRun* run = RunHolding(*runs, block); run != nullptr) {
            // A long run is read in pieces of the most read at once, each
            // block always in the same piece.
            const blk64_t most = std::max<blk64_t>(1, kMaxRunBytes / blockBytes);
            const blk64_t start = run->start + (block - run->start) / most * most;
            if (Fill(runs->inner, runs->ofRun, start, std::min(run->start + run->count - start, most), blockBytes)) {
                piece = &runs->ofRun;
            }
        } else if (Fill(runs->inner, runs->nearby, block / kNearbyBlocks * kNearbyBlocks, kNearbyBlocks,
                        blockBytes)) {
            piece = &runs->nearby;
        }
    }
    if (piece == nullptr || !piece->Holds(block)) {
        return io_channel_read_blk64(runs->inner, block, count, data);
    }
    std::memcpy(data, piece->bytes.data() + (block - piece->start) * blockBytes, blockBytes);
    return 0;
}

errcode_t ReadBlocksShort(io_channel channel, unsigned long block, int count, void* data)
{
    return ReadBlocks(channel, block, count, data);
}

// The volume is only ever read.
errcode_t Refuse(io_channel, unsigned long, int, const void*)
{
    return EXT2_ET_OP_NOT_SUPPORTED;
}

errcode_t Refuse64(io_channel, unsigned long long, int, const void*)
{
    return EXT2_ET_OP_NOT_SUPPORTED;
}

errcode_t RefuseByte(io_channel, unsigned long, int, const void*)
{
    return EXT2_ET_OP_NOT_SUPPORTED;
}

errcode_t RefuseRange(io_channel, unsigned long long, unsigned long long)
{
    return EXT2_ET_OP_NOT_SUPPORTED;
}

errcode_t Flush(io_channel channel)
{
    return io_channel_flush(RunsOf(channel)->inner);
}

errcode_t SetOption(io_channel channel, const char* option, const char* argument)
{
    io_channel inner = RunsOf(channel)->inner;
    return inner->manager->set_option != nullptr ? inner->manager->set_option(inner, option, argument)
                                                 : EXT2_ET_INVALID_ARGUMENT;
}

errcode_t Statistics(io_channel channel, io_stats* stats)
{
    io_channel inner = RunsOf(channel)->inner;
    return inner->manager->get_stats != nullptr ? inner->manager->get_stats(inner, stats) : EXT2_ET_OP_NOT_SUPPORTED;
}

errcode_t ReadAhead(io_channel channel, unsigned long long block, unsigned long long count)
{
    return io_channel_cache_readahead(RunsOf(channel)->inner, block, count);
}

struct_io_manager manager = {
    EXT2_ET_MAGIC_IO_MANAGER,
    "run reader",
    Open,
    Close,
    SetBlockSize,
    ReadBlocksShort,
    Refuse,
    Flush,
    RefuseByte,
    SetOption,
    Statistics,
    ReadBlocks,
    Refuse64,
    RefuseRange,
    ReadAhead,
    RefuseRange,
    {},
};

errcode_t Open(const char* name, int flags, io_channel* channel)
{
    io_channel inner = nullptr;
    errcode_t code = unix_io_manager->open(name, flags, &inner);
    if (code != 0) {
        return code;
    }
    io_channel outer = nullptr;
    if ((code = ext2fs_get_memzero(sizeof(struct_io_channel), &outer)) != 0) {
        io_channel_close(inner);
        return code;
    }
    if ((code = ext2fs_get_mem(std::strlen(name) + 1, &outer->name)) != 0) {
        ext2fs_free_mem(&outer);
        io_channel_close(inner);
        return code;
    }
    std::strcpy(outer->name, name);
    outer->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    outer->manager = &manager;
    outer->block_size = inner->block_size;
    outer->refcount = 1;
    outer->flags = inner->flags;
    outer->align = inner->align;
    auto* runs = new (std::nothrow) RunChannel;
    if (runs == nullptr) {
        ext2fs_free_mem(&outer->name);
        ext2fs_free_mem(&outer);
        io_channel_close(inner);
        return EXT2_ET_NO_MEMORY;
    }
    runs->inner = inner;
    outer->private_data = runs;
    *channel = outer;
    return 0;
}

} // namespace

io_manager RunReaderIoManager()
{
    return &manager;
}

void SetBlockRuns(io_channel channel, std::vector<BlockRun> runs)
{
    if (channel == nullptr || channel->manager != &manager) {
        return;
    }
    RunChannel* held = RunsOf(channel);
    held->runs = std::move(runs);
    held->ofRun.count = 0;
    held->nearby.count = 0;
}
