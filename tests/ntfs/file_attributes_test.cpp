/*
 * Checks, without touching a volume, how raw file times, attributes and reparse tags become the
 * values a file record stores. The first two tests run tables of inputs through the conversion
 * functions. The last applies a FileFacts to an MftRecord and checks which marks survive and which
 * size counts as disk space.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "ntfs/mft_enum.h"
#include "ntfs/size_query.h"
#include "platform/file_attributes.h"
#include "scan/model.h"

namespace {

// File times count steps of 100 nanoseconds from the start of 1601, and 1970 begins 11,644,473,600
// seconds later; times 10,000,000 steps a second that gives this value.
constexpr std::uint64_t kUnixEpochFileTime = 116'444'736'000'000'000ull;

struct TimeCase {
    const char* what;
    std::uint64_t fileTime;
    // Signed, because times before 1970 come out negative.
    std::int64_t seconds;
    std::uint32_t kept;  // as a file record keeps it
};

TEST(FileTime, ConvertsToSecondsSince1970)
{
    // Zero means no time and gives 0, not the start of 1601. Other values round down, not towards
    // zero: one step before 1970 is -1, and file time 1 is -11,644,473,600 where cutting the
    // fraction would give -11,644,473,599. The largest input has its top bit set, so it must be
    // handled as unsigned throughout.
    const TimeCase cases[] = {
        {"never set", 0, 0, 0},
        {"the first step of 1601", 1, -11'644'473'600, 0},
        {"the start of 1970", kUnixEpochFileTime, 0, 0},
        {"one step before 1970 rounds down", kUnixEpochFileTime - 1, -1, 0},
        {"one second after", kUnixEpochFileTime + 10'000'000, 1, 1},
        {"part of a second is dropped", kUnixEpochFileTime + 19'999'999, 1, 1},
        {"2022", 133'000'000'000'000'000ull, 1'655'526'400, 1'655'526'400},
        {"past 2106 is held at the last second", kUnixEpochFileTime + 5'000'000'000ull * 10'000'000, 5'000'000'000,
         0xFFFFFFFFu},
        {"the largest file time", 0xFFFFFFFFFFFFFFFFull, 1'833'029'933'770, 0xFFFFFFFFu},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileTimeToUnixSeconds(c.fileTime), c.seconds);
        // The stored time has 32 unsigned bits, so the seconds are clamped, not wrapped: -1 is
        // kept as 0 and 5,000,000,000 as 0xFFFFFFFF.
        EXPECT_EQ(FileRecordTime(FileTimeToUnixSeconds(c.fileTime)), c.kept);
    }
}

struct FlagCase {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    std::uint8_t flags;
};

TEST(FileFlags, AttributesAndReparseTagsMarkAFile)
{
    using namespace file_flags;
    // Marks add up, as recall on data access with sparse shows. Online-only follows from the
    // offline and recall attributes, not from a cloud tag: 0x9000F01A gives 0 by itself and
    // kOnlineOnly once the recall attribute joins it. Links are told by their tag, since a reparse
    // point of another kind gets no mark.
    const FlagCase cases[] = {
        {"a plain file", 0x20, 0, 0},
        {"sparse", win_attr::kSparseFile, 0, kSparse},
        {"compressed", win_attr::kCompressed, 0, kCompressed},
        {"offline", win_attr::kOffline, 0, kOnlineOnly},
        {"recall on open", win_attr::kRecallOnOpen, 0, kOnlineOnly},
        {"recall on data access", win_attr::kRecallOnDataAccess | win_attr::kSparseFile, 0, kOnlineOnly | kSparse},
        // A cloud tag alone: the provider's file, its data downloaded here.
        {"the base cloud tag", win_attr::kReparsePoint, 0x9000001A, 0},
        {"a cloud tag with its sub-kind bits", win_attr::kReparsePoint, 0x9000F01A, 0},
        {"a cloud tag with its data away", win_attr::kReparsePoint | win_attr::kRecallOnDataAccess, 0x9000F01A,
         kOnlineOnly},
        {"a cloud tag on a file that is no reparse point", 0, 0x9000001A, 0},
        {"a tag next to the cloud family", win_attr::kReparsePoint, 0x9000001B, 0},
        {"a tag with other high bits", win_attr::kReparsePoint, 0x9001001A, 0},
        {"a symbolic link", win_attr::kReparsePoint, reparse_tag::kSymbolicLink, kLink},
        {"a mount point", win_attr::kReparsePoint | win_attr::kDirectory, reparse_tag::kMountPoint, kLink},
        {"a reparse point of another kind", win_attr::kReparsePoint, 0x80000013, 0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileFlagsFromAttributes(c.attributes, c.tag), c.flags);
    }
}

TEST(FileFacts, APlaceholderTakesNoSpaceAndKeepsItsMarks)
{
    MftRecord record;
    record.flags = file_flags::kOnlineOnly;  // as the enumeration said
    FileFacts facts;
    facts.size = 5'000'000;
    facts.allocatedSize = 5'001'216;
    facts.modified = 1'655'526'400;
    ApplyFileFacts(facts, record);
    EXPECT_EQ(record.fileSize, 5'000'000);
    // The online-only mark already on the record decides this: the 5,001,216 allocated bytes are
    // ignored. The mark must therefore be set before the facts are applied, and applying them must
    // not clear it.
    EXPECT_EQ(record.diskSize, 0u);
    EXPECT_EQ(record.modified, 1'655'526'400u);
    EXPECT_EQ(record.flags, file_flags::kOnlineOnly);

    // A fresh record without the online-only mark takes the allocated size as it stands, even
    // though it is below the file size still held in the reused facts. Three names add
    // kSeveralNames, and the attributes add kCompressed.
    MftRecord linked;
    facts.names = 3;
    facts.attributes = win_attr::kCompressed;
    facts.allocatedSize = 1'048'576;
    ApplyFileFacts(facts, linked);
    EXPECT_EQ(linked.diskSize, 1'048'576u);
    EXPECT_EQ(linked.flags, file_flags::kSeveralNames | file_flags::kCompressed);
}

} // namespace
