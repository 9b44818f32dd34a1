/*
 * Runs FormatSize over a table of byte counts that sit on and just below each change of unit, up
 * to the largest 64-bit value.
 */
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "scan/model.h"

namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the byte count for a
// failing case.
void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.bytes;
}

class FormatSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(FormatSizeTest, PrintsWithBinaryUnits)
{
    EXPECT_EQ(FormatSize(GetParam().bytes), GetParam().expected);
}

// The unit is chosen before rounding, so 1048575 gives 1024 KB.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatSizeTest,
    testing::Values(SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{1024, "1 KB"}, SizeCase{1536, "2 KB"},
                    SizeCase{1048575, "1024 KB"}, SizeCase{1048576, "1.0 MB"}, SizeCase{52428800, "50.0 MB"},
                    SizeCase{1073741823, "1024.0 MB"}, SizeCase{1073741824, "1.00 GB"},
                    SizeCase{1099511627776, "1024.00 GB"},
                    SizeCase{std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"}));

} // namespace
