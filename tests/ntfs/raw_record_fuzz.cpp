// Fuzz target for the raw structures: whatever bytes a disk holds, the boot
// sector, the run-list decoder, the fix-up and the record and attribute-list
// parsers must stay inside them, and what they give must lie inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ntfs/raw_records.h"

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool Inside(std::span<const std::uint8_t> part, const std::vector<std::uint8_t>& whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copies of exactly the given size, so a read past them is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (const auto geometry = ntfs::ParseBootSector(bytes)) {
        Require(geometry->recordBytes >= ntfs::kMinRecordBytes && geometry->recordBytes <= ntfs::kMaxRecordBytes);
        Require(geometry->bytesPerCluster <= ntfs::kMaxClusterBytes);
    }
    std::vector<ntfs::Extent> extents;
    if (ntfs::DecodeRunList(bytes, 0, extents)) {
        Require(extents.size() <= size);
    }
    // The input as a record of 1 KiB (cut or padded with zeros), parsed
    // both with its fix-up and as it is.
    std::vector<std::uint8_t> record(bytes);
    record.resize(1024, 0);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && !ntfs::ApplyFixup(record)) {
            break;
        }
        ntfs::FileRecordView view;
        if (!ntfs::ParseFileRecord(record, view)) {
            continue;
        }
        Require(Inside(view.dataRuns, record) && Inside(view.attributeList, record));
        if (view.name) {
            Require(Inside(view.name->nameBytes, record) && !view.name->nameBytes.empty());
        }
        std::vector<ntfs::Extent> runs;
        ntfs::DecodeRunList(view.dataRuns, view.dataRunsFirstVcn, runs);
        std::vector<ntfs::AttributeListEntry> entries;
        if (view.attributeListResident) {
            ntfs::ParseAttributeList(view.attributeList, entries);
        }
    }
    return 0;
}
