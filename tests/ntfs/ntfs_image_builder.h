/*
 * Builds the bytes of NTFS structures by hand, so that parsers can be tested without a real disk.
 * A RecordBuilder collects attributes one after another, its calls chained, and Bytes turns them
 * into a finished record with the fix-up applied. EncodeRuns supplies the run lists that
 * non-resident attributes carry, and BootSector the geometry. MemoryVolume holds such pieces at
 * their disk offsets and serves them through the VolumeReader interface. Numbers go in through the
 * Put functions, which write little-endian and don't check that the buffer is large enough.
 */
#pragma once
// Hand-built NTFS structures for tests: file records laid out byte by byte
// with their fix-up applied as a disk holds them, run lists, a boot sector,
// and a small volume in memory that puts them together.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ntfs/raw_records.h"
#include "platform/volume_reader.h"

namespace ntfs_test {

// Low byte first: 0x1234 at offset 4 puts 0x34 in b[4] and 0x12 in b[5]. The wider forms are built
// from this one, so the order holds for them too.
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, static_cast<std::uint16_t>(v));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// A file reference has the record index in its low 48 bits and the sequence number in the top 16:
// Ref(5, 1) is 0x0001000000000005. The index must fit 48 bits, or it runs into the sequence.
inline std::uint64_t Ref(std::uint64_t index, std::uint16_t sequence)
{
    return index | (static_cast<std::uint64_t>(sequence) << 48);
}

// A run list from (clusters, lcn) pairs; an lcn of -1 is a hole.
inline std::vector<std::uint8_t> EncodeRuns(const std::vector<std::pair<std::uint64_t, std::int64_t>>& runs)
{
    // Each run is a header byte, the length and the distance from the previous run's start. A
    // single run of 16 clusters at cluster 100 becomes 11 10 64 00 in hex.
    std::vector<std::uint8_t> out;
    std::int64_t previous = 0;
    for (const auto& [clusters, lcn] : runs) {
        std::vector<std::uint8_t> length;
        // The test for an empty length makes a count of zero still write one byte.
        for (std::uint64_t v = clusters; v != 0 || length.empty(); v >>= 8) {
            length.push_back(static_cast<std::uint8_t>(v));
        }
        // Lengths are read as signed, so a set top bit needs a zero byte after it: 128 clusters
        // become 80 00, not 80.
        if (length.back() & 0x80) {
            length.push_back(0);
        }
        std::vector<std::uint8_t> offset;
        // A hole writes no offset bytes and leaves `previous` alone, so the next real run is
        // measured from the last real one.
        if (lcn >= 0) {
            std::int64_t delta = lcn - previous;
            previous = lcn;
            // The shortest signed little-endian form.
            do {
                // Bytes are added until the sign bit of the last one agrees with what is left. A
                // distance of 200 takes C8 00, since C8 alone would read as -56; a distance of -56
                // takes just C8.
                offset.push_back(static_cast<std::uint8_t>(delta));
                delta >>= 8;
            } while (!((delta == 0 && !(offset.back() & 0x80)) || (delta == -1 && (offset.back() & 0x80))));
        }
        // The low half of the header byte counts the length bytes, the high half the offset bytes.
        out.push_back(static_cast<std::uint8_t>(length.size() | (offset.size() << 4)));
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), offset.begin(), offset.end());
    }
    out.push_back(0);
    return out;
}

// Grows a file record of fixed size from the front: at_ marks where the next attribute goes.
// Nothing checks the room left, so the attributes and the 8 bytes that Bytes accounts for at the
// end must fit the size given to the constructor.
class RecordBuilder {
public:
    static constexpr std::size_t kUsaOffset = 0x30;
    // The 8 bytes between the two offsets hold the sequence number and up to three saved words; a
    // 1024-byte record needs two of those.
    static constexpr std::size_t kFirstAttribute = 0x38;

