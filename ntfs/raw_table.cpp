#include "ntfs/raw_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "ntfs/parallel_for.h"
#include "ntfs/raw_records.h"

namespace {

using namespace ntfs;

constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
// Record 0's attribute list names the records that hold the rest of the
// table's run list; a list longer than this is damage.
constexpr std::size_t kMaxTablePieces = 4096;
constexpr std::uint64_t kMaxAttributeListBytes = 1u << 20;
// Records parsed by one work item: enough to make handing them out cheap.
constexpr std::size_t kRecordsPerItem = 64;

// The table's bytes as the extents lay them out on the volume.
class TableStream {
public:
    TableStream(VolumeReader& volume, const VolumeGeometry& geometry) : volume_(volume), geometry_(geometry) {}

    // Appends extents, cut at the first one that reaches past the volume
    // or does not follow on from the last: the table is read up to there.
    void AddExtents(const std::vector<Extent>& extents)
    {
        const std::uint64_t totalClusters = geometry_.totalSectors * geometry_.bytesPerSector / geometry_.bytesPerCluster;
        for (const Extent& extent : extents) {
            if (truncated_ || extent.vcn != EndVcn() ||
                (!extent.IsHole() && (static_cast<std::uint64_t>(extent.lcn) >= totalClusters ||
                                      extent.clusters > totalClusters - static_cast<std::uint64_t>(extent.lcn)))) {
                truncated_ = true;
                return;
            }
            extents_.push_back(extent);
        }
    }

    std::uint64_t EndVcn() const { return extents_.empty() ? 0 : extents_.back().vcn + extents_.back().clusters; }
    std::uint64_t Bytes() const { return EndVcn() * geometry_.bytesPerCluster; }

    // Reads logical bytes [offset, offset + bytes). Pieces in holes, beyond
    // the extents or that the volume would not give are zeros; returns how
    // many bytes were such failures (holes are not failures).
    std::size_t Read(std::uint64_t offset, std::uint8_t* out, std::size_t bytes)
    {
        const std::uint64_t clusterBytes = geometry_.bytesPerCluster;
        std::size_t failed = 0;
        auto extent = std::upper_bound(extents_.begin(), extents_.end(), offset / clusterBytes,
                                       [](std::uint64_t vcn, const Extent& e) { return vcn < e.vcn; });
        if (extent != extents_.begin()) {
            --extent;
        }
        while (bytes > 0) {
            if (extent == extents_.end() || offset >= (extent->vcn + extent->clusters) * clusterBytes) {
                std::memset(out, 0, bytes);
                return failed + bytes;
            }
            const std::uint64_t extentEnd = (extent->vcn + extent->clusters) * clusterBytes;
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, extentEnd - offset));
            if (extent->IsHole()) {
                std::memset(out, 0, piece);
            } else {
                const std::uint64_t at = static_cast<std::uint64_t>(extent->lcn) * clusterBytes + (offset - extent->vcn * clusterBytes);
                if (!volume_.Read(at, out, piece)) {
                    std::memset(out, 0, piece);
                    failed += piece;
                }
            }
            out += piece;
            offset += piece;
            bytes -= piece;
            ++extent;
        }
        return failed;
    }

private:
    VolumeReader& volume_;
    const VolumeGeometry& geometry_;
    std::vector<Extent> extents_;
    bool truncated_ = false;
};

// What one record gave, parsed on any thread; names point into the block.
struct ParsedRecord {
    enum Kind : std::uint8_t { kNothing, kBase, kExtension, kBroken } kind = kNothing;
    bool isDirectory = false;
    bool hasDataSize = false;
    bool hasName = false;
    std::uint16_t sequence = 0;
    std::uint64_t baseRef = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t parentRef = 0;
    std::span<const std::uint8_t> name;
    std::uint16_t nameCount = 0;
    std::uint8_t flags = 0;  // file_flags, all but several names
    std::uint32_t modified = 0;
};

