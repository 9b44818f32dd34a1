/*
 * Turns raw NTFS bytes into checked structures: the boot sector, file records, run lists and
 * attribute lists, with lengths and offsets tested against the buffer before they are followed.
 * ParseBootSector gives the sizes and the table's first cluster. A record then goes through
 * ApplyFixup, which repairs it in place, before ParseFileRecord walks its attributes into a view.
 * The view's run bytes are for DecodeRunList, and its attribute list, once in memory, is for
 * ParseAttributeList. Calls share no state beyond the buffers passed in, but the view's spans
 * point into the record, so that buffer must outlive the view. Damage comes back as false or an
 * empty optional.
 */
#include "ntfs/raw_records.h"

#include <bit>
#include <cstring>
#include <limits>

namespace ntfs {

namespace {

// Little-endian fields, each read only after the caller has checked that
// it lies inside the buffer.
std::uint16_t Le16(const std::uint8_t* p)
{
    // Built byte by byte, so neither the alignment of p nor the byte order of the machine matters:
    // 34 12 gives 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(Le16(p)) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}

std::uint64_t Le64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// Compares by subtraction because offset + length could wrap. With size 1024, offset 1000 and
// length 2^64 - 1 the sum would be 999 and seem to fit, while here the length is held against the
// 24 bytes left.
bool Fits(std::size_t size, std::uint64_t offset, std::uint64_t length)
{
    return offset <= size && length <= size - offset;
}

namespace boot {
constexpr std::size_t kOemId = 3;
constexpr std::size_t kBytesPerSector = 0x0B;
constexpr std::size_t kSectorsPerCluster = 0x0D;
constexpr std::size_t kTotalSectors = 0x28;
constexpr std::size_t kTableCluster = 0x30;
constexpr std::size_t kClustersPerRecord = 0x40;
constexpr std::size_t kEndMarker = 0x1FE;
constexpr std::uint8_t kOem[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
} // namespace boot

namespace header {
constexpr std::size_t kUsaOffset = 0x04;
constexpr std::size_t kUsaCount = 0x06;
constexpr std::size_t kSequence = 0x10;
constexpr std::size_t kFirstAttribute = 0x14;
constexpr std::size_t kFlags = 0x16;
constexpr std::size_t kBytesInUse = 0x18;
constexpr std::size_t kBaseRef = 0x20;
constexpr std::size_t kFixedPart = 0x28;
} // namespace header

namespace attr {
constexpr std::size_t kType = 0x00;
constexpr std::size_t kLength = 0x04;
constexpr std::size_t kNonResident = 0x08;
constexpr std::size_t kNameLength = 0x09;
constexpr std::size_t kFlags = 0x0C;
// The resident and non-resident layouts share the offsets from 0x10 on: the same bytes are a value
// length in one and a lowest VCN in the other. The flag at kNonResident has to be read before
// either set is used.
constexpr std::size_t kResidentValueLength = 0x10;
constexpr std::size_t kResidentValueOffset = 0x14;
constexpr std::size_t kResidentFixedPart = 0x18;
constexpr std::size_t kLowestVcn = 0x10;
constexpr std::size_t kRunsOffset = 0x20;
constexpr std::size_t kAllocatedSize = 0x28;
constexpr std::size_t kDataSize = 0x30;
constexpr std::size_t kNonResidentFixedPart = 0x40;
// Compressed and sparse streams add the clusters they really hold.
constexpr std::size_t kTotalAllocated = 0x40;
// The total field at 0x40 and its eight bytes. A plain non-resident header ends at 0x40, where its
// name or runs may begin, so that field may be read only for compressed or sparse streams.
constexpr std::size_t kCompressedFixedPart = 0x48;
} // namespace attr

namespace standard {
constexpr std::size_t kModified = 0x08;
constexpr std::size_t kAttributes = 0x20;
// The end of the attributes field, 0x20 + 4, and so the least size that makes both reads in
// ReadStandardInformation valid.
constexpr std::size_t kFixedPart = 0x24;
} // namespace standard

namespace reparse {
constexpr std::size_t kTag = 0x00;
} // namespace reparse

namespace filename {
constexpr std::size_t kParentRef = 0x00;
constexpr std::size_t kAttributes = 0x38;
constexpr std::size_t kReparseTag = 0x3C;
constexpr std::size_t kNameLength = 0x40;
constexpr std::size_t kNameSpace = 0x41;
// Also the size of the fixed part before the name, so a value at least this long holds all the
// other fields listed here.
constexpr std::size_t kName = 0x42;
} // namespace filename

namespace listentry {
constexpr std::size_t kType = 0x00;
constexpr std::size_t kLength = 0x04;
constexpr std::size_t kNameLength = 0x06;
constexpr std::size_t kFirstVcn = 0x08;
constexpr std::size_t kRecordRef = 0x10;
constexpr std::size_t kFixedPart = 0x1A;
} // namespace listentry

// Sizes above this are not sizes any volume holds: a larger figure in a
// record is damage, and would overflow the totals.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 56;

// Counts the usable names of a record and keeps the first. A value that is too short, empty or of
// an unknown name space is passed over without failing the record, so view.name can still be unset
// after a successful parse.
void ReadFileName(std::span<const std::uint8_t> value, FileRecordView& view)
{
    if (value.size() < filename::kName) {
        return;
    }
    const std::size_t units = value[filename::kNameLength];
    // The length is in UTF-16 units, not bytes: a name of 5 units needs 10 bytes after the fixed
    // 66, so the value must hold at least 76.
    if (!Fits(value.size(), filename::kName, units * 2) || units == 0) {
        return;
    }
    const auto space = static_cast<NameSpace>(value[filename::kNameSpace]);
    // A DOS name is the short alias of a name stored beside it. Counting it would make a file with
    // one long name and one alias look like a file with two links.
    if (space == NameSpace::Dos || value[filename::kNameSpace] > 3) {
        return;
    }
    // Counted before the test for a kept name, so nameCount covers further hard links too, though
    // their parents and text are not stored.
    ++view.nameCount;
    if (view.name.has_value()) {
        return;
    }
    view.name = FileNameView{Le64(value.data() + filename::kParentRef), space,
                             value.subspan(filename::kName, units * 2), Le32(value.data() + filename::kAttributes),
                             Le32(value.data() + filename::kReparseTag)};
}

void ReadStandardInformation(std::span<const std::uint8_t> value, FileRecordView& view)
{
    // Older volumes wrote a shorter attribute; every version has these.
    if (value.size() < standard::kFixedPart || view.hasStandardInformation) {
        return;
    }
    view.hasStandardInformation = true;
    view.modifiedFileTime = Le64(value.data() + standard::kModified);
    view.attributes = Le32(value.data() + standard::kAttributes);
}

// Reads just the four-byte tag at the start of the value; the data behind it is left alone. The
// first tag found stays.
void ReadReparseTag(std::span<const std::uint8_t> value, FileRecordView& view)
{
    if (value.size() < reparse::kTag + 4 || view.hasReparseTag) {
        return;
    }
    view.hasReparseTag = true;
    view.reparseTag = Le32(value.data() + reparse::kTag);
}

} // namespace

std::optional<VolumeGeometry> ParseBootSector(std::span<const std::uint8_t> sector)
{
    if (sector.size() < kBootSectorBytes) {
        return std::nullopt;
    }
    // The end marker is the last thing read, at 0x1FE and 0x1FF, so the size test above covers
    // every field used below.
    const std::uint8_t* p = sector.data();
    if (std::memcmp(p + boot::kOemId, boot::kOem, sizeof boot::kOem) != 0 || p[boot::kEndMarker] != 0x55 ||
        p[boot::kEndMarker + 1] != 0xAA) {
        return std::nullopt;
    }
    VolumeGeometry geometry;
    geometry.bytesPerSector = Le16(p + boot::kBytesPerSector);
    if (geometry.bytesPerSector < 256 || geometry.bytesPerSector > 4096 ||
        !std::has_single_bit(geometry.bytesPerSector)) {
        return std::nullopt;
    }
    // Up to 128 sectors a cluster the figure is the count; above, the
    // count is two to the power of its negation as a signed byte.
    const std::uint8_t clusterCode = p[boot::kSectorsPerCluster];
    std::uint64_t sectorsPerCluster = 0;
    if (clusterCode == 0) {
        return std::nullopt;
    } else if (clusterCode <= 0x80) {
        sectorsPerCluster = clusterCode;
    } else {
        // The code read as a negative signed byte: 0xF7 is 247, so the shift is 9 and a cluster
        // has 512 sectors. The limit of 20 keeps the shift defined, since 0x81 would ask for 127,
        // and keeps the product below within 64 bits.
        const unsigned shift = 256u - clusterCode;
        if (shift > 20) {
            return std::nullopt;
        }
        sectorsPerCluster = std::uint64_t{1} << shift;
    }
    // Multiplied in 64 bits, because 2^20 sectors of 4096 bytes make 2^32, which a 32-bit result
    // would turn into 0. The value is narrowed only after the limit has been checked. The
    // single-bit test refuses direct counts such as 3.
    const std::uint64_t clusterBytes = sectorsPerCluster * geometry.bytesPerSector;
    if (!std::has_single_bit(sectorsPerCluster) || clusterBytes > kMaxClusterBytes) {
        return std::nullopt;
    }
    geometry.bytesPerCluster = static_cast<std::uint32_t>(clusterBytes);
    // The record size: a count of clusters, or, as a negative signed byte,
    // two to the power of its negation in bytes.
    const auto recordCode = static_cast<std::int8_t>(p[boot::kClustersPerRecord]);
    std::uint64_t recordBytes = 0;
    // A code of 1 with 4096-byte clusters gives 4096-byte records; 0xF6 is -10 and gives 2^10 =
    // 1024. Zero, or anything below -31, leaves recordBytes at 0, which the single-bit test then
    // refuses.
    if (recordCode > 0) {
        recordBytes = static_cast<std::uint64_t>(recordCode) * clusterBytes;
    } else if (recordCode < 0 && recordCode >= -31) {
        recordBytes = std::uint64_t{1} << -recordCode;
    }
    if (recordBytes < kMinRecordBytes || recordBytes > kMaxRecordBytes || !std::has_single_bit(recordBytes)) {
        return std::nullopt;
    }
    geometry.recordBytes = static_cast<std::uint32_t>(recordBytes);
    geometry.totalSectors = Le64(p + boot::kTotalSectors);
    geometry.tableCluster = Le64(p + boot::kTableCluster);
    // Whole clusters only, as a partial one at the end cannot be addressed. Cluster 0 holds the
    // boot sector, so a table said to start there is refused, as is one starting past the end.
    const std::uint64_t totalClusters = geometry.totalSectors / sectorsPerCluster;
    if (geometry.totalSectors == 0 || geometry.tableCluster == 0 || geometry.tableCluster >= totalClusters) {
        return std::nullopt;
    }
    return geometry;
}

// Undoes the protection NTFS puts on a record when writing it: the last two bytes of each block
// are replaced by a sequence number and the real ones saved in an array near the start. Run it
// once on a freshly read record; afterwards the tails hold real data and would normally no longer
// match.
bool ApplyFixup(std::span<std::uint8_t> record)
{
    const std::size_t size = record.size();
    if (size < header::kFixedPart || size % kFixupBlockBytes != 0 || std::memcmp(record.data(), "FILE", 4) != 0) {
        return false;
    }
    std::uint8_t* p = record.data();
    const std::size_t usaOffset = Le16(p + header::kUsaOffset);
    const std::size_t usaCount = Le16(p + header::kUsaCount);
    const std::size_t blocks = size / kFixupBlockBytes;
    // The array holds the sequence number, then one saved pair per block.
    if (usaCount != blocks + 1 || usaOffset % 2 != 0 || !Fits(size, usaOffset, usaCount * 2) ||
        usaOffset + usaCount * 2 > kFixupBlockBytes - 2) {
        return false;
    }
    const std::uint8_t* usa = p + usaOffset;
    // Every tail is checked before any is changed, so a refused record is left exactly as it was
    // read. A tail that differs means its block was not written together with the rest.
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::uint8_t* tail = p + (block + 1) * kFixupBlockBytes - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1]) {
            return false;
        }
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint8_t* tail = p + (block + 1) * kFixupBlockBytes - 2;
        tail[0] = usa[2 + block * 2];
        tail[1] = usa[3 + block * 2];
    }
    return true;
}

