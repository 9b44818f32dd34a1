#pragma once
// The squarified treemap (Bruls, Huizing and van Wijk, 2000): items of given
// sizes cut out of one rectangle, each with an area in proportion to its
// size, in rows that keep the tiles as close to square as the sizes allow.
// A pure function of sizes and a rectangle, so it is tested without a window.

#include <cstdint>
#include <span>
#include <vector>

struct TreemapRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    bool Contains(float px, float py) const { return x <= px && px < x + width && y <= py && py < y + height; }
    bool operator==(const TreemapRect&) const = default;
};

// The worst of a tile's two side ratios: 1 for a square, larger the thinner
// it is; 0 for a tile with no area.
float AspectRatio(const TreemapRect& rect);

// Lays `sizes` out inside `area`, one rectangle per size, in the same order,
// into `tiles` (replaced). Give the sizes largest first: each row takes the
// next items along the area's shorter side for as long as that makes its
// worst tile squarer, then closes. Any order still yields a tiling, only a
// less square one. A size of 0 gets an empty rectangle at the area's corner.
// The last row, and the last tile of every row, end on the area's far edges,
// so the tiles cover the area whole, with no gap and no overlap beyond the
// rounding of their inner edges to floats.
void SquarifiedLayout(std::span<const std::uint64_t> sizes, const TreemapRect& area, std::vector<TreemapRect>& tiles);
