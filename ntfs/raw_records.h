#pragma once
// The on-disk structures of an NTFS volume, read from byte buffers: the boot
// sector, file records with their update-sequence fix-up, attributes, run
// lists and attribute lists. Pure functions over bytes that came from a
// disk nobody vouches for: every offset and length is checked before it is
// used, and a structure that does not add up is refused, never guessed at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ntfs {

inline constexpr std::size_t kBootSectorBytes = 512;
// The fix-up stride: the last two bytes of every 512-byte block of a record
// carry the update sequence number, whatever the device's sector size.
inline constexpr std::size_t kFixupBlockBytes = 512;
inline constexpr std::uint32_t kMinRecordBytes = 512;
inline constexpr std::uint32_t kMaxRecordBytes = 65536;
inline constexpr std::uint32_t kMaxClusterBytes = 2u << 20;

inline constexpr std::uint64_t kRecordIndexMask = 0xFFFFFFFFFFFFull;
inline constexpr std::uint32_t kRootDirectoryIndex = 5;
inline constexpr std::uint32_t kExtendIndex = 11;
// Records below this hold the volume's own metadata files.
inline constexpr std::uint32_t kFirstUserRecord = 16;

inline constexpr std::uint32_t kStandardInformation = 0x10;
inline constexpr std::uint32_t kAttributeList = 0x20;
inline constexpr std::uint32_t kFileNameAttribute = 0x30;
inline constexpr std::uint32_t kDataAttribute = 0x80;
inline constexpr std::uint32_t kReparsePointAttribute = 0xC0;
inline constexpr std::uint32_t kEndOfAttributes = 0xFFFFFFFF;

inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsDirectory = 0x0002;

// An attribute's own flags: how its value is stored.
inline constexpr std::uint16_t kAttributeCompressionMask = 0x00FF;
inline constexpr std::uint16_t kAttributeSparse = 0x8000;

enum class NameSpace : std::uint8_t { Posix = 0, Win32 = 1, Dos = 2, Win32AndDos = 3 };

struct VolumeGeometry {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t bytesPerCluster = 0;
    std::uint32_t recordBytes = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t tableCluster = 0;  // where record 0 lies
};

// The geometry the boot sector describes, or nothing when the bytes are not
// an NTFS boot sector or describe sizes out of range.
std::optional<VolumeGeometry> ParseBootSector(std::span<const std::uint8_t> sector);

// Checks and undoes the update-sequence fix-up of one record in place.
// False, with the record left unusable, when the header is not "FILE", the
// sequence array does not fit or does not match the record size, or any
// block's last two bytes differ from the sequence number.
bool ApplyFixup(std::span<std::uint8_t> record);

// One extent of a non-resident attribute: `clusters` clusters from `lcn`
// on the volume, or a hole (`lcn` negative) that reads as zeros.
struct Extent {
    std::uint64_t vcn = 0;
    std::int64_t lcn = -1;
    std::uint64_t clusters = 0;
    bool IsHole() const { return lcn < 0; }
};

// Decodes a run list starting at virtual cluster `firstVcn`. False when a
// run's fields run past the bytes, a length is zero or a cluster number
// would overflow or go below zero. Extents are appended to `extents`.
bool DecodeRunList(std::span<const std::uint8_t> bytes, std::uint64_t firstVcn, std::vector<Extent>& extents);

// One name of a file, as a $FILE_NAME attribute gives it. The name is not
// copied: it points into the record it came from.
struct FileNameView {
    std::uint64_t parentRef = 0;
    NameSpace nameSpace = NameSpace::Posix;
    std::span<const std::uint8_t> nameBytes;  // UTF-16LE, two bytes per unit
    // The file's attributes as the directory entry repeats them, and its
    // reparse tag when it has a reparse point.
    std::uint32_t attributes = 0;
    std::uint32_t reparseTag = 0;
    std::size_t Units() const { return nameBytes.size() / 2; }
};

// One entry of an $ATTRIBUTE_LIST.
struct AttributeListEntry {
    std::uint32_t type = 0;
    bool named = false;
    std::uint64_t firstVcn = 0;
    std::uint64_t recordRef = 0;  // the record that holds this piece of the attribute
};

// What the scan needs of one record, after the fix-up.
struct FileRecordView {
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::uint64_t baseRef = 0;  // 0 for a base record
    // The first name outside the DOS name space: the one a file is counted
    // under. A DOS short name is the same file again, never an entry.
    std::optional<FileNameView> name;
    // How many names outside the DOS name space this record holds: more
    // than one over a file's records means hard links.
    std::uint16_t nameCount = 0;
    // $STANDARD_INFORMATION: the file's attributes (win_attr bits) and the
    // time its data last changed, as a file time.
    bool hasStandardInformation = false;
    std::uint32_t attributes = 0;
    std::uint64_t modifiedFileTime = 0;
    // $REPARSE_POINT's tag, when the attribute is resident here.
    bool hasReparseTag = false;
    std::uint32_t reparseTag = 0;
    // The unnamed $DATA piece that starts at virtual cluster 0, which is the
    // one that carries the sizes. `allocatedSize` is the space the data
    // takes on the volume: the clusters allocated to it, or for a
    // compressed or sparse stream the clusters it really holds; a resident
    // stream lives inside its record and counts its value's length.
    bool hasDataSize = false;
    std::uint64_t dataSize = 0;
    std::uint64_t allocatedSize = 0;
    bool dataSparse = false;
    bool dataCompressed = false;
    // The unnamed $DATA run list held here, for reading the table itself.
    bool hasDataRuns = false;
    std::uint64_t dataRunsFirstVcn = 0;
    std::span<const std::uint8_t> dataRuns;
    // The $ATTRIBUTE_LIST, when resident here; or its run list and length.
    bool hasAttributeList = false;
    bool attributeListResident = false;
    std::span<const std::uint8_t> attributeList;  // resident value, or run list
    std::uint64_t attributeListBytes = 0;

    bool InUse() const { return (flags & kRecordInUse) != 0; }
    bool IsDirectory() const { return (flags & kRecordIsDirectory) != 0; }
};

// Parses the attributes of a record whose fix-up has been applied. False
// when the header or the chain of attributes does not fit the record;
// attributes whose contents do not fit are refused the same way.
bool ParseFileRecord(std::span<const std::uint8_t> record, FileRecordView& view);

// Decodes an attribute list's entries. False when an entry does not fit.
bool ParseAttributeList(std::span<const std::uint8_t> bytes, std::vector<AttributeListEntry>& entries);

} // namespace ntfs
