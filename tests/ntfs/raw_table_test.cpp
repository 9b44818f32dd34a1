/*
 * Checks the reader of a whole master file table, and the scan built on it, against a small NTFS
 * volume in memory. TableFixture lays out the table and its basic records, a test places further
 * records by index, and Read hands the volume to ReadRawTable, whose records ByName then indexes
 * by name. The RawTableScan tests go one step further: RunRawMftScan turns the same volume into a
 * folder tree published in the session of an AppState. Records have to be placed before the read,
 * as the reader sees just the bytes on the volume.
 */
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ntfs/raw_scan_here.h"
#include "views/app_state.h"
#include "ntfs/mft_scan.h"
#include "ntfs/raw_table.h"
#include "platform/wtf8.h"
#include "tests/ntfs/ntfs_image_builder.h"

namespace {

using namespace ntfs;
using namespace ntfs_test;

// Ref joins a record number and its sequence number. The root is record 5 and the fixture writes
// it with sequence 5, so the two must be changed together.
const std::uint64_t kRootRef = Ref(5, 5);

// A small table on a volume in memory, laid out through a run list as a
// volume lays out its table, so that a fragmented table reads as one.
struct TableFixture {
    using Runs = std::vector<std::pair<std::uint64_t, std::int64_t>>;

    // Takes the table's runs as pairs of cluster count and first cluster; there must be at least
    // one, since the first tells the boot sector where the table starts. The default, 16 clusters
    // at cluster 4, has room for 64 records of 1 KiB.
    explicit TableFixture(Runs tableRuns = {{16, 4}}, std::uint64_t clusters = 128)
        : volume(clusters, static_cast<std::uint64_t>(tableRuns[0].second)), runs(std::move(tableRuns))
    {
        // The table's size in record 0 must cover all its runs, or records in the later ones would
        // lie past the end of the stream.
        std::uint64_t tableClusters = 0;
        for (const auto& run : runs) {
            tableClusters += run.first;
        }
        // Record 0 describes the table itself, so the reader finds the other records through these
        // runs.
        Place(0, RecordBuilder(kRecordInUse, 1)
                     .FileName(kRootRef, u"$MFT")
                     .NonResident(kDataAttribute, 0, tableClusters * MemoryVolume::kCluster, EncodeRuns(runs))
                     .Bytes());
        // The root is its own parent, which is where a walk up the tree ends.
        Place(5, RecordBuilder(kRecordInUse | kRecordIsDirectory, 5).FileName(kRootRef, u".").Bytes());
        Place(11, RecordBuilder(kRecordInUse | kRecordIsDirectory, 11).FileName(kRootRef, u"$Extend").Bytes());
    }

    // Writes record `index` where the table's runs put it.
    void Place(std::uint64_t index, const std::vector<std::uint8_t>& record)
    {
        // Walks the runs, taking each one's size off the offset until the record falls inside one.
        // With the runs {4, 40}, {2, 10}, {4, 60}, record 20 is at 20480; less the first run's
        // 16384 that is 4096, inside the second run, so it goes to cluster 11.
        std::uint64_t offset = index * MemoryVolume::kRecord;
        for (const auto& [clusters, lcn] : runs) {
            const std::uint64_t bytes = clusters * MemoryVolume::kCluster;
            if (offset < bytes) {
                volume.Write(static_cast<std::uint64_t>(lcn) * MemoryVolume::kCluster + offset, record);
                return;
            }
            offset -= bytes;
        }
        // FAIL marks the test as failed but returns from this method alone, so the test itself
        // goes on. It also needs the method to return void.
        FAIL() << "record " << index << " lies past the table";
    }

    // Reads the table from the start with a stop flag that stays unset; a test of stopping calls
    // ReadRawTable with its own flag.
    MftEnumResult Read()
    {
        std::atomic<bool> stop{false};
        return ReadRawTable(volume, stop);
    }

