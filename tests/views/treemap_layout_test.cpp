/*
 * Runs SquarifiedLayout over hand-picked and generated size lists and measures the tiles it fills
 * in. Tile i belongs to size i, and the checks lean on that order throughout. One group of tests
 * states rules for a layout (full cover, no overlap, shapes near square) and another pins the
 * coordinates of one small input. The tests share no state, and the generated sizes come from
 * fixed seeds, so a failure can be repeated.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/treemap_layout.h"

namespace {

double Area(const TreemapRect& r)
{
    // One factor is widened first, so the product is taken in double and keeps digits a float
    // product would round away.
    return static_cast<double>(r.width) * r.height;
}

double Overlap(const TreemapRect& a, const TreemapRect& b)
{
    // The smaller right edge less the larger left edge: spans 0..10 and 8..20 share 2, while 0..10
    // and 12..20 give -2, a gap.
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Both must be positive: for tiles apart in both directions, two negative numbers would
    // multiply to a false overlap.
    return w > 0 && h > 0 ? w * h : 0.0;
}

// The tiles cover `area` whole: each lies inside it, none overlaps another,
// their areas add up to the area's, and each has the share of its size.
void ExpectExactCover(const std::vector<std::uint64_t>& sizes, const TreemapRect& area,
                      const std::vector<TreemapRect>& tiles)
{
    // The loops below index sizes by tile, so a wrong count has to end the check here. It leaves
    // only this function; the calling test goes on to its next case.
    ASSERT_EQ(tiles.size(), sizes.size());
    // The typed zero makes the sum run in 64-bit integers; a plain 0 would add up in int. At least
    // one size must be above zero, or the final cover check fails for an area that has pixels.
    const double total = static_cast<double>(std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));
    const double whole = Area(area);
    const double slack = 1e-3;  // pixels: float rounding of inner edges
    double covered = 0.0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TreemapRect& t = tiles[i];
        SCOPED_TRACE(i);
        // A zero size needs a tile without area, but where that tile lies is left open.
        if (sizes[i] == 0) {
            EXPECT_EQ(Area(t), 0.0);
            continue;
        }
        EXPECT_GE(t.width, 0.0f);
        EXPECT_GE(t.height, 0.0f);
        EXPECT_GE(t.x, area.x - slack);
        EXPECT_GE(t.y, area.y - slack);
        EXPECT_LE(t.x + t.width, area.x + area.width + slack);
        EXPECT_LE(t.y + t.height, area.y + area.height + slack);
        // The tolerance grows with the area and has a small floor: 4.801 square pixels for 800 x
        // 600, 0.00124 for 6 x 4.
        EXPECT_NEAR(Area(t), whole * static_cast<double>(sizes[i]) / total, whole * 1e-5 + 1e-3);
        covered += Area(t);
    }
    EXPECT_NEAR(covered, whole, whole * 1e-5);
    // Pairs grow with the square of the count: 2000 tiles make 1,999,000, and 5000 would make
    // about 12.5 million. Larger layouts rely on the bounds and area checks above.
    if (tiles.size() <= 2000) {
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            for (std::size_t j = i + 1; j < tiles.size(); ++j) {
                ASSERT_LT(Overlap(tiles[i], tiles[j]), 1e-2) << i << " and " << j;
            }
        }
    }
}

std::vector<std::uint64_t> Repeated(std::size_t count, std::uint64_t size)
{
    // Parentheses matter: braces would make a list of the two numbers count and size.
    return std::vector<std::uint64_t>(count, size);
}

// Draws the exponent evenly from 0 to 9, so small and huge sizes are equally common: 3.5 gives
// 3162. The least is 10^0 = 1, so no size is zero. The result is sorted largest first, by an
// ascending sort over reversed iterators.
std::vector<std::uint64_t> SpreadSizes(std::size_t count, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> magnitude(0.0, 9.0);
    std::vector<std::uint64_t> sizes(count);
    for (std::uint64_t& size : sizes) {
        size = static_cast<std::uint64_t>(std::pow(10.0, magnitude(random)));
    }
    std::sort(sizes.rbegin(), sizes.rend());
    return sizes;
}

TEST(SquarifiedLayoutTest, TilesCoverTheAreaExactly)
{
    struct Case {
        std::string name;
        std::vector<std::uint64_t> sizes;
        TreemapRect area;
    };
    std::vector<std::uint64_t> oneHugeManyTiny{1'000'000'000};
    // Grows the list by a thousand ones behind the single large size.
    oneHugeManyTiny.resize(1001, 1);
    // Order and magnitude both vary here. 2^60 + 1 has no exact double and rounds to 2^60, so the
    // last case shows whether the shares still hold when sizes lose their low digits.
    const Case cases[] = {
        {"one item", {42}, {10, 20, 300, 200}},
        {"two equal", {5, 5}, {0, 0, 100, 100}},
        {"paper example", {6, 6, 4, 3, 2, 2, 1}, {0, 0, 6, 4}},
        {"zeros among sizes", {50, 0, 30, 0, 20}, {0, 0, 640, 480}},
        {"zeros at the end", {7, 3, 0, 0}, {5, 5, 90, 10}},
        {"one huge, a thousand tiny", oneHugeManyTiny, {0, 0, 800, 600}},
        {"many equal in a thin strip", Repeated(5000, 3), {0, 0, 1000, 7}},
        {"spread sizes", SpreadSizes(1500, 7), {100, 50, 1013, 677}},
        {"not largest first", {1, 9, 2, 8, 3, 7}, {0, 0, 300, 500}},
        {"sizes past 2^53", {(1ull << 60) + 1, 1ull << 60, 12345}, {0, 0, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TreemapRect> tiles;
        SquarifiedLayout(c.sizes, c.area, tiles);
        ExpectExactCover(c.sizes, c.area, tiles);
    }
}

TEST(SquarifiedLayoutTest, NothingToLayOutGivesEmptyTiles)
{
    struct Case {
        std::vector<std::uint64_t> sizes;
        TreemapRect area;
    };
    const Case cases[] = {
        {{}, {0, 0, 100, 100}},
        {{0, 0, 0}, {0, 0, 100, 100}},
        {{5, 6}, {0, 0, 0, 100}},
        {{5, 6}, {0, 0, 100, 0}},
    };
    for (const Case& c : cases) {
        // One stale tile of area 12 is put in beforehand. No case has exactly one size, so a
        // layout that returned early without resetting its output would fail on the count.
        std::vector<TreemapRect> tiles{{1, 2, 3, 4}};
        SquarifiedLayout(c.sizes, c.area, tiles);
        ASSERT_EQ(tiles.size(), c.sizes.size());
        for (const TreemapRect& tile : tiles) {
            EXPECT_EQ(Area(tile), 0.0);
        }
    }
}

// The example of the squarified treemap's paper: rows close where another
// item would make their worst tile thinner.
TEST(SquarifiedLayoutTest, PaperExampleGivesItsRows)
{
    const std::vector<std::uint64_t> sizes{6, 6, 4, 3, 2, 2, 1};
    std::vector<TreemapRect> tiles;
    SquarifiedLayout(sizes, {0, 0, 6, 4}, tiles);
    // The sizes sum to 24, the area of 6 x 4, so one unit is one square pixel. The sixes fill 12 /
    // 4 = 3 in width, with a ratio of 1.5; adding the 4 would widen the column to 4 and leave that
    // tile 4 x 1. The remaining 3 x 4 gives 4 and 3 a height of 7/3, and the last three a height
    // of 5/3.
    const TreemapRect expected[] = {
        {0, 0, 3, 2},                          // a column of the two sixes
        {0, 2, 3, 2},
        {3, 0, 12.0f / 7, 7.0f / 3},           // a strip of 4 and 3 along the top of the rest
        {3 + 12.0f / 7, 0, 9.0f / 7, 7.0f / 3},
        {3, 7.0f / 3, 1.2f, 5.0f / 3},         // then 2, 2 and 1, one column each
        {4.2f, 7.0f / 3, 1.2f, 5.0f / 3},
        {5.4f, 7.0f / 3, 0.6f, 5.0f / 3},
    };
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(tiles[i].x, expected[i].x, 1e-4);
        EXPECT_NEAR(tiles[i].y, expected[i].y, 1e-4);
        EXPECT_NEAR(tiles[i].width, expected[i].width, 1e-4);
        EXPECT_NEAR(tiles[i].height, expected[i].height, 1e-4);
    }
}

TEST(SquarifiedLayoutTest, TilesStayCloseToSquare)
{
    struct Case {
        std::string name;
        std::vector<std::uint64_t> sizes;
        TreemapRect area;
        float worstAllowed;  // of any tile
        float meanAllowed;   // over all tiles
    };
    const Case cases[] = {
        {"sixteen equal in a square", Repeated(16, 10), {0, 0, 400, 400}, 1.0001f, 1.0001f},
        {"a hundred equal in a wide area", Repeated(100, 10), {0, 0, 1000, 400}, 1.6f, 1.3f},
        {"spread sizes", SpreadSizes(400, 11), {0, 0, 800, 600}, 0.0f, 2.0f},
        {"halving sizes", {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1}, {0, 0, 512, 512}, 2.1f, 1.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TreemapRect> tiles;
        SquarifiedLayout(c.sizes, c.area, tiles);
        float worst = 0.0f;
        double sum = 0.0;
        for (const TreemapRect& tile : tiles) {
            worst = std::max(worst, AspectRatio(tile));
            sum += AspectRatio(tile);
        }
        // A limit of 0 turns this check off, as for the spread sizes, where only the mean is
        // bounded.
        if (c.worstAllowed > 0.0f) {
            EXPECT_LE(worst, c.worstAllowed);
        }
        EXPECT_LE(sum / static_cast<double>(tiles.size()), c.meanAllowed);
    }
}

TEST(SquarifiedLayoutTest, AspectRatioOfTiles)
{
    EXPECT_FLOAT_EQ(AspectRatio({0, 0, 10, 10}), 1.0f);
    EXPECT_FLOAT_EQ(AspectRatio({0, 0, 2, 10}), 5.0f);
    EXPECT_FLOAT_EQ(AspectRatio({0, 0, 10, 2}), 5.0f);
    // A tile without width gives 0, not an infinite ratio, so it cannot spoil a worst value or a
    // sum.
    EXPECT_FLOAT_EQ(AspectRatio({0, 0, 0, 2}), 0.0f);
}

} // namespace
