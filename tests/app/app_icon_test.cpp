#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "ui/app_icon.h"

namespace {

struct Pixel {
    int red, green, blue, alpha;
};

Pixel At(const std::vector<std::uint8_t>& icon, int size, int x, int y)
{
    const std::uint8_t* p = &icon[(static_cast<std::size_t>(y) * size + x) * 4];
    return Pixel{p[0], p[1], p[2], p[3]};
}

TEST(AppIconTest, EverySizeIsARoundedTileOnATransparentGround)
{
    for (const int size : {7, 16, 32, 48, 256, 300}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> icon = PaintAppIcon(size);
        ASSERT_EQ(icon.size(), static_cast<std::size_t>(size) * size * 4);
        const int middle = size / 2;
        EXPECT_EQ(At(icon, size, middle, middle).alpha, 255);
        if (size < 16) {
            continue;
        }
        // The rounded corners leave the picture's corners clear, and a
        // transparent pixel carries no colour to bleed when scaled.
        for (const auto& [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            const Pixel corner = At(icon, size, x, y);
            EXPECT_EQ(corner.alpha, 0);
            EXPECT_EQ(corner.red + corner.green + corner.blue, 0);
        }
    }
    EXPECT_EQ(PaintAppIcon(1).size(), 4u);
    EXPECT_TRUE(PaintAppIcon(0).empty());
    EXPECT_TRUE(PaintAppIcon(-5).empty());
}

TEST(AppIconTest, TheMapIsDrawnInTheCategoryColours)
{
    constexpr int kSize = 256;
    const std::vector<std::uint8_t> icon = PaintAppIcon(kSize);
    struct Case {
        const char* block;
        float x, y;              // inside the block, in the unit square
        int red, green, blue;    // the category's colour in bytes
    };
    const Case cases[] = {
        {"applications", 0.35f, 0.50f, 89, 140, 230},
        {"media", 0.70f, 0.33f, 64, 191, 140},
        {"documents", 0.62f, 0.66f, 242, 191, 64},
        {"junk", 0.76f, 0.59f, 230, 89, 77},
        {"other", 0.76f, 0.76f, 153, 153, 166},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const Pixel pixel = At(icon, kSize, static_cast<int>(c.x * kSize), static_cast<int>(c.y * kSize));
        EXPECT_EQ(pixel.alpha, 255);
        EXPECT_NEAR(pixel.red, c.red, 1);
        EXPECT_NEAR(pixel.green, c.green, 1);
        EXPECT_NEAR(pixel.blue, c.blue, 1);
    }
}

// A pixel the tile's edge half covers keeps the rim's colour and is only
// more transparent: premultiplied sums left undivided would darken it and
// draw a dark fringe on a light panel.
TEST(AppIconTest, EdgePixelsAreTranslucentRimNotDarkened)
{
    constexpr int kSize = 256;
    const std::vector<std::uint8_t> icon = PaintAppIcon(kSize);
    const int middle = kSize / 2;
    int edgePixels = 0;
    for (int x = 0; x < middle; ++x) {
        const Pixel pixel = At(icon, kSize, x, middle);
        if (pixel.alpha > 0 && pixel.alpha < 255) {
            ++edgePixels;
            EXPECT_NEAR(pixel.red, 64, 2);
            EXPECT_NEAR(pixel.green, 140, 2);
            EXPECT_NEAR(pixel.blue, 242, 2);
        }
    }
    EXPECT_GT(edgePixels, 0);
}

} // namespace