    // Must stay declared before runs. Members are set up in this order, and the volume reads the
    // first run from the constructor's argument before runs moves it away.
    MemoryVolume volume;
    Runs runs;
};

// Indexes the records by name in WTF-8. The pointers lead into the result's own records, so the
// result must outlive the map and stay unchanged. Of two records with one name the later wins, so
// the map's size counts different names, not records.
std::map<std::string, const MftRecord*> ByName(const MftEnumResult& result)
{
    std::map<std::string, const MftRecord*> named;
    for (const MftRecord& record : result.records) {
        named[Utf16ToWtf8(record.fileName)] = &record;
    }
    return named;
}

TEST(RawTable, FilesComeWithTheirSizesAndMetadataIsLeftOut)
{
    TableFixture table;
    table.Place(16, RecordBuilder(kRecordInUse | kRecordIsDirectory, 2).FileName(kRootRef, u"docs").Bytes());
    // The size must come from the unnamed stream alone: 300, not 390 with the 90 bytes of the
    // named one. The DOS alias comes first and must not become the file's name.
    table.Place(17, RecordBuilder(kRecordInUse, 4)
                        .FileName(Ref(16, 2), u"REPORT~1.PDF", NameSpace::Dos)
                        .FileName(Ref(16, 2), u"report.pdf")
                        .Data(300)
                        .Resident(kDataAttribute, std::vector<std::uint8_t>(90), u"Zone.Identifier")
                        .Bytes());
    // Hard links: two long names, counted once under the first.
    table.Place(18, RecordBuilder(kRecordInUse, 1)
                        .FileName(Ref(16, 2), u"linked.bin")
                        .FileName(kRootRef, u"other name.bin", NameSpace::Posix)
                        .NonResident(kDataAttribute, 0, 6'000'000'000, EncodeRuns({{1, -1}}))
                        .Bytes());
    // No data stream at all: the file is still listed, with size 0.
    table.Place(19, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"empty").Bytes());
    // Flags of 0 mean the record is not in use, though its name and data are still there.
    table.Place(20, RecordBuilder(0, 1).FileName(kRootRef, u"deleted.txt").Data(5).Bytes());
    // The change journal's folder and a file in it, under $Extend.
    table.Place(24, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1).FileName(Ref(11, 11), u"$RmMetadata").Bytes());
    // Two levels below $Extend, so leaving it out takes a walk up the parents and not just a look
    // at the direct one.
    table.Place(25, RecordBuilder(kRecordInUse, 1).FileName(Ref(24, 1), u"$Repair").Data(40).Bytes());
    // A metadata file right under the root, told apart from the user's files by its low record
    // number and not by its folder.
    table.Place(3, RecordBuilder(kRecordInUse, 3).FileName(kRootRef, u"$Volume").Bytes());

