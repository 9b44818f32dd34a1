#include "views/treemap_layout.h"

#include <algorithm>
#include <limits>

namespace {

// The area still to fill, in doubles: the cuts of a deep map add up many
// small widths, and floats would leave gaps between the last tiles.
struct Remaining {
    double x;
    double y;
    double width;
    double height;
};

// The worst aspect ratio of a row of tiles with areas between `smallest` and
// `largest` adding up to `rowArea`, laid along a side `side` long.
double WorstRatio(double rowArea, double smallest, double largest, double side)
{
    const double sideSquared = side * side;
    const double areaSquared = rowArea * rowArea;
    return std::max(sideSquared * largest / areaSquared, areaSquared / (sideSquared * smallest));
}

// Places the items [first, last) of `sizes` as one row along the shorter
// side of `rest` and takes the row's strip off it. `finalRow`: the row takes
// what is left whole, so the last strip ends on the far edge.
void PlaceRow(std::span<const std::uint64_t> sizes, std::size_t first, std::size_t last, double rowBytes,
              double bytesLeft, bool finalRow, Remaining& rest, std::vector<TreemapRect>& tiles)
{
    const bool column = rest.width >= rest.height;  // a column at the left, else a strip at the top
    const double along = column ? rest.height : rest.width;
    const double across = column ? rest.width : rest.height;
    const double thickness = finalRow ? across : across * (rowBytes / bytesLeft);
    const double start = column ? rest.y : rest.x;
    double cursor = start;
    double placedBytes = 0.0;
    std::size_t lastNonZero = first;
    for (std::size_t i = first; i < last; ++i) {
        lastNonZero = sizes[i] > 0 ? i : lastNonZero;
    }
    for (std::size_t i = first; i < last; ++i) {
        if (sizes[i] == 0) {
            continue;
        }
        placedBytes += static_cast<double>(sizes[i]);
        const double end = i == lastNonZero ? start + along : start + along * (placedBytes / rowBytes);
        TreemapRect& tile = tiles[i];
        if (column) {
            tile = {static_cast<float>(rest.x), static_cast<float>(cursor), static_cast<float>(thickness),
                    static_cast<float>(end) - static_cast<float>(cursor)};
        } else {
            tile = {static_cast<float>(cursor), static_cast<float>(rest.y), static_cast<float>(end) - static_cast<float>(cursor),
                    static_cast<float>(thickness)};
        }
        cursor = end;
    }
    if (column) {
        rest.x += thickness;
        rest.width -= thickness;
    } else {
        rest.y += thickness;
        rest.height -= thickness;
    }
}

} // namespace

float AspectRatio(const TreemapRect& rect)
{
    if (rect.width <= 0.0f || rect.height <= 0.0f) {
        return 0.0f;
    }
    return std::max(rect.width / rect.height, rect.height / rect.width);
}

void SquarifiedLayout(std::span<const std::uint64_t> sizes, const TreemapRect& area, std::vector<TreemapRect>& tiles)
{
    tiles.assign(sizes.size(), TreemapRect{area.x, area.y, 0.0f, 0.0f});
    double bytesLeft = 0.0;
    for (const std::uint64_t size : sizes) {
        bytesLeft += static_cast<double>(size);
    }
    if (bytesLeft <= 0.0 || area.width <= 0.0f || area.height <= 0.0f) {
        return;
    }
    Remaining rest{area.x, area.y, area.width, area.height};
    std::size_t first = 0;
    while (first < sizes.size()) {
        const double scale = rest.width * rest.height / bytesLeft;  // area per byte
        const double side = std::min(rest.width, rest.height);
        double rowBytes = 0.0;
        double smallest = std::numeric_limits<double>::max();
        double largest = 0.0;
        double worst = std::numeric_limits<double>::max();
        std::size_t last = first;
        for (; last < sizes.size(); ++last) {
            const double bytes = static_cast<double>(sizes[last]);
            if (bytes == 0.0) {
                continue;  // takes no room, so cannot spoil the row
            }
            const double withItem = WorstRatio((rowBytes + bytes) * scale, std::min(smallest, bytes) * scale,
                                               std::max(largest, bytes) * scale, side);
            if (rowBytes > 0.0 && withItem > worst) {
                break;
            }
            rowBytes += bytes;
            smallest = std::min(smallest, bytes);
            largest = std::max(largest, bytes);
            worst = withItem;
        }
        if (rowBytes == 0.0) {
            break;  // only empty items were left
        }
        const bool finalRow = last == sizes.size();
        PlaceRow(sizes, first, last, rowBytes, bytesLeft, finalRow, rest, tiles);
        bytesLeft -= rowBytes;
        first = last;
    }
}
