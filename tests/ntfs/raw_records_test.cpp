/*
 * Checks the parsers of single NTFS structures against bytes made in memory: boot sector, fix-up,
 * run lists, file records and attribute lists. Well-formed input comes from BootSector, EncodeRuns
 * and RecordBuilder; damage is made by overwriting chosen bytes or by writing the bytes out by
 * hand. A record has to pass ApplyFixup before ParseFileRecord sees its real content, and Parse
 * does both in that order. The views that come out point into the caller's buffer, so that buffer
 * must stay alive and unmoved while a view is read.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ntfs/raw_records.h"
#include "tests/ntfs/ntfs_image_builder.h"

namespace {

using namespace ntfs;
using namespace ntfs_test;

struct BootCase {
    const char* what;
    // The byte as the boot sector stores it. Small values are a plain count and must be a power of
    // two; high ones are a negative exponent: 0xF4 is -12 as a signed byte, so 2^12 = 4096 sectors
    // of 512 bytes make a cluster of 2 MiB.
    std::uint8_t sectorsPerCluster;
    // A negative code means records of 2^-code bytes, so -10 gives 1024. A positive one counts
    // clusters, so 1 with clusters of 1024 bytes gives 1024 too. Zero fits neither form and is
    // refused.
    std::int8_t recordCode;
    std::uint16_t bytesPerSector;
    std::uint64_t tableCluster;
    std::uint32_t clusterBytes;  // 0: not NTFS
    std::uint32_t recordBytes;
};

TEST(RawBootSector, SizesInRangeAreReadOthersAreNotNtfs)
{
    const BootCase cases[] = {
        {"4 KiB clusters, 1 KiB records", 8, -10, 512, 4, 4096, 1024},
        {"large clusters in the encoded form", 0xF4, -10, 512, 4, 2u << 20, 1024},
        {"clusters past 2 MiB", 0xF3, -10, 512, 4, 0, 0},
        {"records as a count of clusters", 2, 1, 512, 4, 1024, 1024},
        {"4 KiB sectors and records", 1, -12, 4096, 4, 4096, 4096},
        {"sector size not a power of two", 8, -10, 520, 4, 0, 0},
        {"sector size below 256", 8, -10, 128, 4, 0, 0},
        {"sector size above 4096", 1, -13, 8192, 4, 0, 0},
        {"no sectors per cluster", 0, -10, 512, 4, 0, 0},
        {"sectors per cluster not a power of two", 3, -10, 512, 4, 0, 0},
        {"records of 256 bytes", 8, -8, 512, 4, 0, 0},
        {"records of 128 KiB", 8, -17, 512, 4, 0, 0},
        {"record code zero", 8, 0, 512, 4, 0, 0},
        {"table at cluster 0", 8, -10, 512, 0, 0, 0},
        {"table past the volume", 8, -10, 512, 5000, 0, 0},
    };
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The volume has 8 * 4096 = 32768 sectors. With 8 sectors to a cluster that is 4096
        // clusters, which puts a table at cluster 5000 past the end.
        const auto sector = BootSector(c.sectorsPerCluster, 8 * 4096, c.tableCluster, c.recordCode, c.bytesPerSector);
        const auto geometry = ParseBootSector(sector);
        // One check serves both kinds of case: a size of 0 in the row demands a refusal, any other
        // size demands a geometry. A failed ASSERT leaves the whole test, so the rows after it do
        // not run.
        ASSERT_EQ(geometry.has_value(), c.clusterBytes != 0);
        if (geometry) {
            EXPECT_EQ(geometry->bytesPerCluster, c.clusterBytes);
            EXPECT_EQ(geometry->recordBytes, c.recordBytes);
            EXPECT_EQ(geometry->tableCluster, c.tableCluster);
        }
    }
}

TEST(RawBootSector, SignaturesAndLengthAreChecked)
{
    auto sector = BootSector(8, 8 * 4096, 4, -10);
    ASSERT_TRUE(ParseBootSector(sector));
    // One byte short of a sector: the last marker byte, at 0x1FF, is the one cut off.
    EXPECT_FALSE(ParseBootSector(std::span(sector).first(511)));
    auto oem = sector;
    // The OEM name, "NTFS" padded with spaces, starts at offset 3.
    oem[3] = 'X';
    EXPECT_FALSE(ParseBootSector(oem));
    auto marker = sector;
    marker[0x1FF] = 0;
    EXPECT_FALSE(ParseBootSector(marker));
}

TEST(RawFixup, RestoresEveryBlockTail)
{
    // The value starts at 0x50, so 600 bytes reach up to 680 and cover bytes 510 and 511, which
    // the fix-up swaps out.
    RecordBuilder builder;
    builder.Data(600);  // spans the first block's tail
    auto bytes = builder.Bytes(0x4242);
    // On disk the last two bytes of each 512-byte block hold the sequence number instead of data.
    // Both halves of 0x4242 are 0x42, so byte order plays no part in this check.
    ASSERT_EQ(bytes[510], 0x42);
    ASSERT_TRUE(ApplyFixup(bytes));
    EXPECT_EQ(bytes[510], 0xAB);  // the data byte the tail held
    FileRecordView view;
    ASSERT_TRUE(ParseFileRecord(bytes, view));
    EXPECT_EQ(view.dataSize, 600u);
}

TEST(RawFixup, DamageRejectsTheRecord)
{
    const auto good = RecordBuilder().Data(10).Bytes();
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // A record of 1024 bytes has two blocks, so its sequence array holds three entries: the number
    // itself and one saved tail for each block. A count of 9 cannot match that. Writing 0x10 to
    // the high byte at 0x05 moves the array to 0x1000 or beyond, far past the record.
    const Case cases[] = {
        {"second block's tail differs", 1022, 0x00},
        {"first block's tail differs", 510, 0x01},
        {"signature is not FILE", 0, 'B'},
        {"sequence array count does not match the size", 0x06, 9},
        {"sequence array offset past the record", 0x05, 0x10},
        {"sequence array at an odd offset", 0x04, 0x31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        bytes[c.at] = c.value;
        EXPECT_FALSE(ApplyFixup(bytes));
    }
    auto odd = good;
    // 1000 bytes are not a whole number of 512-byte blocks, so there is no complete second tail to
    // check.
    odd.resize(1000);
    EXPECT_FALSE(ApplyFixup(odd));
}

TEST(RawRunList, DecodesRunsHolesAndBackwardSteps)
{
    std::vector<Extent> extents;
    // Each pair is a length and an absolute cluster, with -1 for a hole; on disk the cluster is
    // stored as a signed step from the last run that had one. The hole leaves that base alone, so
    // 40 is stored as -60 from 100. File positions do count the hole: 5 + 16 + 3 = 24 for the
    // third run.
    ASSERT_TRUE(DecodeRunList(EncodeRuns({{16, 100}, {3, -1}, {300, 40}, {1, 70000}}), 5, extents));
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_EQ(extents[0].vcn, 5u);
    EXPECT_EQ(extents[0].lcn, 100);
    EXPECT_TRUE(extents[1].IsHole());
    EXPECT_EQ(extents[2].vcn, 24u);
    EXPECT_EQ(extents[2].lcn, 40);  // a step back from 100
    EXPECT_EQ(extents[2].clusters, 300u);
    EXPECT_EQ(extents[3].lcn, 70000);
}

TEST(RawRunList, MalformedListsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // The low half of a run's first byte is the width of its length field, the high half the width
    // of its offset field. So 0x13 wants three length bytes and one offset byte, yet a single byte
    // follows. An offset of 0xF0 is -16, which from cluster 0 lands below zero. In the last row
    // the first length is 2^63 - 1, and the next run would add 16 clusters more.
    const Case cases[] = {
        {"length field runs past the bytes", {0x13, 0x10}},
        {"offset field runs past the bytes", {0x31, 0x10, 0x01}},
        {"no end mark", {0x11, 0x10, 0x05}},
        {"zero length", {0x11, 0x00, 0x05, 0x00}},
        {"cluster number goes below zero", {0x11, 0x10, 0xF0, 0x00}},
        {"field wider than eight bytes", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0}},
        {"length that overflows the file", {0x08 | 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x11, 0x10, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Extent> extents;
        EXPECT_FALSE(DecodeRunList(c.bytes, 0, extents));
    }
    std::vector<Extent> extents;
    // A lone end mark is a valid list without runs, as opposed to a list that lacks its end mark.
    EXPECT_TRUE(DecodeRunList(std::vector<std::uint8_t>{0x00}, 0, extents));
    EXPECT_TRUE(extents.empty());
}

// Joins the name's bytes into UTF-16 units, low byte first, so the name need not be aligned in the
// record. The view must have a name, and the record it was parsed from must still be alive.
std::u16string NameOf(const FileRecordView& view)
{
    std::u16string name;
    for (std::size_t i = 0; i < view.name->Units(); ++i) {
        name += static_cast<char16_t>(view.name->nameBytes[2 * i] | (view.name->nameBytes[2 * i + 1] << 8));
    }
    return name;
}

// Fixes the record up in place, then parses it. The buffer is taken by reference because the view
// points into it. Call it once for a record: after the fix-up the block tails hold data again, no
// longer the number that a second check would compare.
std::optional<FileRecordView> Parse(std::vector<std::uint8_t>& bytes)
{
    FileRecordView view;
    if (!ApplyFixup(bytes) || !ParseFileRecord(bytes, view)) {
        return std::nullopt;
    }
    return view;
}

TEST(RawFileRecord, TakesTheFirstLongNameAndTheUnnamedStream)
{
    // The order matters: the DOS alias comes before the long name and the named stream before the
    // unnamed one, so a parser that took whatever came first would fail. The last argument sets
    // the allocated size apart from the data size, so a mix-up of the two shows.
    auto bytes = RecordBuilder(kRecordInUse, 3)
                     .FileName(Ref(40, 2), u"LONGFI~1.TXT", NameSpace::Dos)
                     .FileName(Ref(40, 2), u"long file name.txt", NameSpace::Win32)
                     .FileName(Ref(41, 1), u"second link.txt", NameSpace::Posix)
                     .NonResident(kDataAttribute, 0, 7'000'000'000, EncodeRuns({{2, 50}}), u"stream")
                     .NonResident(kDataAttribute, 0, 5'000'000'000, EncodeRuns({{2, 60}}), u"", 5'000'001'536)
                     .Bytes();
    const auto view = Parse(bytes);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->InUse());
    EXPECT_FALSE(view->IsDirectory());
    EXPECT_EQ(view->sequence, 3);
    ASSERT_TRUE(view->name);
    EXPECT_EQ(NameOf(*view), u"long file name.txt");
    EXPECT_EQ(view->name->parentRef, Ref(40, 2));
    EXPECT_TRUE(view->hasDataSize);
    EXPECT_EQ(view->dataSize, 5'000'000'000u);  // not the named stream's
    EXPECT_EQ(view->allocatedSize, 5'000'001'536u);
}

TEST(RawFileRecord, OnlyTheFirstPieceOfAStreamCarriesItsSize)
{
    // The piece starts at cluster 8 of the stream, so the size of 123456 written into it must be
    // ignored, while its runs are still given with their starting cluster.
    auto bytes = RecordBuilder(kRecordInUse, 1, Ref(30, 1))
                     .NonResident(kDataAttribute, 8, 123456, EncodeRuns({{4, 90}}))
                     .Bytes();
    const auto view = Parse(bytes);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->baseRef, Ref(30, 1));
    EXPECT_FALSE(view->hasDataSize);
    EXPECT_TRUE(view->hasDataRuns);
    EXPECT_EQ(view->dataRunsFirstVcn, 8u);
}

TEST(RawFileRecord, FieldsThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> value;
        bool parses;
    };
    // The record: header, then a $FILE_NAME at 0x38 (value at 0x50, name
    // length at 0x90), then $DATA.
    const Case cases[] = {
        {"bytes in use past the record", 0x18, {0x00, 0x08, 0, 0}, false},
        {"first attribute past the bytes in use", 0x14, {0xF8, 0x03}, false},
        {"attribute length zero", 0x3C, {0, 0, 0, 0}, false},
        {"attribute length past the record", 0x3C, {0x00, 0x10, 0, 0}, false},
        {"resident value past the attribute", 0x48, {0xFF, 0x00, 0, 0}, false},
        {"name past its attribute", 0x90, {0xFF}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = RecordBuilder().FileName(Ref(5, 5), u"a.txt").Data(3).Bytes();
        // The fix-up runs before the damage is written, so a refusal comes from ParseFileRecord
        // and not from the tail check.
        ASSERT_TRUE(ApplyFixup(bytes));
        std::copy(c.value.begin(), c.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        FileRecordView view;
        EXPECT_EQ(ParseFileRecord(bytes, view), c.parses);
        if (c.parses) {
            EXPECT_FALSE(view.name);  // the name that did not fit is not taken
        }
    }
}

TEST(RawAttributeList, EntriesAreReadUntilOneDoesNotFit)
{
    auto bytes = RecordBuilder()
                     .AttributeList({{kDataAttribute, 0, Ref(0, 1)}, {kDataAttribute, 40, Ref(15, 1)}})
                     .Bytes();
    const auto view = Parse(bytes);
    ASSERT_TRUE(view && view->hasAttributeList && view->attributeListResident);
    std::vector<AttributeListEntry> entries;
    ASSERT_TRUE(ParseAttributeList(view->attributeList, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].firstVcn, 40u);
    EXPECT_EQ(entries[1].recordRef, Ref(15, 1));
    // Without its last 4 bytes the second entry is shorter than the length it records, while the
    // first is whole.
    std::vector<std::uint8_t> cut(view->attributeList.begin(), view->attributeList.end() - 4);
    entries.clear();
    EXPECT_FALSE(ParseAttributeList(cut, entries));
    // A refused list still leaves the entries read before the bad one in the output, so a caller
    // has to look at the return value and not just at the vector.
    EXPECT_EQ(entries.size(), 1u);
}

} // namespace

namespace {

struct SpaceCase {
    const char* what;
    RecordBuilder record;
    std::uint64_t dataSize;
    std::uint64_t allocatedSize;
    bool sparse;
    bool compressed;
};

TEST(RawFileRecord, TheSpaceOnDiskIsWhatTheStreamHolds)
{
    // PackedData takes the flags, the data size, the allocated size and the total of clusters
    // held; that last total is what must come out. The compressed stream spans 131072 bytes, 32
    // clusters, of which 16 are written: 16 * 4096 = 65536. The plain stream has no such total, so
    // its 5000 bytes count as the two clusters allocated, 8192.
    const SpaceCase cases[] = {
        {"clusters allocated to a plain stream", RecordBuilder().NonResident(kDataAttribute, 0, 5000, EncodeRuns({{2, 60}})),
         5000, 8192, false, false},
        // 2 GiB long, one cluster written: the holes take nothing.
        {"a sparse stream counts the clusters it holds",
         RecordBuilder().PackedData(kAttributeSparse, 2ull << 30, 2ull << 30, 4096, EncodeRuns({{1, 60}, {524287, -1}})),
         2ull << 30, 4096, true, false},
        {"a compressed stream counts its compressed clusters",
         RecordBuilder().PackedData(0x0001, 100000, 131072, 65536, EncodeRuns({{16, 60}, {16, -1}})), 100000, 65536,
         false, true},
        {"compressed and sparse", RecordBuilder().PackedData(0x8001, 1 << 20, 1 << 20, 0, EncodeRuns({{256, -1}})),
         1 << 20, 0, true, true},
        {"a resident stream counts its value", RecordBuilder().Data(300), 300, 300, false, false},
        {"an empty resident stream", RecordBuilder().Data(0), 0, 0, false, false},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = RecordBuilder(c.record).Bytes();
        const auto view = Parse(bytes);
        ASSERT_TRUE(view);
        ASSERT_TRUE(view->hasDataSize);
        EXPECT_EQ(view->dataSize, c.dataSize);
        EXPECT_EQ(view->allocatedSize, c.allocatedSize);
        EXPECT_EQ(view->dataSparse, c.sparse);
        EXPECT_EQ(view->dataCompressed, c.compressed);
    }
}

TEST(RawFileRecord, APackedStreamTooShortForItsTotalIsRefused)
{
    // Flagged compressed, but laid out as a plain stream: the run list
    // begins where the total of held clusters should be.
    auto record = RecordBuilder().NonResident(kDataAttribute, 0, 5000, EncodeRuns({{2, 60}}));
    auto bytes = record.Bytes();
    // The attribute is the first one; its flags are at 0x0C from its start.
    std::vector<std::uint8_t> fixed = bytes;
    ASSERT_TRUE(ApplyFixup(fixed));
    const std::size_t attribute = RecordBuilder::kFirstAttribute;
    fixed[attribute + 0x0C] = 0x01;
    // Cut the attribute to its plain fixed part plus nothing: the length
    // below the packed fixed part.
    Put32(fixed, attribute + 0x04, 0x40);
    // An end mark right behind the shortened attribute keeps leftover run bytes from being read as
    // a next attribute, so the refusal comes from the length. At 0x40 bytes the attribute ends
    // just where a packed stream keeps its total.
    Put32(fixed, attribute + 0x40, ntfs::kEndOfAttributes);
    FileRecordView view;
    EXPECT_FALSE(ParseFileRecord(fixed, view));
}

TEST(RawFileRecord, AttributesTimeAndReparseTagAreRead)
{
    constexpr std::uint64_t kModified = 133'000'000'000'000'000ull;  // a file time in 2022
    auto bytes = RecordBuilder()
                     .StandardInformation(0x00400000 | 0x00000400 | 0x00000020, kModified)
                     .FileName(Ref(5, 5), u"photo.jpg")
                     .ReparsePoint(0x9000701A)
                     .PackedData(kAttributeSparse, 4'000'000, 4'000'000, 0, EncodeRuns({{977, -1}}))
                     .Bytes();
    const auto view = Parse(bytes);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->hasStandardInformation);
    EXPECT_EQ(view->attributes, 0x00400000u | 0x00000400u | 0x00000020u);
    EXPECT_EQ(view->modifiedFileTime, kModified);
    EXPECT_TRUE(view->hasReparseTag);
    EXPECT_EQ(view->reparseTag, 0x9000701Au);
    // 977 clusters are needed to span 4,000,000 bytes, but they are one hole and the held total is
    // 0.
    EXPECT_EQ(view->allocatedSize, 0u);
    EXPECT_EQ(view->nameCount, 1);
}

TEST(RawFileRecord, NamesOutsideTheDosSpaceAreCounted)
{
    auto bytes = RecordBuilder()
                     .FileName(Ref(40, 2), u"LONGFI~1.TXT", NameSpace::Dos)
                     .FileName(Ref(40, 2), u"long file name.txt", NameSpace::Win32)
                     .FileName(Ref(41, 1), u"second link.txt", NameSpace::Posix)
                     .FileName(Ref(41, 1), u"both.txt", NameSpace::Win32AndDos)
                     .Bytes();
    const auto view = Parse(bytes);
    ASSERT_TRUE(view);
    // The Win32, Posix and combined names count; the pure DOS alias does not.
    EXPECT_EQ(view->nameCount, 3);
    EXPECT_FALSE(view->hasStandardInformation);
    EXPECT_FALSE(view->hasReparseTag);
}

} // namespace