// Appends one extent per run, numbering file clusters from firstVcn, which lets the pieces of a
// split attribute be decoded into the same vector. Extents added before a failure stay there, so
// the caller must discard them when false is returned.
bool DecodeRunList(std::span<const std::uint8_t> bytes, std::uint64_t firstVcn, std::vector<Extent>& extents)
{
    std::size_t at = 0;
    std::uint64_t vcn = firstVcn;
    std::int64_t lcn = 0;
    while (at < bytes.size()) {
        const std::uint8_t head = bytes[at++];
        if (head == 0) {
            return true;
        }
        // The low half of the head gives the size of the length field, the high half that of the
        // offset field. For 21 18 34 56, one byte gives a length of 0x18 = 24 clusters and two
        // give an offset of 0x5634 = 22068.
        const std::size_t lengthBytes = head & 0x0F;
        const std::size_t offsetBytes = head >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || !Fits(bytes.size(), at, lengthBytes + offsetBytes)) {
            return false;
        }
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            length |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        }
        at += lengthBytes;
        // A length that would take the file past 2^63 clusters is damage.
        if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - vcn) {
            return false;
        }
        // An lcn of -1 marks a hole, and it stays so when the run has no offset field. The running
        // lcn is not touched, so the next real run still counts from the last one stored on disk.
        Extent extent{vcn, -1, length};
        if (offsetBytes > 0) {
            std::uint64_t raw = 0;
            for (std::size_t i = 0; i < offsetBytes; ++i) {
                raw |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
            }
            // Sign-extended from its top byte.
            if (offsetBytes < 8 && (bytes[at + offsetBytes - 1] & 0x80) != 0) {
                raw |= ~std::uint64_t{0} << (8 * offsetBytes);
            }
            // Offsets are relative to the previous run and may go backwards: after a run at 22068,
            // the single byte F0 extends to -16 and gives 22052. The first half of the test stops
            // the addition from overflowing, the second refuses a position before the volume's
            // start.
            const auto delta = static_cast<std::int64_t>(raw);
            if ((delta > 0 && lcn > std::numeric_limits<std::int64_t>::max() - delta) || lcn + delta < 0) {
                return false;
            }
            lcn += delta;
            extent.lcn = lcn;
        }
        at += offsetBytes;
        extents.push_back(extent);
        vcn += length;
    }
    return false;  // no end mark inside the bytes
}

