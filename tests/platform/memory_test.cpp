/*
 * Checks how memory figures, process ids and address ranges are read from the text of /proc, and
 * how ranges are grouped into calls within a range limit and a byte limit. The parsers get literal
 * text, so malformed and missing lines can be tried on any machine. The last tests query the
 * running system, whose exact numbers are unknown, and check relations that must hold.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/memory.h"

namespace {

// A shortened /proc/meminfo, including lines that no test here reads, such as HugePages_Total,
// which has no unit.
constexpr const char* kMeminfo =
    "MemTotal:       16303360 kB\n"
    "MemFree:         1195628 kB\n"
    "MemAvailable:    7969024 kB\n"
    "Buffers:          482760 kB\n"
    "Cached:          6560520 kB\n"
    "SwapTotal:       2097148 kB\n"
    "HugePages_Total:       0\n"
    "Hugepagesize:       2048 kB\n";

TEST(ParseMeminfoTest, TotalAvailableAndTheWholePercentNotAvailable)
{
    const std::optional<MemoryStatus> status = ParseMeminfo(kMeminfo);
    ASSERT_TRUE(status.has_value());
    // These kB are units of 1024 bytes. The factor is 64 bits wide because the product,
    // 16694640640, does not fit in 32 bits.
    EXPECT_EQ(status->totalBytes, 16303360ull * 1024);
    EXPECT_EQ(status->availableBytes, 7969024ull * 1024);
    // 8334336 of 16303360 kB are in use: 51.12 percent.
    EXPECT_EQ(status->loadPercent, 51u);
}

TEST(ParseMeminfoTest, EdgeCases)
{
    struct Case {
        const char* text;
        // Without a value, the parse as a whole must fail.
        std::optional<std::uint32_t> load;
    };
    // The percentage is rounded down: with 10 of 1000 available, 990 are in use, which is 99; with
    // 999 available, 0.1 becomes 0. A total of 0 allows no percentage and fails, MB is not taken
    // for kB, and the twenty-digit number exceeds 64 bits and must not wrap.
    const Case cases[] = {
        {"MemTotal: 1000 kB\nMemAvailable: 0 kB\n", 100},
        {"MemTotal: 1000 kB\nMemAvailable: 1000 kB\n", 0},
        {"MemTotal: 1000 kB\nMemAvailable: 999 kB", 0},       // no final line feed; 0.1 percent
        {"MemAvailable: 10 kB\r\nMemTotal: 1000 kB\r\n", 99},  // any order, any line end
        {"MemTotal: 1000 kB\nMemAvailable: 5000 kB\n", 0},     // never more available than there is
        {"MemTotal: 1000 kB\n", std::nullopt},                 // kernels before 3.14 lack MemAvailable
        {"MemAvailable: 10 kB\n", std::nullopt},
        {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
        {"MemTotal: lots kB\nMemAvailable: 10 kB\n", std::nullopt},
        {"MemTotal: 1000 MB\nMemAvailable: 10 kB\n", std::nullopt},
        {"MemTotal: 99999999999999999999 kB\nMemAvailable: 10 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<MemoryStatus> status = ParseMeminfo(c.text);
        // Ends the test on a mismatch, so below this line c.load holds a value whenever status
        // does.
        ASSERT_EQ(status.has_value(), c.load.has_value()) << c.text;
        if (status) {
            EXPECT_EQ(status->loadPercent, *c.load) << c.text;
        }
    }
}

// The Ram tab says what a trim can give back from the swap total: none set
// up is a figure (0), a line missing or unreadable is not known.
TEST(ParseMeminfoTest, SwapTotalWhereTheTextHasIt)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> swap;
    };
    // Unlike MemTotal and MemAvailable, a missing or unreadable swap line does not fail the parse;
    // only swapTotalBytes stays empty. SwapFree must not be mistaken for the total.
    const Case cases[] = {
        {kMeminfo, 2097148ull * 1024},
        {"MemTotal: 1000 kB\nMemAvailable: 10 kB\nSwapTotal:       0 kB\n", 0},
        {"MemTotal: 1000 kB\nMemAvailable: 10 kB\n", std::nullopt},
        {"MemTotal: 1000 kB\nMemAvailable: 10 kB\nSwapTotal: some kB\n", std::nullopt},
        {"MemTotal: 1000 kB\nMemAvailable: 10 kB\nSwapFree: 4 kB\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<MemoryStatus> status = ParseMeminfo(c.text);
        ASSERT_TRUE(status.has_value()) << c.text;
        EXPECT_EQ(status->swapTotalBytes, c.swap) << c.text;
    }
}

TEST(ParseProcessIdTest, DecimalDigitsWithin32Bits)
{
    EXPECT_EQ(ParseProcessId("1"), 1u);
    EXPECT_EQ(ParseProcessId("4194304"), 4194304u);
    // The largest 32-bit value; one more is refused below instead of wrapping to 0. A sign or
    // leading space is refused too, although strtoul would accept them.
    EXPECT_EQ(ParseProcessId("4294967295"), 4294967295u);
    for (const char* name : {"", "self", "thread-self", "12a", "-1", "+5", " 7", "4294967296", "sys"}) {
        EXPECT_FALSE(ParseProcessId(name).has_value()) << name;
    }
}

TEST(ParseMappedRangesTest, AddressRangesOfEveryLineButTheVsyscallPage)
{
    // Three of the six lines count: the fourth holds no range, the fifth ends below its start, and
    // the last is the vsyscall page.
    const char* maps =
        "55d0c8a00000-55d0c8a28000 r--p 00000000 fe:01 1312  /usr/bin/cat\n"
        "7f1b2c000000-7f1b2c021000 rw-p 00000000 00:00 0 \n"
        "7ffc8a2d1000-7ffc8a2f2000 rw-p 00000000 00:00 0                          [stack]\n"
        "not a mapping line\n"
        "7ffc8a300000-7ffc8a2f0000 rw-p 00000000 00:00 0\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]";
    const std::vector<AddressRange> ranges = ParseMappedRanges(maps);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].start, 0x55d0c8a00000u);
    EXPECT_EQ(ranges[0].end, 0x55d0c8a28000u);
    EXPECT_EQ(ranges[1].start, 0x7f1b2c000000u);
    EXPECT_EQ(ranges[2].end, 0x7ffc8a2f2000u);
    EXPECT_TRUE(ParseMappedRanges("").empty());
}

// The real figures of this machine, read the way the tab reads them.
TEST(PlanAdviceCallsTest, NoCallExceedsTheRangeOrByteCap)
{
    constexpr std::uint64_t kPage = 4096;
    constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
    // A mapping of 5 GiB is cut where the cap falls, and nothing is lost.
    const std::vector<AddressRange> big = {{0x10000000, 0x10000000 + 5 * kGiB}};
    // One range is far below the limit of 1024, so only the byte cap can split it. Three calls
    // mean that two caps fall short of 5 GiB and three cover it.
    const auto calls = PlanAdviceCalls(big, 1024, kMaxAdviceBytesPerCall);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0][0].end - calls[0][0].start, kMaxAdviceBytesPerCall);
    EXPECT_EQ(calls[1][0].start, calls[0][0].end);
    EXPECT_EQ(calls[2][0].end, big[0].end);

    struct Case {
        const char* what;
        std::vector<AddressRange> ranges;
        std::size_t maxRanges;
        std::uint64_t maxBytes;
        std::vector<std::size_t> rangesPerCall;
    };
    // A range that does not fit the rest of a call starts a new one and is not split to fill the
    // gap: 6 and 6 pages under a cap of 10 give two calls. Only a range longer than the cap is
    // cut. In the last case the first page stands alone, 25 pages become 10, 10 and 5, and the
    // final page joins the 5: 1, 1, 1, 2.
    const Case cases[] = {
        {"nothing", {}, 4, 10 * kPage, {}},
        {"fits one call", {{0, kPage}, {2 * kPage, 4 * kPage}}, 4, 10 * kPage, {2}},
        {"too many ranges", {{0, kPage}, {kPage, 2 * kPage}, {4 * kPage, 5 * kPage}}, 2, 10 * kPage, {2, 1}},
        {"bytes add up past the cap", {{0, 6 * kPage}, {8 * kPage, 14 * kPage}}, 4, 10 * kPage, {1, 1}},
        {"exactly the cap", {{0, 4 * kPage}, {8 * kPage, 14 * kPage}}, 4, 10 * kPage, {2}},
        {"a long range between short ones", {{0, kPage}, {kPage, 26 * kPage}, {30 * kPage, 31 * kPage}}, 8, 10 * kPage,
         {1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        const auto planned = PlanAdviceCalls(c.ranges, c.maxRanges, c.maxBytes);
        std::vector<std::size_t> counts;
        std::uint64_t covered = 0;
        std::uint64_t wanted = 0;
        for (const auto& call : planned) {
            counts.push_back(call.size());
            std::uint64_t bytes = 0;
            for (const AddressRange& range : call) {
                bytes += range.end - range.start;
                // A cut may only fall on a page boundary, since memory advice calls need a
                // page-aligned start.
                EXPECT_EQ(range.start % kPage, 0u) << c.what;
            }
            EXPECT_LE(bytes, c.maxBytes) << c.what;
            EXPECT_LE(call.size(), c.maxRanges) << c.what;
            // Summed over all calls and compared with the input below, which would reveal pages
            // lost or planned twice.
            covered += bytes;
        }
        for (const AddressRange& range : c.ranges) {
            wanted += range.end - range.start;
        }
        EXPECT_EQ(counts, c.rangesPerCall) << c.what;
        EXPECT_EQ(covered, wanted) << c.what;
    }
}

TEST(QueryMemoryStatusTest, ReadsThisMachinesFigures)
{
    const std::optional<MemoryStatus> status = QueryMemoryStatus();
    ASSERT_TRUE(status.has_value());
    // The figures change from moment to moment, so only their bounds are tested.
    EXPECT_GT(status->totalBytes, 0u);
    EXPECT_LE(status->availableBytes, status->totalBytes);
    EXPECT_LE(status->loadPercent, 100u);
}

TEST(SystemProcessListTest, ListsRunningProcessesWithinTheGivenRoom)
{
    std::vector<std::uint32_t> ids(1024);
    const std::optional<std::size_t> count = SystemProcessList().Enumerate(ids);
    ASSERT_TRUE(count.has_value());
    ASSERT_GT(*count, 0u);
    ASSERT_LE(*count, ids.size());
    ids.resize(*count);
    // A full vector may have been cut off before this process was reached, so its id is looked for
    // only when room was left over.
    if (*count < 1024) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(::getpid())), ids.end());
    }

    // With at least two processes running, the count is the number of ids written, not the number
    // that exist.
    std::vector<std::uint32_t> two(2);
    EXPECT_EQ(SystemProcessList().Enumerate(two), 2u);
}

} // namespace