    explicit RecordBuilder(std::uint16_t flags = ntfs::kRecordInUse, std::uint16_t sequence = 1,
                           std::uint64_t baseRef = 0, std::size_t bytes = 1024)
        : bytes_(bytes, 0)
    {
        std::memcpy(bytes_.data(), "FILE", 4);
        Put16(bytes_, 0x04, kUsaOffset);
        // The count takes in the sequence number itself besides one entry for each 512-byte block:
        // 3 for 1024 bytes.
        Put16(bytes_, 0x06, static_cast<std::uint16_t>(bytes / 512 + 1));
        Put16(bytes_, 0x10, sequence);
        Put16(bytes_, 0x12, 1);
        Put16(bytes_, 0x14, kFirstAttribute);
        Put16(bytes_, 0x16, flags);
        Put32(bytes_, 0x1C, static_cast<std::uint32_t>(bytes));
        Put64(bytes_, 0x20, baseRef);
    }

    RecordBuilder& Resident(std::uint32_t type, const std::vector<std::uint8_t>& value, std::u16string name = u"")
    {
        const std::size_t nameAt = 0x18;
        // The value starts at the next multiple of 8 after the name, and the whole attribute is
        // rounded up likewise. An unnamed value of 10 bytes starts at 24 and gives a length of 40;
        // a name of three characters moves the start to 32.
        const std::size_t valueAt = (nameAt + name.size() * 2 + 7) / 8 * 8;
        const std::size_t length = (valueAt + value.size() + 7) / 8 * 8;
        std::vector<std::uint8_t> a(length, 0);
        Header(a, type, length, false, name, nameAt);
        Put32(a, 0x10, static_cast<std::uint32_t>(value.size()));
        Put16(a, 0x14, static_cast<std::uint16_t>(valueAt));
        std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueAt));
        return Append(a);
    }

    RecordBuilder& NonResident(std::uint32_t type, std::uint64_t lowestVcn, std::uint64_t dataSize,
                               const std::vector<std::uint8_t>& runs, std::u16string name = u"",
                               std::uint64_t allocatedSize = 0)
    {
        const std::size_t nameAt = 0x40;
        const std::size_t runsAt = (nameAt + name.size() * 2 + 7) / 8 * 8;
        const std::size_t length = (runsAt + runs.size() + 7) / 8 * 8;
        std::vector<std::uint8_t> a(length, 0);
        Header(a, type, length, true, name, nameAt);
        Put64(a, 0x10, lowestVcn);
        Put16(a, 0x20, static_cast<std::uint16_t>(runsAt));
        // An allocated size of 0 stands for "work it out": the data size rounded up to 4 KiB
        // clusters, so 5000 bytes give 8192.
        Put64(a, 0x28, allocatedSize != 0 ? allocatedSize : (dataSize + 4095) / 4096 * 4096);
        Put64(a, 0x30, dataSize);
        Put64(a, 0x38, dataSize);
        std::copy(runs.begin(), runs.end(), a.begin() + static_cast<std::ptrdiff_t>(runsAt));
        return Append(a);
    }

    // A compressed or sparse stream (`flags` as the attribute header holds
    // them): its run list follows the total of clusters it really holds.
    RecordBuilder& PackedData(std::uint16_t flags, std::uint64_t dataSize, std::uint64_t allocatedSize,
                              std::uint64_t totalAllocated, const std::vector<std::uint8_t>& runs)
    {
        // The total at 0x40 takes 8 bytes more than the plain non-resident header, so the runs
        // start at 0x48 instead of 0x40.
        const std::size_t runsAt = 0x48;
        const std::size_t length = (runsAt + runs.size() + 7) / 8 * 8;
        std::vector<std::uint8_t> a(length, 0);
        Header(a, ntfs::kDataAttribute, length, true, u"", runsAt);
        Put16(a, 0x0C, flags);
        Put16(a, 0x20, static_cast<std::uint16_t>(runsAt));
        Put64(a, 0x28, allocatedSize);
        Put64(a, 0x30, dataSize);
        Put64(a, 0x38, dataSize);
        Put64(a, 0x40, totalAllocated);
        std::copy(runs.begin(), runs.end(), a.begin() + static_cast<std::ptrdiff_t>(runsAt));
        return Append(a);
    }

    // $STANDARD_INFORMATION as current volumes write it: four file times
    // (the second is the data's last change), then the attributes.
    RecordBuilder& StandardInformation(std::uint32_t attributes, std::uint64_t modifiedFileTime)
    {
        std::vector<std::uint8_t> value(0x48, 0);
        Put64(value, 0x00, modifiedFileTime);
        Put64(value, 0x08, modifiedFileTime);
        Put64(value, 0x10, modifiedFileTime);
        Put64(value, 0x18, modifiedFileTime);
        Put32(value, 0x20, attributes);
        return Resident(ntfs::kStandardInformation, value);
    }

    // A $REPARSE_POINT with `tag` and no data of its own.
    RecordBuilder& ReparsePoint(std::uint32_t tag)
    {
        // The tag takes four bytes; the data length and the reserved field after it stay zero.
        std::vector<std::uint8_t> value(8, 0);
        Put32(value, 0, tag);
        return Resident(ntfs::kReparsePointAttribute, value);
    }

    RecordBuilder& FileName(std::uint64_t parentRef, const std::u16string& name,
                            ntfs::NameSpace space = ntfs::NameSpace::Win32)
    {
        // The fixed part is 0x42 bytes and the name follows in UTF-16, so a name of three units
        // gives 72 bytes. The times and sizes in between stay zero. The length is stored in one
        // byte, which limits a name to 255 units.
        std::vector<std::uint8_t> value(0x42 + name.size() * 2, 0);
        Put64(value, 0, parentRef);
        value[0x40] = static_cast<std::uint8_t>(name.size());
        value[0x41] = static_cast<std::uint8_t>(space);
        for (std::size_t i = 0; i < name.size(); ++i) {
            Put16(value, 0x42 + 2 * i, static_cast<std::uint16_t>(name[i]));
        }
        return Resident(ntfs::kFileNameAttribute, value);
    }

    // The bytes lie in the record itself, so the count must be small enough for it.
    RecordBuilder& Data(std::uint64_t residentBytes)
    {
        return Resident(ntfs::kDataAttribute, std::vector<std::uint8_t>(residentBytes, 0xAB));
    }

    // Attribute list entries: (type, first vcn, record reference).
    RecordBuilder& AttributeList(const std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>& entries)
    {
        std::vector<std::uint8_t> value;
        for (const auto& [type, vcn, ref] : entries) {
            // An entry without a name ends at 0x1A and is padded to 0x20; 0x1A is also where a
            // name would start.
            std::vector<std::uint8_t> e(0x20, 0);
            Put32(e, 0, type);
            Put16(e, 4, 0x20);
            e[7] = 0x1A;
            Put64(e, 8, vcn);
            Put64(e, 0x10, ref);
            value.insert(value.end(), e.begin(), e.end());
        }
        return Resident(ntfs::kAttributeList, value);
    }

    // The record as a disk holds it: end mark, then each block's last two
    // bytes saved in the sequence array and replaced by the sequence number.
    std::vector<std::uint8_t> Bytes(std::uint16_t usn = 0x0007) const
    {
        // Works on a copy, so the builder can take more attributes afterwards and give another
        // record.
        std::vector<std::uint8_t> out = bytes_;
        Put32(out, at_, ntfs::kEndOfAttributes);
        // The used size counts the 4-byte end mark and 4 bytes of padding: a record with no
        // attributes uses 0x38 + 8 = 64 bytes.
        Put32(out, 0x18, static_cast<std::uint32_t>(at_ + 8));
        Put16(out, kUsaOffset, usn);
        for (std::size_t block = 0; block < out.size() / 512; ++block) {
            // For 1024 bytes the tails are at 510 and 1022, saved at 0x32 and 0x34. This has to be
            // the last step, because an attribute or the end mark may cover a tail.
            const std::size_t tail = (block + 1) * 512 - 2;
            out[kUsaOffset + 2 + 2 * block] = out[tail];
            out[kUsaOffset + 3 + 2 * block] = out[tail + 1];
            Put16(out, tail, usn);
        }
        return out;
    }