// Walks the attributes of one record that ApplyFixup has already accepted; without that, two bytes
// in each block would still be sequence numbers. The view is reset first and filled along the way,
// so after false it may be partly set and must not be used.
bool ParseFileRecord(std::span<const std::uint8_t> record, FileRecordView& view)
{
    view = FileRecordView{};
    const std::uint8_t* p = record.data();
    if (record.size() < header::kFixedPart) {
        return false;
    }
    view.sequence = Le16(p + header::kSequence);
    view.flags = Le16(p + header::kFlags);
    view.baseRef = Le64(p + header::kBaseRef);
    const std::size_t used = Le32(p + header::kBytesInUse);
    std::size_t at = Le16(p + header::kFirstAttribute);
    if (used > record.size() || at < header::kFixedPart || at % 8 != 0) {
        return false;
    }
    // The walk is held to the bytes in use, not to the whole buffer, so leftovers of earlier
    // attributes behind the end mark are not parsed.
    const std::span<const std::uint8_t> body = record.first(used);
    // Each attribute moves the cursor forward by at least its fixed part,
    // so the walk ends within the record.
    while (true) {
        // Only the type is asked for at first, since the end mark may be the last four bytes in
        // use, with no room for a full attribute header.
        if (!Fits(body.size(), at, 4)) {
            return false;
        }
        const std::uint32_t type = Le32(p + at + attr::kType);
        if (type == kEndOfAttributes) {
            return true;
        }
        if (!Fits(body.size(), at, attr::kResidentFixedPart)) {
            return false;
        }
        const std::uint32_t length = Le32(p + at + attr::kLength);
        if (length < attr::kResidentFixedPart || length % 8 != 0 || !Fits(body.size(), at, length)) {
            return false;
        }
        const std::span<const std::uint8_t> a = body.subspan(at, length);
        const bool nonResident = a[attr::kNonResident] != 0;
        const bool named = a[attr::kNameLength] != 0;
        if (!nonResident) {
            const std::uint32_t valueLength = Le32(a.data() + attr::kResidentValueLength);
            const std::size_t valueOffset = Le16(a.data() + attr::kResidentValueOffset);
            if (!Fits(a.size(), valueOffset, valueLength)) {
                return false;
            }
            const std::span<const std::uint8_t> value = a.subspan(valueOffset, valueLength);
            if (type == kFileNameAttribute) {
                ReadFileName(value, view);
            } else if (type == kStandardInformation) {
                ReadStandardInformation(value, view);
            } else if (type == kReparsePointAttribute) {
                ReadReparseTag(value, view);
            } else if (type == kDataAttribute && !named && !view.hasDataSize) {
                view.hasDataSize = true;
                view.dataSize = valueLength;
                // Resident data lies inside the record and has no clusters of its own, so its
                // length serves as both sizes: 700 bytes of content give 700 and 700.
                view.allocatedSize = valueLength;
            } else if (type == kAttributeList && !named) {
                view.hasAttributeList = true;
                view.attributeListResident = true;
                view.attributeList = value;
                view.attributeListBytes = valueLength;
            }
        } else {
            if (a.size() < attr::kNonResidentFixedPart) {
                return false;
            }
            const std::uint64_t lowestVcn = Le64(a.data() + attr::kLowestVcn);
            const std::size_t runsOffset = Le16(a.data() + attr::kRunsOffset);
            if (runsOffset > a.size()) {
                return false;
            }
            const std::span<const std::uint8_t> runs = a.subspan(runsOffset);
            const std::uint64_t dataSize = Le64(a.data() + attr::kDataSize);
            std::uint64_t allocatedSize = Le64(a.data() + attr::kAllocatedSize);
            const std::uint16_t attributeFlags = Le16(a.data() + attr::kFlags);
            const bool compressed = (attributeFlags & kAttributeCompressionMask) != 0;
            const bool sparse = (attributeFlags & kAttributeSparse) != 0;
            if (type == kDataAttribute && !named) {
                // Only the first piece of an attribute carries its sizes.
                if (lowestVcn == 0 && !view.hasDataSize) {
                    // The allocated size of a compressed or sparse stream
                    // counts its holes; the total beside it does not.
                    if (compressed || sparse) {
                        if (a.size() < attr::kCompressedFixedPart) {
                            return false;
                        }
                        allocatedSize = Le64(a.data() + attr::kTotalAllocated);
                    }
                    if (dataSize > kMaxFileBytes || allocatedSize > kMaxFileBytes) {
                        return false;
                    }
                    view.hasDataSize = true;
                    view.dataSize = dataSize;
                    view.allocatedSize = allocatedSize;
                    view.dataSparse = sparse;
                    view.dataCompressed = compressed;
                }
                // Runs are taken from the first unnamed piece in this record, even one that
                // carries no sizes. A piece starting at VCN 5000 leaves hasDataSize false and sets
                // dataRunsFirstVcn to 5000, the value DecodeRunList needs as its firstVcn.
                if (!view.hasDataRuns) {
                    view.hasDataRuns = true;
                    view.dataRunsFirstVcn = lowestVcn;
                    view.dataRuns = runs;
                }
            } else if (type == kAttributeList && !named && lowestVcn == 0) {
                if (dataSize > kMaxFileBytes) {
                    return false;
                }
                view.hasAttributeList = true;
                // Here attributeList holds the runs that locate the list, not its entries. They
                // must be decoded and the clusters read, then cut to attributeListBytes, before
                // ParseAttributeList can use them.
                view.attributeListResident = false;
                view.attributeList = runs;
                view.attributeListBytes = dataSize;
            }
        }
        at += length;
    }
}

// Appends the entries without clearing the vector, and those before a damaged one remain when it
// returns false. An empty span succeeds and adds nothing. The span must end where the list does:
// padding after the last entry would be read as another entry.
bool ParseAttributeList(std::span<const std::uint8_t> bytes, std::vector<AttributeListEntry>& entries)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!Fits(bytes.size(), at, listentry::kFixedPart)) {
            return false;
        }
        const std::uint8_t* e = bytes.data() + at;
        const std::size_t length = Le16(e + listentry::kLength);
        // The minimum of 26 bytes keeps the fields read below inside the entry and also moves the
        // cursor on; a length of 0 would otherwise loop forever.
        if (length < listentry::kFixedPart || !Fits(bytes.size(), at, length)) {
            return false;
        }
        entries.push_back(AttributeListEntry{Le32(e + listentry::kType), e[listentry::kNameLength] != 0,
                                             Le64(e + listentry::kFirstVcn), Le64(e + listentry::kRecordRef)});
        at += length;
    }
    return true;
}

} // namespace ntfs
