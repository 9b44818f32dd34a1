#pragma once
// Quillox's icon, painted by code at any size: a dark rounded tile holding a
// small folder map in the category colours. The window sets it at run time
// and a generator writes the same pixels to the files an install ships.

#include <cstdint>
#include <vector>

// `size` by `size` pixels, row by row from the top, four bytes each: red,
// green, blue and straight (not premultiplied) alpha. Outside the rounded
// tile the pixels are fully transparent. Empty for a size below 1.
std::vector<std::uint8_t> PaintAppIcon(int size);

// The sizes of the icon files an install ships, smallest first.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