// The marks a record's own attributes give its file. The tag comes from
// $REPARSE_POINT when it is resident, else from the name's copy of it.
std::uint8_t RecordFlags(const FileRecordView& view)
{
    std::uint32_t attributes = view.attributes;
    std::uint32_t tag = view.hasReparseTag ? view.reparseTag : 0;
    if (view.name) {
        attributes |= view.hasStandardInformation ? 0 : view.name->attributes;
        if (!view.hasReparseTag && (attributes & win_attr::kReparsePoint) != 0) {
            tag = view.name->reparseTag;
        }
    }
    if (view.hasReparseTag) {
        attributes |= win_attr::kReparsePoint;
    }
    std::uint8_t flags = FileFlagsFromAttributes(attributes, tag);
    if (view.dataSparse) {
        flags |= file_flags::kSparse;
    }
    if (view.dataCompressed) {
        flags |= file_flags::kCompressed;
    }
    return flags;
}

ParsedRecord ParseOne(std::span<std::uint8_t> bytes, std::uint64_t index)
{
    ParsedRecord parsed;
    if (std::memcmp(bytes.data(), "FILE", 4) != 0) {
        return parsed;  // never written, or zeroed: a free slot
    }
    FileRecordView view;
    if (!ApplyFixup(bytes) || !ParseFileRecord(bytes, view)) {
        parsed.kind = ParsedRecord::kBroken;
        return parsed;
    }
    if (!view.InUse()) {
        return parsed;
    }
    if (view.baseRef != 0) {
        const std::uint64_t base = view.baseRef & kRecordIndexMask;
        // An extension that names itself as its base is damage, not a
        // piece of a file; the pieces of the volume's own files (the
        // table's among them) are left out with those files.
        if (base == index) {
            parsed.kind = ParsedRecord::kBroken;
            return parsed;
        }
        if (base < kFirstUserRecord && base != kRootDirectoryIndex) {
            return parsed;
        }
        parsed.kind = ParsedRecord::kExtension;
    } else if (index < kFirstUserRecord && index != kRootDirectoryIndex) {
        return parsed;  // the volume's own files
    } else {
        parsed.kind = ParsedRecord::kBase;
    }
    parsed.isDirectory = view.IsDirectory();
    parsed.sequence = view.sequence;
    parsed.baseRef = view.baseRef;
    parsed.hasDataSize = view.hasDataSize;
    parsed.dataSize = view.dataSize;
    parsed.allocatedSize = view.allocatedSize;
    parsed.nameCount = view.nameCount;
    parsed.flags = RecordFlags(view);
    parsed.modified = FileRecordTime(FileTimeToUnixSeconds(view.modifiedFileTime));
    if (view.name) {
        parsed.hasName = true;
        parsed.parentRef = view.name->parentRef;
        parsed.name = view.name->nameBytes;
    }
    return parsed;
}