    const MftEnumResult result = table.Read();
    ASSERT_TRUE(result.succeeded) << result.errorText;
    // Free slots, deleted records and metadata are left out without counting as skipped.
    EXPECT_EQ(result.skippedRecords, 0u);
    const auto named = ByName(result);
    std::vector<std::string> names;
    for (const auto& [name, record] : named) {
        names.push_back(name);
    }
    // The map sorts its keys, so this order does not depend on the order of records in the table.
    EXPECT_EQ(names, (std::vector<std::string>{".", "docs", "empty", "linked.bin", "report.pdf"}));
    EXPECT_EQ(named.at(".")->fileRef, kRootRef);
    EXPECT_TRUE(named.at("docs")->isDirectory);
    EXPECT_EQ(named.at("report.pdf")->fileRef, Ref(17, 4));
    EXPECT_EQ(named.at("report.pdf")->parentRef, Ref(16, 2));
    EXPECT_EQ(named.at("report.pdf")->fileSize, 300);
    EXPECT_EQ(named.at("linked.bin")->fileSize, 6'000'000'000);
    EXPECT_EQ(named.at("empty")->fileSize, 0);
}

TEST(RawTable, FilesCarryTheirSpaceOnDiskTimeAndMarks)
{
    constexpr std::uint64_t kFileTime2022 = 133'000'000'000'000'000ull;
    // File times count steps of 100 ns from 1601: 133'000'000'000'000'000 / 10'000'000 =
    // 13'300'000'000 seconds, less the 11'644'473'600 between 1601 and 1970, gives 1'655'526'400.
    constexpr std::uint32_t kSeconds2022 = 1'655'526'400;
    TableFixture table;
    // A cloud placeholder whose allocation claims space: it takes none here.
    table.Place(16, RecordBuilder(kRecordInUse, 1)
                        .StandardInformation(0x00400000 | 0x00000400 | 0x00000200, kFileTime2022)
                        .FileName(kRootRef, u"online.docx")
                        .ReparsePoint(0x9000101A)
                        .NonResident(kDataAttribute, 0, 3'000'000, EncodeRuns({{733, -1}}), u"", 3'002'368)
                        .Bytes());
    // Known only by its reparse tag (no recall attributes): a cloud file
    // downloaded here, which takes its space like any other.
    table.Place(17, RecordBuilder(kRecordInUse, 1)
                        .StandardInformation(0x00000400, kFileTime2022)
                        .FileName(kRootRef, u"tagged.txt")
                        .ReparsePoint(0x9000001A)
                        .Data(40)
                        .Bytes());
    // 2 + 524286 clusters span the full 2 GiB, but just the two written ones count: 8192 bytes.
    table.Place(18, RecordBuilder(kRecordInUse, 1)
                        .StandardInformation(0x00000200, kFileTime2022)
                        .FileName(kRootRef, u"disk.img")
                        .PackedData(kAttributeSparse, 2ull << 30, 2ull << 30, 8192, EncodeRuns({{2, 40}, {524286, -1}}))
                        .Bytes());
    table.Place(19, RecordBuilder(kRecordInUse, 1)
                        .StandardInformation(0x00000800, kFileTime2022)
                        .FileName(kRootRef, u"log.txt")
                        .PackedData(0x0001, 100'000, 131'072, 65'536, EncodeRuns({{16, 44}, {16, -1}}))
                        .Bytes());
    // A file time of 0 stands for no time and must come out as 0, not as a wrapped number of
    // seconds.
    table.Place(20, RecordBuilder(kRecordInUse, 1)
                        .StandardInformation(0x00000400, 0)
                        .FileName(kRootRef, u"shortcut")
                        .ReparsePoint(0xA000000C)
                        .Bytes());
    // Two long names, one of them in an extension record; a time before 1970.
    table.Place(21, RecordBuilder(kRecordInUse, 2)
                        .StandardInformation(0x20, 116'444'736'000'000'000ull - 10'000'000)
                        .FileName(kRootRef, u"first.bin")
                        .Data(10)
                        .Bytes());
    table.Place(22, RecordBuilder(kRecordInUse, 1, Ref(21, 2)).FileName(kRootRef, u"second.bin").Bytes());

    const MftEnumResult result = table.Read();
    ASSERT_TRUE(result.succeeded) << result.errorText;
    const auto named = ByName(result);
    using namespace file_flags;
    struct Expected {
        const char* name;
        std::int64_t size;
        std::uint64_t diskSize;
        std::uint8_t flags;
        std::uint32_t modified;
    };
    const Expected expected[] = {
        {"online.docx", 3'000'000, 0, kOnlineOnly | kSparse, kSeconds2022},
        {"tagged.txt", 40, 40, 0, kSeconds2022},
        {"disk.img", std::int64_t{2} << 30, 8192, kSparse, kSeconds2022},
        {"log.txt", 100'000, 65'536, kCompressed, kSeconds2022},
        {"shortcut", 0, 0, kLink, 0},
        {"first.bin", 10, 10, kSeveralNames, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        // Stops here when the name is missing, since at() would throw.
        ASSERT_TRUE(named.count(e.name));
        const MftRecord& record = *named.at(e.name);
        EXPECT_EQ(record.fileSize, e.size);
        EXPECT_EQ(record.diskSize, e.diskSize);
        EXPECT_EQ(record.flags, e.flags);
        EXPECT_EQ(record.modified, e.modified);
    }
}

TEST(RawTable, ExtensionRecordsAreMergedIntoTheirBase)
{
    TableFixture table;
    // The name in the base, the stream in an extension listed after it;
    // another file's only long name in an extension listed before its base.
    table.Place(16, RecordBuilder(kRecordInUse, 7).FileName(kRootRef, u"big.iso").Bytes());
    // The reference must match the base in both parts, record 16 and sequence 7. The size found
    // here is then given to big.iso, whose own record has no stream.
    table.Place(17, RecordBuilder(kRecordInUse, 1, Ref(16, 7))
                        .NonResident(kDataAttribute, 0, 70'000'000, EncodeRuns({{2, 90}}))
                        .Bytes());
    table.Place(18, RecordBuilder(kRecordInUse, 1, Ref(19, 3)).FileName(kRootRef, u"many names.txt").Bytes());
    // With just a DOS alias in the base, the long name has to come from record 18, which is read
    // first; so extensions must be kept until their base is known.
    table.Place(19, RecordBuilder(kRecordInUse, 3).FileName(kRootRef, u"MANYNA~1.TXT", NameSpace::Dos).Data(12).Bytes());
    // Extensions that do not belong: to a base of another sequence number,
    // to themselves.
    table.Place(20, RecordBuilder(kRecordInUse, 1, Ref(16, 6)).FileName(kRootRef, u"stale").Data(1).Bytes());
    table.Place(21, RecordBuilder(kRecordInUse, 1, Ref(21, 1)).FileName(kRootRef, u"self").Data(1).Bytes());

    const MftEnumResult result = table.Read();
    ASSERT_TRUE(result.succeeded);
    const auto named = ByName(result);
    ASSERT_EQ(named.size(), 3u);  // the root, big.iso, many names.txt
    EXPECT_EQ(named.at("big.iso")->fileSize, 70'000'000);
    // The file keeps its base record's reference, not that of the extension its name came from.
    EXPECT_EQ(named.at("many names.txt")->fileRef, Ref(19, 3));
    EXPECT_EQ(named.at("many names.txt")->fileSize, 12);
    EXPECT_EQ(result.skippedRecords, 1u);  // the record that is its own extension
}

TEST(RawTable, AFragmentedTableIsReadThroughAllItsExtents)
{
    // Three pieces, the second before the first on the volume.
    TableFixture table({{4, 40}, {2, 10}, {4, 60}});
    // With four records to a cluster the runs hold records 0 to 15, 16 to 23 and 24 to 39. Records
    // 16 and 20 are thus both read from the run at cluster 10, and 39 is the table's last slot.
    table.Place(16, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"first piece").Data(1).Bytes());
    table.Place(20, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"second piece").Data(2).Bytes());
    table.Place(39, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"last record").Data(3).Bytes());
    const MftEnumResult result = table.Read();
    const auto named = ByName(result);
    EXPECT_EQ(named.size(), 4u);
    ASSERT_TRUE(named.count("last record"));
    EXPECT_EQ(named.at("last record")->fileSize, 3);
}

TEST(RawTable, TheTableRunsOnInItsOwnExtensionRecord)
{
    // Record 0 maps the first 4 clusters and lists record 15 as holding the
    // rest, from cluster 4 on.
    TableFixture table({{4, 4}, {4, 30}});
    // Replaces the fixture's record 0, which mapped both runs. The size still covers all 8
    // clusters, so the reader can tell that half of the table is missing from this record.
    table.Place(0, RecordBuilder(kRecordInUse, 1)
                       .AttributeList({{kFileNameAttribute, 0, Ref(0, 1)},
                                       {kDataAttribute, 0, Ref(0, 1)},
                                       {kDataAttribute, 4, Ref(15, 1)}})
                       .FileName(kRootRef, u"$MFT")
                       .NonResident(kDataAttribute, 0, 8 * MemoryVolume::kCluster, EncodeRuns({{4, 4}}))
                       .Bytes());
    // Record 15 lies in the first 4 clusters, so it can be read before the rest of the table is
    // mapped. Its piece starts at cluster 4 of the table, right where the first one ends.
    table.Place(15, RecordBuilder(kRecordInUse, 1, Ref(0, 1))
                        .NonResident(kDataAttribute, 4, 0, EncodeRuns({{4, 30}}))
                        .Bytes());
    // A second piece of the table's own attributes, beyond the first 16
    // records: part of the table, neither a file nor damage.
    table.Place(16, RecordBuilder(kRecordInUse, 1, Ref(0, 1)).FileName(kRootRef, u"$MFT").Bytes());
    table.Place(17, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"near").Data(1).Bytes());
    // Offset 29 * 1024 is 13312 bytes into the second run, so this file is found only if the runs
    // of record 15 were added.
    table.Place(29, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"far").Data(2).Bytes());
    const MftEnumResult result = table.Read();
    EXPECT_EQ(result.skippedRecords, 0u);
    const auto named = ByName(result);
    EXPECT_EQ(named.size(), 3u);
    EXPECT_TRUE(named.count("near"));
    EXPECT_TRUE(named.count("far"));
}