private:
    static void Header(std::vector<std::uint8_t>& a, std::uint32_t type, std::size_t length, bool nonResident,
                       const std::u16string& name, std::size_t nameAt)
    {
        Put32(a, 0, type);
        Put32(a, 4, static_cast<std::uint32_t>(length));
        a[8] = nonResident ? 1 : 0;
        a[9] = static_cast<std::uint8_t>(name.size());
        Put16(a, 0x0A, static_cast<std::uint16_t>(nameAt));
        for (std::size_t i = 0; i < name.size(); ++i) {
            Put16(a, nameAt + 2 * i, static_cast<std::uint16_t>(name[i]));
        }
    }

    RecordBuilder& Append(const std::vector<std::uint8_t>& a)
    {
        std::copy(a.begin(), a.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
        // Every attribute length is a multiple of 8, so the next one starts aligned.
        at_ += a.size();
        return *this;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = kFirstAttribute;
};

// A boot sector: 512-byte sectors, the cluster and record codes as given.
inline std::vector<std::uint8_t> BootSector(std::uint8_t sectorsPerCluster, std::uint64_t totalSectors,
                                            std::uint64_t tableCluster, std::int8_t recordCode,
                                            std::uint16_t bytesPerSector = 512)
{
    std::vector<std::uint8_t> b(512, 0);
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    Put16(b, 0x0B, bytesPerSector);
    b[0x0D] = sectorsPerCluster;
    Put64(b, 0x28, totalSectors);
    Put64(b, 0x30, tableCluster);
    // A negative code is a power of two in bytes: -10 means 2^10 = 1024. A positive one counts
    // clusters.
    b[0x40] = static_cast<std::uint8_t>(recordCode);
    b[0x1FE] = 0x55;
    b[0x1FF] = 0xAA;
    return b;
}

// A volume in memory: 4 KiB clusters, 1 KiB records, the table at a cluster
// of the test's choice. Reads outside it fail.
class MemoryVolume final : public VolumeReader {
public:
    static constexpr std::uint32_t kCluster = 4096;
    static constexpr std::uint32_t kRecord = 1024;

    explicit MemoryVolume(std::uint64_t clusters, std::uint64_t tableCluster = 4) : bytes(clusters * kCluster, 0)
    {
        // Eight sectors of 512 bytes make the 4096-byte cluster. The sector count leaves out the
        // volume's last sector, where NTFS keeps the boot sector's copy: 100 clusters give 799.
        // Zero clusters throw here, as the boot sector doesn't fit.
        Write(0, BootSector(8, clusters * 8 - 1, tableCluster, -10));
    }

    void Write(std::uint64_t offset, const std::vector<std::uint8_t>& data)
    {
        // Comparing with the room left, instead of adding offset and size, keeps a huge offset
        // from wrapping round and passing.
        if (offset > bytes.size() || data.size() > bytes.size() - offset) {
            throw std::out_of_range("write past the volume in memory");
        }
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // Record `index` of a table laid out from `lcn` on, one piece.
    void WriteRecord(std::uint64_t lcn, std::uint64_t index, const std::vector<std::uint8_t>& record)
    {
        // With the table at cluster 4, record 5 goes to 4 * 4096 + 5 * 1024 = 21,504.
        Write(lcn * kCluster + index * kRecord, record);
    }

    bool Read(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        // A read that runs over the end fails as a whole and leaves the buffer untouched.
        if (offset > bytes.size() || size > bytes.size() - offset) {
            return false;
        }
        std::memcpy(buffer, bytes.data() + offset, size);
        return true;
    }
    std::uint64_t Size() const override { return bytes.size(); }

    std::vector<std::uint8_t> bytes;
};

} // namespace ntfs_test
