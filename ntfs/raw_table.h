#pragma once
// Reading the whole master file table of an NTFS volume straight from its
// bytes: the table's own extents from record 0, then the records in large
// sequential blocks, parsed in parallel. Every file record yields one entry
// with its size already known, so no file needs to be asked for it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ntfs/mft_enum.h"
#include "platform/volume_reader.h"

// Bytes read from the volume at a time; each block is parsed in parallel
// while no other is held.
inline constexpr std::size_t kRawReadBlockBytes = 4u << 20;

// Reads every file record of the table. The records come out as the
// change-journal enumeration gives them (one per file record, under its
// first Win32 or POSIX name), with `fileSize` set to the unnamed stream's
// size. Extension records are merged into their base records; the
// volume's metadata files (the first sixteen records and everything under
// $Extend) are left out, as a listing of the volume never shows them.
// A record that fails its fix-up or does not parse is counted in
// `skippedRecords` and the rest go on. `succeeded` is false, with the
// reason in `errorText`, when the volume is not NTFS or its table cannot
// be located; and false with no reason when a stop came first.
MftEnumResult ReadRawTable(VolumeReader& volume, const std::atomic<bool>& stopFlag);