TEST(RawTable, DamageGivesAPartialResultNeverACrash)
{
    // The second extent lies past the volume's end: the first is still read.
    TableFixture table({{6, 4}, {4, 1000}});
    // The first run's 6 clusters hold records 0 to 23, so 18, 19 and 20 are all in the readable
    // part.
    table.Place(20, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"kept").Data(1).Bytes());
    auto broken = RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"broken").Data(1).Bytes();
    // Changes a byte of the second block's tail, so the record fails its fix-up.
    broken[1022] ^= 0xFF;
    table.Place(18, std::vector<std::uint8_t>(1024, 0));  // zeroed: a free slot
    table.Place(19, broken);
    const MftEnumResult result = table.Read();
    ASSERT_TRUE(result.succeeded);
    // Just the record with the bad tail counts; neither the zeroed slot nor the part that could
    // not be read adds to it.
    EXPECT_EQ(result.skippedRecords, 1u);
    const auto named = ByName(result);
    EXPECT_EQ(named.size(), 2u);
    EXPECT_TRUE(named.count("kept"));
}

TEST(RawTable, AVolumeThatIsNotNtfsOrHasNoTableSaysWhy)
{
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        const char* reason;
    };
    const Case cases[] = {
        {"boot sector zeroed", 3, 0, "Not an NTFS volume."},
        {"record 0 zeroed", 4 * 4096, 0, "The master file table's first record is damaged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableFixture table;
        // An offset past the first cluster means a whole record of 1024 bytes is cleared; a lower
        // one changes a single byte of the boot sector. The default table starts at cluster 4, so
        // 4 * 4096 is record 0.
        if (c.at >= 4096) {
            std::fill_n(table.volume.bytes.begin() + static_cast<std::ptrdiff_t>(c.at), 1024, 0);
        } else {
            table.volume.bytes[c.at] = c.value;
        }
        const MftEnumResult result = table.Read();
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.errorText, c.reason);
    }
}

