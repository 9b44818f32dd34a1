#pragma once
// An I/O manager for e2fsprogs' library that reads whole runs of
// neighbouring folder blocks at once. The library reads a folder one block
// at a time; on a volume of a million files that is some ninety thousand
// reads, each a system call and a copy, most of them for blocks that lie
// next to the one read before. Told where the folder blocks lie, this
// manager answers a one-block read inside a known run from the run, read
// whole (up to a few hundred kilobytes) the first time one of its blocks is
// wanted. Every other read, and everything else, goes to the library's
// own unix manager unchanged.

#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <vector>

struct BlockRun {
    blk64_t start = 0;
    blk64_t count = 0;
};

// The manager to pass to ext2fs_open2.
io_manager RunReaderIoManager();

// Tells a channel opened by that manager where the runs it may read whole
// lie, sorted by start and not overlapping; the channel keeps a copy.
// Ignored for a channel of another manager.
void SetBlockRuns(io_channel channel, std::vector<BlockRun> runs);
