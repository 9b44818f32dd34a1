/*
 * Checks the arithmetic behind a memory gauge and the loop that trims working sets. A memory
 * snapshot becomes whole gibibytes, its load is eased frame by frame, and the eased value picks
 * the gauge's colour and fill height. The trim tests set up a FakeProcessList, pass it to
 * TrimAllWorkingSets and then read back what was requested and attempted, so no real process is
 * touched.
 */
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/fake_process_list.h"
#include "tools/ram_cleaner.h"

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// Multiplies before dividing so that the fraction survives integer arithmetic: 159 gives 15.9 GiB
// cut to a whole byte, where dividing first would give 15 GiB.
std::uint64_t TenthsOfGiB(std::uint64_t tenths)
{
    return tenths * kGiB / 10;
}

TEST(ComputeRamFiguresTest, WholeGibibytesRoundedDownBeforeSubtracting)
{
    struct Case {
        std::optional<MemoryStatus> status;
        std::uint64_t total, used, free;
        std::uint32_t load;
    };
    // The second row pins the rounding order: 16 GiB with one byte less than 1 GiB available gives
    // 16 - 0 = 16 used, while subtracting the bytes first would give 15.
    const Case cases[] = {
        {MemoryStatus{TenthsOfGiB(159), TenthsOfGiB(76), 52, {}}, 15, 8, 7, 52},
        {MemoryStatus{16 * kGiB, kGiB - 1, 97, {}}, 16, 16, 0, 97},
        {MemoryStatus{8 * kGiB, 8 * kGiB, 0, {}}, 8, 0, 8, 0},
        {MemoryStatus{kGiB - 1, 0, 100, {}}, 0, 0, 0, 100},
        {MemoryStatus{64 * 1024 * kGiB, 1024 * kGiB, 98, {}}, 65536, 64512, 1024, 98},
        {std::nullopt, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const RamFigures figures = ComputeRamFigures(c.status);
        EXPECT_EQ(figures.totalGb, c.total);
        EXPECT_EQ(figures.usedGb, c.used);
        EXPECT_EQ(figures.freeGb, c.free);
        EXPECT_EQ(figures.loadPercent, c.load);
    }
}

TEST(EaseMemoryLoadTest, MovesThreeHundredthsOfTheGapPerFrame)
{
    EXPECT_FLOAT_EQ(EaseMemoryLoad(0.0f, 50), 1.5f);
    EXPECT_FLOAT_EQ(EaseMemoryLoad(1.5f, 50), 1.5f + 48.5f * 0.03f);
    EXPECT_FLOAT_EQ(EaseMemoryLoad(100.0f, 0), 97.0f);
    EXPECT_FLOAT_EQ(EaseMemoryLoad(40.0f, 40), 40.0f);

    // Each frame leaves 97% of the gap, so after 600 frames 73 x 0.97^600 remains, less than a
    // millionth before float rounding. The value must approach from below and never overshoot.
    float gauge = 0.0f;
    for (int frame = 0; frame < 600; ++frame) {
        gauge = EaseMemoryLoad(gauge, 73);
        ASSERT_LE(gauge, 73.0f);
    }
    EXPECT_NEAR(gauge, 73.0f, 0.01f);
}

TEST(GaugeTest, ColourTurnsRedOnlyAbove85)
{
    EXPECT_EQ(GaugeLevelColor(0.0f), 0xFFFF901Eu);
    EXPECT_EQ(GaugeLevelColor(85.0f), 0xFFFF901Eu);
    EXPECT_EQ(GaugeLevelColor(85.1f), 0xFF3232DCu);
    EXPECT_EQ(GaugeLevelColor(100.0f), 0xFF3232DCu);
}

TEST(GaugeTest, FillHeightIsTheShareOf160Pixels)
{
    EXPECT_FLOAT_EQ(GaugeFillHeight(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(GaugeFillHeight(50.0f), 80.0f);
    EXPECT_FLOAT_EQ(GaugeFillHeight(100.0f), 160.0f);
}

TEST(TrimAllWorkingSetsTest, VisitsOnlyTheFirst1024IdentifiersAndNeverZero)
{
    FakeProcessList processes;
    processes.running.resize(1500);
    std::iota(processes.running.begin(), processes.running.end(), 1000u);
    // Both zeros lie within the first 1024 entries, so 1022 identifiers are expected, in list
    // order.
    processes.running[0] = 0;
    processes.running[700] = 0;

    TrimAllWorkingSets(processes);

    EXPECT_EQ(processes.enumerateCalls, 1);
    EXPECT_EQ(processes.capacityOffered, 1024u);
    std::vector<std::uint32_t> expected(processes.running.begin(), processes.running.begin() + 1024);
    std::erase(expected, 0u);
    EXPECT_EQ(processes.trimmed, expected);
}

TEST(TrimAllWorkingSetsTest, ACountBeyondTheArrayIsCutToIt)
{
    FakeProcessList processes;
    processes.running = {5, 6, 7};
    // 5000 alone exceeds the 1024 slots, so the reported count cannot be used as a loop bound
    // unchecked.
    processes.overstateCountBy = 5000;
    TrimAllWorkingSets(processes);
    // The rest of the array holds no identifier, and nothing past it is read.
    EXPECT_EQ(processes.trimmed, (std::vector<std::uint32_t>{5, 6, 7}));
}

TEST(TrimAllWorkingSetsTest, RefusalsAreSkippedAndAFailedListDoesNothing)
{
    FakeProcessList processes;
    processes.running = {4, 8, 15, 16};
    // The fake's trimmed list records attempts, refused ones included, so all four identifiers are
    // expected and a refusal must not end the loop.
    processes.refused = {8, 15};
    TrimAllWorkingSets(processes);
    EXPECT_EQ(processes.trimmed, (std::vector<std::uint32_t>{4, 8, 15, 16}));

    FakeProcessList failing;
    failing.running = {4, 8};
    failing.listFails = true;
    TrimAllWorkingSets(failing);
    EXPECT_EQ(failing.enumerateCalls, 1);
    EXPECT_TRUE(failing.trimmed.empty());
}

TEST(TrimAllWorkingSetsTest, CountsTheProcessesThatWereTrimmed)
{
    FakeProcessList processes;
    processes.running = {0, 4, 8, 15, 16, 0};
    processes.refused = {8};
    // Zeros are skipped and the refused 8 is not counted, which leaves 4, 15 and 16.
    EXPECT_EQ(TrimAllWorkingSets(processes), std::optional<std::size_t>(3));

    FakeProcessList failing;
    failing.listFails = true;
    // A failed listing gives no value, which keeps it distinct from a successful run that trimmed
    // 0 processes.
    EXPECT_EQ(TrimAllWorkingSets(failing), std::nullopt);
}

} // namespace
