#include "ui/app_icon.h"

#include <algorithm>
#include <cmath>

namespace {

struct Color {
    float red, green, blue;
};

// The interface's own colours: the panel background, and the category
// colours the Overview and the folder map use.
constexpr Color kTile{0.12f, 0.12f, 0.15f};
constexpr Color kRim{0.25f, 0.55f, 0.95f};
constexpr Color kApplications{0.35f, 0.55f, 0.90f};
constexpr Color kMedia{0.25f, 0.75f, 0.55f};
constexpr Color kDocuments{0.95f, 0.75f, 0.25f};
constexpr Color kJunk{0.90f, 0.35f, 0.30f};
constexpr Color kOther{0.60f, 0.60f, 0.65f};

// The map's rectangles in the unit square, cut as a slice-and-dice layout
// cuts a folder: the largest takes the left, the rest share the right.
struct Block {
    float left, top, right, bottom;
    Color color;
};
constexpr Block kBlocks[] = {
    {0.17f, 0.17f, 0.55f, 0.83f, kApplications},
    {0.55f, 0.17f, 0.83f, 0.50f, kMedia},
    {0.55f, 0.50f, 0.70f, 0.83f, kDocuments},
    {0.70f, 0.50f, 0.83f, 0.68f, kJunk},
    {0.70f, 0.68f, 0.83f, 0.83f, kOther},
};

constexpr float kTileMargin = 0.04f;
constexpr float kCornerRadius = 0.20f;
constexpr float kRimWidth = 0.035f;
// Samples per pixel along each axis: smooth edges at 16 pixels as at 256.
constexpr int kSamples = 4;

// Signed distance from (x, y) to the rounded tile's edge, negative inside.
float TileDistance(float x, float y)
{
    const float half = 0.5f - kTileMargin;
    const float dx = std::abs(x - 0.5f) - (half - kCornerRadius);
    const float dy = std::abs(y - 0.5f) - (half - kCornerRadius);
    const float outside = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
    return outside + std::min(std::max(dx, dy), 0.0f) - kCornerRadius;
}

// The colour at one sample point, or nothing (transparent) off the tile.
bool SampleColor(float x, float y, float gap, Color& color)
{
    const float distance = TileDistance(x, y);
    if (distance > 0.0f) {
        return false;
    }
    color = distance > -kRimWidth ? kRim : kTile;
    for (const Block& block : kBlocks) {
        if (x >= block.left + gap && x <= block.right - gap && y >= block.top + gap && y <= block.bottom - gap) {
            color = block.color;
        }
    }
    return true;
}

std::uint8_t ToByte(float value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

} // namespace

std::vector<std::uint8_t> PaintAppIcon(int size)
{
    if (size < 1) {
        return {};
    }
    // Half a pixel between blocks at least, so they stay apart when small.
    const float gap = std::max(0.012f, 0.5f / static_cast<float>(size));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    const float step = 1.0f / static_cast<float>(size * kSamples);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            // Summed premultiplied, so edge samples blend without a dark fringe.
            float red = 0.0f, green = 0.0f, blue = 0.0f, covered = 0.0f;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float x = (static_cast<float>(column * kSamples + sx) + 0.5f) * step;
                    const float y = (static_cast<float>(row * kSamples + sy) + 0.5f) * step;
                    Color color{};
                    if (SampleColor(x, y, gap, color)) {
                        red += color.red;
                        green += color.green;
                        blue += color.blue;
                        covered += 1.0f;
                    }
                }
            }
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * size + column) * 4];
            if (covered > 0.0f) {
                pixel[0] = ToByte(red / covered);
                pixel[1] = ToByte(green / covered);
                pixel[2] = ToByte(blue / covered);
                pixel[3] = ToByte(covered / (kSamples * kSamples));
            }
        }
    }
    return pixels;
}
