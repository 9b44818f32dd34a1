/*
 * Drives the NTFS probe and the table enumeration against a FakeVolume and checks both the results
 * and the calls the volume received. Most walks follow one pattern: script the replies, call
 * EnumerateMftRecords, then compare the records, the success flag, the number of requests and the
 * close count. Together the cases fix when a walk goes on, when it ends well, and when it fails
 * yet keeps what it has read. Request counts matter as much as records, because the fake reports
 * the end of the table once its replies run out and would otherwise hide a request too many.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ntfs/mft_enum.h"
#include "tests/ntfs/fake_volume.h"

namespace {

// Shared by the tests that let a walk run to its own end; being const, it cannot be left set by
// one test for the next.
const std::atomic<bool> kNoStop{false};

struct ProbeCase {
    std::string root;
    std::string fileSystem;
    bool readable;
    std::string expectedProbe;
    bool expectedNtfs;
};

TEST(IsNtfsVolumeTest, NeedsExactlyNtfsAndAddsTheTrailingBackslash)
{
    // The match is on the whole name and its case, so "ntfs" and "NTFSX" are refused. A root of
    // "C:" must reach the probe as "C:\", and an unreadable name means no even if the text says
    // NTFS.
    const ProbeCase cases[] = {
        {"C:\\", "NTFS", true, "C:\\", true},   {"C:", "NTFS", true, "C:\\", true},
        {"C:\\", "ntfs", true, "C:\\", false},  {"C:\\", "NTFSX", true, "C:\\", false},
        {"C:\\", "FAT32", true, "C:\\", false}, {"C:\\", "exFAT", true, "C:\\", false},
        {"C:\\", "ReFS", true, "C:\\", false},  {"C:\\", "NTFS", false, "C:\\", false},
    };
    for (const ProbeCase& c : cases) {
        FakeVolume volume;
        volume.fileSystem = c.fileSystem;
        volume.nameReadable = c.readable;
        EXPECT_EQ(IsNtfsVolume(c.root, volume), c.expectedNtfs) << c.root << " " << c.fileSystem;
        EXPECT_EQ(volume.probedRoot, c.expectedProbe);
    }
}

TEST(EnumerateMftRecordsTest, VolumePathTakesTheDriveLetterOrTheWholeRoot)
{
    // Unescaped, the result is \\.\C: with no trailing backslash, since with one Windows would
    // take the path as the root directory instead of the volume. Anything after the drive letter
    // and colon is dropped; a root without that colon is used whole.
    EXPECT_EQ(VolumeDevicePath("C:\\"), "\\\\.\\C:");
    EXPECT_EQ(VolumeDevicePath("C:"), "\\\\.\\C:");
    EXPECT_EQ(VolumeDevicePath("D:\\Data"), "\\\\.\\D:");
    EXPECT_EQ(VolumeDevicePath("Volume1"), "\\\\.\\Volume1");
}

TEST(EnumerateMftRecordsTest, ReadsEveryPageUntilTheEndOfTheTable)
{
    FakeVolume volume;
    // The root entry is its own parent, as on a real volume. References use their high bits, so a
    // walk that cut them to 32 bits would fail. The last name holds a character that takes two
    // UTF-16 units, which makes it 11 units or 22 bytes long.
    const std::vector<TableEntry> entries{
        {0x0005000000000005, 0x0005000000000005, true, u"."},
        {0x0001000000000040, 0x0005000000000005, true, u"Windows"},
        {0x0001000000000041, 0x0001000000000040, false, u"notepad.exe"},
        {0x0001000000000042, 0x0005000000000005, false, u"caf\u00e9 \U0001F600.txt"},
    };
    volume.replies = RepliesFor(entries, 3);
    const MftEnumResult result = EnumerateMftRecords("C:\\", kNoStop, volume);

    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.errorText.empty());
    EXPECT_EQ(volume.openedPath, "\\\\.\\C:");
    EXPECT_EQ(volume.closes, 1);
    ASSERT_EQ(result.records.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(result.records[i].fileRef, entries[i].ref);
        EXPECT_EQ(result.records[i].parentRef, entries[i].parent);
        EXPECT_EQ(result.records[i].isDirectory, entries[i].isDirectory);
        EXPECT_EQ(std::u16string_view(result.records[i].fileName), entries[i].name);
        // The enumeration records carry no size, so it stays 0 until file facts are applied.
        EXPECT_EQ(result.records[i].fileSize, 0);
    }
    // The first request starts at 0 and asks for every change; each next
    // one starts where the previous page said.
    ASSERT_EQ(volume.requests.size(), 3u);
    EXPECT_EQ(volume.requests[0].startFileReferenceNumber, 0u);
    EXPECT_EQ(volume.requests[0].lowUsn, 0);
    EXPECT_EQ(volume.requests[0].highUsn, 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(volume.requests[1].startFileReferenceNumber, 1000u);
    EXPECT_EQ(volume.requests[2].startFileReferenceNumber, 1003u);
}

// The room a volume says its table has is taken up front, within bounds:
// never less than the usual first room, never more than the most given
// before a record is read, and records already there stay.
TEST(EnumerateMftRecordsTest, RoomForTheTableIsBoundedWhateverTheVolumeSays)
{
    struct Case {
        std::uint64_t said;
        std::size_t least;
        std::size_t most;
    };
    // Reserving 2 to the power of 62 records would throw std::length_error, so the last case
    // passes only if the count is cut to kMaxReservedRecords first.
    const Case cases[] = {
        {0, kInitialRecordCapacity, kInitialRecordCapacity},
        {kInitialRecordCapacity + 1000, kInitialRecordCapacity + 1000, kInitialRecordCapacity + 1000},
        {std::uint64_t{1} << 62, kMaxReservedRecords, kMaxReservedRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // One record is in place before the call, so growing the room has to carry it over.
        std::vector<MftRecord> records(1);
        records[0].fileRef = 0x42;
        ReserveRecords(records, c.said);
        EXPECT_GE(records.capacity(), c.least);
        EXPECT_LE(records.capacity(), c.most);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fileRef, 0x42u);
    }
}

TEST(EnumerateMftRecordsTest, VolumeThatWillNotOpen)
{
    FakeVolume volume;
    volume.opens = false;
    const MftEnumResult result = EnumerateMftRecords("C:\\", kNoStop, volume);
    EXPECT_FALSE(result.succeeded);
    // A failed open is the failure that sets a text. Walks that break off later, by a page error
    // or a stop, leave it empty, so success must be read from the flag and not from the text.
    EXPECT_EQ(result.errorText, "Cannot open volume.");
    EXPECT_TRUE(result.records.empty());
    EXPECT_TRUE(volume.requests.empty());
}

TEST(EnumerateMftRecordsTest, ThisSystemWithoutRawVolumesNeverOpensOne)
{
#ifndef _WIN32
    // No fake is passed here, so the calls go to the volume access the library picks for this
    // system.
    const std::atomic<bool> noStop{false};
    EXPECT_FALSE(IsNtfsVolume("/"));
    EXPECT_EQ(EnumerateMftRecords("/", noStop).errorText, "Cannot open volume.");
#else
    GTEST_SKIP() << "raw volumes exist on this system";
#endif
}

const TableEntry kFolder{0x10, 0x5, true, u"Folder"};
const TableEntry kFile{0x11, 0x10, false, u"file.txt"};

// One scripted volume with the outcome expected of it. The names are those of the kept records in
// page order, and requests counts the calls to Enumerate, including the one that gets an error.
struct PageCase {
    const char* name;
    std::vector<VolumeReply> replies;
    bool succeeded;
    std::vector<std::u16string> names;
    std::size_t requests;
    // Goes up at most once a page: after a bad record the rest of its page is not read, so records
    // behind it are not counted.
    std::size_t skipped = 0;  // records that did not fit their page
};

// Works on a copy, so one encoded record can serve many cases. The offset is in bytes and must
// leave room for the value inside the record.
std::vector<std::uint8_t> WithField16(std::vector<std::uint8_t> record, std::size_t at, std::uint16_t value)
{
    std::memcpy(record.data() + at, &value, 2);
    return record;
}

// Written at offset 0, the value replaces the record's stated length while its real bytes stay as
// they were, which is how the cases make the two disagree.
std::vector<std::uint8_t> WithField32(std::vector<std::uint8_t> record, std::size_t at, std::uint32_t value)
{
    std::memcpy(record.data() + at, &value, 4);
    return record;
}

// Each case is a list of replies for a single walk. Bad records cost the rest of their page, while
// a bad next start or an unexpected error ends the whole walk.
std::vector<PageCase> PageCases()
{
    const auto folder = EncodeRecord(kFolder);
    const auto file = EncodeRecord(kFile);
    // This error ends a walk with success; with any other code, such as the 5 used below, the walk
    // fails but keeps its records.
    const VolumeReply end{false, {}, kErrorHandleEof};
    // A name length of 7 bytes becomes 6, three units, hence "fil". A record length of 0 ends its
    // page without being counted as skipped, unlike a length of 40, which is below the fixed part.
    // The next start is judged against the start just asked for: after 7, another 7 fails, and
    // after 9 so does 8, but the records of that page are kept. A next start of 0 is the
    // exception: it ends the walk well and its page is dropped.
    return {
        {"an 8-byte page holds nothing and the walk goes on",
         {{true, EncodePage(7, {}), 0}, {true, EncodePage(9, {folder}), 0}, end}, true, {u"Folder"}, 3},
        {"a next start of 0 ends the table and its page is not taken",
         {{true, EncodePage(7, {folder}), 0}, {true, EncodePage(0, {file}), 0}}, true, {u"Folder"}, 2},
        {"a record length of 0 ends the page, not the table",
         {{true, EncodePage(7, {folder, WithField32(file, 0, 0), file}), 0}, {true, EncodePage(8, {file}), 0}, end},
         true, {u"Folder", u"file.txt"}, 3},
        {"an odd name length is rounded down",
         {{true, EncodePage(7, {WithField16(file, usn_record::kFileNameLength, 7)}), 0}, end}, true, {u"fil"}, 2},
        {"another error keeps the records and fails",
         {{true, EncodePage(7, {folder}), 0}, {false, {}, 5}}, false, {u"Folder"}, 2},
        {"a reply shorter than its next start value fails", {{true, {1, 2, 3}, 0}}, false, {}, 1},
        {"a record shorter than its fixed part ends the page",
         {{true, EncodePage(7, {folder, WithField32(file, 0, 40)}), 0}, end}, true, {u"Folder"}, 2, 1},
        {"a record running past the page ends the page",
         {{true, EncodePage(7, {folder, WithField32(file, 0, 4096)}), 0}, end}, true, {u"Folder"}, 2, 1},
        {"a name running past its record ends the page",
         {{true, EncodePage(7, {WithField16(folder, usn_record::kFileNameLength, 200), file}), 0}, end}, true, {}, 2, 1},
        {"a name offset past its record ends the page",
         {{true, EncodePage(7, {WithField16(folder, usn_record::kFileNameOffset, 500), file}), 0}, end}, true, {}, 2, 1},
        {"a page cut inside a record's fixed part ends the page",
         {{true, [&] { auto page = EncodePage(7, {folder, file}); page.resize(page.size() - file.size() + 20); return page; }(), 0}, end},
         true, {u"Folder"}, 2, 1},
        {"a page cut inside a record's length ends the page",
         {{true, [&] { auto page = EncodePage(7, {folder, file}); page.resize(page.size() - file.size() + 2); return page; }(), 0}, end},
         true, {u"Folder"}, 2, 1},
        {"each malformed page counts once and the pages after it are read",
         {{true, EncodePage(7, {WithField32(folder, 0, 8), file}), 0},
          {true, EncodePage(8, {folder, WithField32(file, 0, 4096)}), 0},
          {true, EncodePage(9, {file}), 0},
          end},
         true, {u"Folder", u"file.txt"}, 4, 2},
        {"a next start that repeats fails instead of asking forever",
         {{true, EncodePage(7, {folder}), 0}, {true, EncodePage(7, {file}), 0}, {true, EncodePage(7, {file}), 0}, end},
         false, {u"Folder", u"file.txt"}, 2},
        {"a next start that goes back fails",
         {{true, EncodePage(9, {folder}), 0}, {true, EncodePage(8, {file}), 0}, end}, false, {u"Folder", u"file.txt"}, 2},
    };
}

TEST(EnumerateMftRecordsTest, PageWalkTable)
{
    for (const PageCase& c : PageCases()) {
        SCOPED_TRACE(c.name);
        FakeVolume volume;
        volume.replies = c.replies;
        const MftEnumResult result = EnumerateMftRecords("C:\\", kNoStop, volume);
        EXPECT_EQ(result.succeeded, c.succeeded);
        // Holds for the failing cases too, since the volume did open.
        EXPECT_TRUE(result.errorText.empty());
        std::vector<std::u16string> names;
        for (const MftRecord& record : result.records) {
            names.emplace_back(record.fileName);
        }
        EXPECT_EQ(names, c.names);
        // In the repeating case replies are left over after the second request, so this shows that
        // the walk stopped by itself and did not just run out of pages.
        EXPECT_EQ(volume.requests.size(), c.requests);
        EXPECT_EQ(result.skippedRecords, c.skipped);
        // The volume must be closed exactly once on every way out, failures included.
        EXPECT_EQ(volume.closes, 1);
    }
}

// A volume that answers every request with the same page: the enumeration
// ends after the second request instead of running until someone stops it.
TEST(EnumerateMftRecordsTest, AVolumeThatNeverMovesOnIsLeftAfterOneRepeat)
{
    FakeVolume volume;
    // The first request starts at 0, so a next start of 7 is progress; the second starts at 7 and
    // gets 7 again, which is not. The list is finite so that a walk missing this check would end
    // at the fake's end-of-table error and fail the test instead of hanging it.
    volume.replies.assign(1000, VolumeReply{true, EncodePage(7, {EncodeRecord(kFolder)}), 0});
    const MftEnumResult result = EnumerateMftRecords("C:\\", kNoStop, volume);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(volume.requests.size(), 2u);
    EXPECT_EQ(volume.requests[1].startFileReferenceNumber, 7u);
    EXPECT_EQ(volume.closes, 1);
}

TEST(EnumerateMftRecordsTest, StopBeforeTheFirstRequestOpensAndClosesOnly)
{
    FakeVolume volume;
    volume.replies = RepliesFor({kFolder, kFile});
    // Set before the call, yet the volume is still opened: the flag is looked at between opening
    // and the first request, and the close must follow all the same.
    const std::atomic<bool> stop{true};
    const MftEnumResult result = EnumerateMftRecords("C:\\", stop, volume);
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.errorText.empty());
    EXPECT_TRUE(volume.requests.empty());
    EXPECT_EQ(volume.openedPath, "\\\\.\\C:");
    EXPECT_EQ(volume.closes, 1);
}

TEST(EnumerateMftRecordsTest, StopAfterAPageKeepsThatPage)
{
    FakeVolume volume;
    volume.replies = RepliesFor({kFolder, kFile, kFile, kFile}, 2);
    std::atomic<bool> stop{false};
    // The hook runs inside the first request, before its page is returned, so the stop arrives
    // while a page is on its way. A walk that ignored it would make a second request, which clears
    // the flag again, and would go on to read all four records.
    volume.onEnumerate = [&](std::size_t request) { stop = request == 1; };
    const MftEnumResult result = EnumerateMftRecords("C:\\", stop, volume);
    EXPECT_FALSE(result.succeeded);
    // The page under way is taken whole, both of its records, and the flag is seen before the next
    // request.
    EXPECT_EQ(result.records.size(), 2u);
    EXPECT_EQ(volume.requests.size(), 1u);
    EXPECT_EQ(volume.closes, 1);
}

} // namespace