void AssignName(MftRecord& record, std::span<const std::uint8_t> bytes)
{
    record.fileName.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < record.fileName.size(); ++i) {
        record.fileName[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

// An extension record's contribution, kept until every base is known.
struct PendingExtension {
    std::uint64_t baseRef = 0;
    bool hasDataSize = false;
    std::uint64_t dataSize = 0;
    std::uint64_t allocatedSize = 0;
    std::uint16_t nameCount = 0;
    std::uint8_t flags = 0;
    bool hasName = false;
    std::uint64_t parentRef = 0;
    std::u16string name;
};

class RawTableReader {
public:
    RawTableReader(VolumeReader& volume, const std::atomic<bool>& stopFlag) : volume_(volume), stop_(stopFlag) {}

    MftEnumResult Read()
    {
        MftEnumResult result;
        if (!ReadGeometry(result) || !LocateTable(result)) {
            return result;
        }
        // Record numbers are kept in 32 bits; a table claiming more is damage.
        const std::uint64_t count =
            std::min<std::uint64_t>(std::min(tableBytes_, stream_->Bytes()) / geometry_.recordBytes, kNoSlot - 1);
        slotOf_.assign(count, kNoSlot);
        // Room for every record at once: the free ones' share is never
        // touched, so it takes address space, not memory.
        ReserveRecords(result.records, count);
        const std::uint64_t perBlock = std::max<std::uint64_t>(1, kRawReadBlockBytes / geometry_.recordBytes);
        // Two blocks: the next is read while the records of this one are
        // taken, which is work for one thread only.
        std::vector<std::uint8_t> blocks[2] = {std::vector<std::uint8_t>(perBlock * geometry_.recordBytes),
                                               std::vector<std::uint8_t>(perBlock * geometry_.recordBytes)};
        std::vector<ParsedRecord> parsed(perBlock);
        std::vector<std::uint32_t> items;
        const auto readBlock = [&](std::uint64_t first, std::vector<std::uint8_t>& into) {
            const std::uint64_t n = std::min(perBlock, count - first);
            return stream_->Read(first * geometry_.recordBytes, into.data(), static_cast<std::size_t>(n * geometry_.recordBytes));
        };
        std::size_t failed = count > 0 ? readBlock(0, blocks[0]) : 0;
        for (std::uint64_t first = 0, turn = 0; first < count; first += perBlock, turn ^= 1) {
            if (stop_) {
                return result;
            }
            const std::uint64_t n = std::min(perBlock, count - first);
            result.skippedRecords += (failed + geometry_.recordBytes - 1) / geometry_.recordBytes;
            ParseBlock(blocks[turn], first, static_cast<std::size_t>(n), parsed, items);
            const std::uint64_t next = first + perBlock;
            std::future<std::size_t> reading;
            if (next < count) {
                try {
                    reading = std::async(std::launch::async, readBlock, next, std::ref(blocks[turn ^ 1]));
                } catch (const std::system_error&) {
                    // No thread to spare: read it afterwards instead.
                }
            }
            TakeBlock(parsed, first, static_cast<std::size_t>(n), result);
            if (reading.valid()) {
                failed = reading.get();
            } else if (next < count) {
                failed = readBlock(next, blocks[turn ^ 1]);
            }
        }
        ApplyExtensions(result);
        LeaveOutMetadata(result);
        result.succeeded = true;
        return result;
    }

private:
    bool Fail(MftEnumResult& result, const std::string& reason)
    {
        result.errorText = reason;
        return false;
    }

    bool ReadGeometry(MftEnumResult& result)
    {
        std::uint8_t sector[kBootSectorBytes];
        if (!volume_.Read(0, sector, sizeof sector)) {
            return Fail(result, "Cannot read the volume's boot sector.");
        }
        const auto geometry = ParseBootSector(sector);
        if (!geometry) {
            return Fail(result, "Not an NTFS volume.");
        }
        geometry_ = *geometry;
        const std::uint64_t size = volume_.Size();
        if (size != 0 && geometry_.tableCluster * geometry_.bytesPerCluster + geometry_.recordBytes > size) {
            return Fail(result, "The master file table lies past the volume's end.");
        }
        stream_ = std::make_unique<TableStream>(volume_, geometry_);
        return true;
    }

    // Reads one record of the table through the extents known so far.
    bool ReadTableRecord(std::uint64_t index, std::vector<std::uint8_t>& bytes, FileRecordView& view)
    {
        bytes.assign(geometry_.recordBytes, 0);
        if (stream_->Read(index * geometry_.recordBytes, bytes.data(), bytes.size()) != 0) {
            return false;
        }
        return ApplyFixup(bytes) && ParseFileRecord(bytes, view) && view.InUse();
    }

    // The table's extents: record 0's own run list, then the pieces its
    // attribute list says lie in other records, in the order of their
    // first cluster.
    bool LocateTable(MftEnumResult& result)
    {
        std::vector<std::uint8_t> record0(geometry_.recordBytes);
        if (!volume_.Read(geometry_.tableCluster * geometry_.bytesPerCluster, record0.data(), record0.size())) {
            return Fail(result, "Cannot read the master file table.");
        }
        FileRecordView view;
        std::vector<Extent> extents;
        if (!ApplyFixup(record0) || !ParseFileRecord(record0, view) || !view.hasDataRuns || !view.hasDataSize ||
            view.dataRunsFirstVcn != 0 || !DecodeRunList(view.dataRuns, 0, extents)) {
            return Fail(result, "The master file table's first record is damaged.");
        }
        tableBytes_ = view.dataSize;
        stream_->AddExtents(extents);
        if (view.hasAttributeList) {
            ReadTablePieces(view);
        }
        return true;
    }

    void ReadTablePieces(const FileRecordView& record0)
    {
        std::vector<std::uint8_t> list;
        if (record0.attributeListBytes > kMaxAttributeListBytes) {
            return;
        }
        if (record0.attributeListResident) {
            list.assign(record0.attributeList.begin(), record0.attributeList.end());
        } else {
            std::vector<Extent> listExtents;
            if (!DecodeRunList(record0.attributeList, 0, listExtents)) {
                return;
            }
            TableStream listStream(volume_, geometry_);
            listStream.AddExtents(listExtents);
            list.resize(static_cast<std::size_t>(record0.attributeListBytes));
            if (listStream.Read(0, list.data(), list.size()) != 0) {
                return;
            }
        }
        std::vector<AttributeListEntry> entries;
        ParseAttributeList(list, entries);  // the entries that fit are still of use
        std::vector<std::uint8_t> bytes;
        std::size_t pieces = 0;
        for (const AttributeListEntry& entry : entries) {
            const std::uint64_t index = entry.recordRef & kRecordIndexMask;
            if (entry.type != kDataAttribute || entry.named || index == 0 || entry.firstVcn == 0) {
                continue;
            }
            // Each piece must continue where the known extents end; one
            // that does not ends the table there.
            FileRecordView view;
            std::vector<Extent> extents;
            if (++pieces > kMaxTablePieces || entry.firstVcn != stream_->EndVcn() ||
                !ReadTableRecord(index, bytes, view) || (view.baseRef & kRecordIndexMask) != 0 ||
                !view.hasDataRuns || view.dataRunsFirstVcn != entry.firstVcn ||
                !DecodeRunList(view.dataRuns, entry.firstVcn, extents)) {
                return;
            }
            stream_->AddExtents(extents);
        }
    }

    void ParseBlock(std::vector<std::uint8_t>& block, std::uint64_t first, std::size_t n,
                    std::vector<ParsedRecord>& parsed, std::vector<std::uint32_t>& items)
    {
        items.clear();
        for (std::size_t i = 0; i < n; i += kRecordsPerItem) {
            items.push_back(static_cast<std::uint32_t>(i));
        }
        const std::size_t recordBytes = geometry_.recordBytes;
        ParallelForEach(items.begin(), items.end(), [&](std::uint32_t start) {
            const std::size_t end = std::min(n, start + kRecordsPerItem);
            for (std::size_t i = start; i < end; ++i) {
                parsed[i] = ParseOne(std::span(block.data() + i * recordBytes, recordBytes), first + i);
            }
        });
    }

    void TakeBlock(const std::vector<ParsedRecord>& parsed, std::uint64_t first, std::size_t n, MftEnumResult& result)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const ParsedRecord& p = parsed[i];
            const std::uint64_t index = first + i;
            if (p.kind == ParsedRecord::kBroken) {
                ++result.skippedRecords;
            } else if (p.kind == ParsedRecord::kExtension) {
                PendingExtension& pending = pending_.emplace_back();
                pending.baseRef = p.baseRef;
                pending.hasDataSize = p.hasDataSize;
                pending.dataSize = p.dataSize;
                pending.allocatedSize = p.allocatedSize;
                pending.nameCount = p.nameCount;
                pending.flags = p.flags;
                pending.hasName = p.hasName;
                pending.parentRef = p.parentRef;
                pending.name.resize(p.name.size() / 2);
                for (std::size_t k = 0; k < pending.name.size(); ++k) {
                    pending.name[k] = static_cast<char16_t>(p.name[2 * k] | (p.name[2 * k + 1] << 8));
                }
            } else if (p.kind == ParsedRecord::kBase) {
                slotOf_[index] = static_cast<std::uint32_t>(result.records.size());
                MftRecord& record = result.records.emplace_back(MftRecord{
                    index | (static_cast<std::uint64_t>(p.sequence) << 48), p.parentRef, p.isDirectory, 0,
                    p.hasDataSize ? static_cast<std::int64_t>(p.dataSize) : -1,
                    std::pmr::u16string(result.names->Resource())});
                AssignName(record, p.name);
                record.diskSize = p.allocatedSize;
                record.modified = p.modified;
                record.flags = p.flags;
                if (p.nameCount > 1) {
                    record.flags |= file_flags::kSeveralNames;
                    result.repeatedNames += p.nameCount - 1u;
                }
            }
        }
    }

    // Names and sizes that live in extension records go to their base, if
    // the base is in use with the sequence number the extension names.
    void ApplyExtensions(MftEnumResult& result)
    {
        for (PendingExtension& pending : pending_) {
            const std::uint64_t index = pending.baseRef & kRecordIndexMask;
            if (index >= slotOf_.size() || slotOf_[index] == kNoSlot) {
                continue;
            }
            MftRecord& base = result.records[slotOf_[index]];
            if ((base.fileRef >> 48) != (pending.baseRef >> 48)) {
                continue;
            }
            // A name here beside one already known is another name of
            // the same file.
            const bool hadName = !base.fileName.empty();
            if (const unsigned firstName = hadName ? 0 : 1; pending.nameCount > firstName) {
                base.flags |= file_flags::kSeveralNames;
                result.repeatedNames += pending.nameCount - firstName;
            }
            if (pending.hasName && !hadName) {
                base.fileName.assign(pending.name.begin(), pending.name.end());
                base.parentRef = pending.parentRef;
            }
            if (pending.hasDataSize && base.fileSize < 0) {
                base.fileSize = static_cast<std::int64_t>(pending.dataSize);
                base.diskSize = pending.allocatedSize;
            }
            // The base keeps the attributes; an extension adds what its
            // own stream or reparse point says.
            base.flags |= pending.flags;
        }
        std::vector<PendingExtension>().swap(pending_);
        for (MftRecord& record : result.records) {
            // A file with no unnamed stream holds no bytes.
            record.fileSize = std::max<std::int64_t>(record.fileSize, 0);
            record.diskSize = DiskSizeOf(record.diskSize, record.flags);
        }
    }

    // Leaves out $Extend's tree and any record that has no name to be
    // listed under, keeping the root. A folder is hidden when its chain of
    // parents reaches $Extend; each chain is walked once, and a chain that
    // loops is cut where it closes.
    void LeaveOutMetadata(MftEnumResult& result)
    {
        enum : std::uint8_t { kUnknown, kVisiting, kHidden, kShown };
        std::vector<std::uint8_t> state(slotOf_.size(), kUnknown);
        if (kExtendIndex < state.size()) {
            state[kExtendIndex] = kHidden;
        }
        if (kRootDirectoryIndex < state.size()) {
            state[kRootDirectoryIndex] = kShown;
        }
        const auto parentOf = [&](std::uint64_t index) -> std::uint64_t {
            const std::uint32_t slot = slotOf_[index];
            return slot == kNoSlot ? state.size() : result.records[slot].parentRef & kRecordIndexMask;
        };
        std::vector<std::uint64_t> chain;
        for (const MftRecord& record : result.records) {
            chain.clear();
            std::uint64_t at = record.fileRef & kRecordIndexMask;
            while (at < state.size() && state[at] == kUnknown) {
                state[at] = kVisiting;
                chain.push_back(at);
                at = parentOf(at);
            }
            const std::uint8_t outcome = at < state.size() && state[at] == kHidden ? kHidden : kShown;
            for (std::uint64_t index : chain) {
                state[index] = outcome;
            }
        }
        std::vector<std::uint32_t>().swap(slotOf_);
        std::erase_if(result.records, [&](const MftRecord& record) {
            const std::uint64_t index = record.fileRef & kRecordIndexMask;
            if (index == kRootDirectoryIndex) {
                return false;
            }
            return record.fileName.empty() || state[index] == kHidden;
        });
    }

    VolumeReader& volume_;
    const std::atomic<bool>& stop_;
    VolumeGeometry geometry_;
    std::unique_ptr<TableStream> stream_;
    std::uint64_t tableBytes_ = 0;
    std::vector<std::uint32_t> slotOf_;  // by record index: the record's place in the result
    std::vector<PendingExtension> pending_;
};

} // namespace

MftEnumResult ReadRawTable(VolumeReader& volume, const std::atomic<bool>& stopFlag)
{
    try {
        return RawTableReader(volume, stopFlag).Read();
    } catch (const std::bad_alloc&) {
        // A table too large for this machine's memory: another way of
        // scanning needs far less.
        MftEnumResult result;
        result.errorText = "Not enough memory to read the master file table.";
        return result;
    }
}