TEST(RawTable, AStopEndsTheReadWithoutSuccess)
{
    TableFixture table;
    std::atomic<bool> stop{true};
    const MftEnumResult result = ReadRawTable(table.volume, stop);
    EXPECT_FALSE(result.succeeded);
    // No success and no error text together mark a stopped read, so a caller can tell it from a
    // table that could not be read.
    EXPECT_TRUE(result.errorText.empty());
}

TEST(RawTableScan, FoldersAndSizesArePublishedWithoutAQuery)
{
    TableFixture table;
    table.Place(16, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1).FileName(kRootRef, u"a").Bytes());
    table.Place(17, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1).FileName(Ref(16, 1), u"b").Bytes());
    table.Place(18, RecordBuilder(kRecordInUse, 1)
                        .FileName(Ref(17, 1), u"movie.MKV")
                        .NonResident(kDataAttribute, 0, 60'000'000, EncodeRuns({{1, 99}}))
                        .Bytes());
    table.Place(19, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"note.txt").Data(10).Bytes());
    // Two folders that are each other's parent: never reached from the root.
    table.Place(20, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1).FileName(Ref(21, 1), u"loop1").Bytes());
    table.Place(21, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1).FileName(Ref(20, 1), u"loop2").Bytes());
    table.Place(22, RecordBuilder(kRecordInUse, 1).FileName(Ref(21, 1), u"inside.txt").Data(7).Bytes());

    AppState app;
    // Puts the session in its scanning state first, so the check after the run shows that
    // publishing ended it.
    app.session.SimulateScanning(true);
    std::string reason;
    ASSERT_TRUE(RunRawMftScan(app, "/mnt/data", table.volume, nullptr, reason));
    EXPECT_FALSE(app.session.IsScanning());
    EXPECT_TRUE(app.session.Progress().usedMftScan);
    EXPECT_EQ(app.session.StatusText(), kMftCompleteText);
    ASSERT_TRUE(app.session.Results()->root);
    // 60'000'000 + 10 + 7: the file inside the loop of folders cannot be reached from the root,
    // yet its 7 bytes and its place in the count go to the root instead of being lost.
    EXPECT_EQ(app.session.Results()->root->totalBytes, 60'000'017u);
    EXPECT_EQ(app.session.Results()->root->fileCount, 3u);
    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    // The path is built from the root path given to the scan and the names of the parents, with
    // the file's own letter case kept.
    EXPECT_EQ(app.session.Results()->largeFiles[0].path, "/mnt/data/a/b/movie.MKV");
}

// Junctions and folder links are folders in the table with a reparse point
// and nothing listed inside: shown as links, not as plain empty folders. A
// file counts once under its first name; every other long name of it (not
// its DOS alias) is counted as left out, whether the base record or an
// extension holds it.
TEST(RawTableScan, LinksAreMarkedAndRepeatedNamesCounted)
{
    TableFixture table;
    table.Place(16, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1).FileName(kRootRef, u"plain").Bytes());
    table.Place(17, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1)
                        .FileName(kRootRef, u"junction")
                        .ReparsePoint(0xA0000003)
                        .Bytes());
    table.Place(18, RecordBuilder(kRecordInUse | kRecordIsDirectory, 1)
                        .FileName(kRootRef, u"folder link")
                        .ReparsePoint(0xA000000C)
                        .Bytes());
    // Two names are left out here, b.bin and c.bin; the DOS alias between them does not count.
    // With e.bin, which sits in an extension of record 20, that makes the 3 expected below.
    table.Place(19, RecordBuilder(kRecordInUse, 1)
                        .FileName(kRootRef, u"a.bin")
                        .FileName(kRootRef, u"A~1.BIN", NameSpace::Dos)
                        .FileName(kRootRef, u"b.bin")
                        .FileName(Ref(16, 1), u"c.bin")
                        .Data(100)
                        .Bytes());
    table.Place(20, RecordBuilder(kRecordInUse, 1).FileName(kRootRef, u"d.bin").Data(5).Bytes());
    table.Place(21, RecordBuilder(kRecordInUse, 1, Ref(20, 1)).FileName(Ref(16, 1), u"e.bin").Bytes());

    AppState app;
    app.session.SimulateScanning(true);
    std::string reason;
    ASSERT_TRUE(RunRawMftScan(app, "C:\\", table.volume, nullptr, reason)) << reason;
    const auto& root = app.session.Results()->root;
    ASSERT_TRUE(root);
    EXPECT_EQ(root->fileCount, 2u);
    // 100 + 5: the data counts once, however many names lead to it.
    EXPECT_EQ(root->totalBytes, 105u);
    EXPECT_EQ(app.session.Progress().repeatedNamesLeftOut.load(), 3u);
    const std::map<std::string, bool> linkByName = {{"plain", false}, {"junction", true}, {"folder link", true}};
    // The root's children are its folders; a.bin and d.bin show up in its counts but not in this
    // list.
    ASSERT_EQ(root->children.size(), linkByName.size());
    for (const auto& child : root->children) {
        SCOPED_TRACE(child->name);
        ASSERT_TRUE(linkByName.count(child->name));
        EXPECT_EQ(child->isLink, linkByName.at(child->name));
        if (child->name == "plain") {
            EXPECT_EQ(child->fileCount, 0u);  // c.bin and e.bin are the other files' second names
        }
    }
}

TEST(RawTableScan, ATableThatCannotBeReadPublishesNothing)
{
    // A volume without any table will do, as the changed OEM name has it refused at the boot
    // sector.
    MemoryVolume volume(16);
    volume.bytes[3] = 'X';
    AppState app;
    app.session.SimulateScanning(true);
    std::string reason;
    EXPECT_FALSE(RunRawMftScan(app, "/mnt/data", volume, nullptr, reason));
    EXPECT_EQ(reason, "Not an NTFS volume.");
    EXPECT_TRUE(app.session.IsScanning());  // the caller goes on with another scanner
    EXPECT_FALSE(PublishedRoot(app));
}

} // namespace
