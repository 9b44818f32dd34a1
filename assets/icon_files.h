#pragma once
// The icon's file formats, written by hand so making them needs no image
// library: PNG with stored (uncompressed) deflate blocks, and a Windows icon
// file holding those PNGs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A square RGBA picture (`size` by `size`, four bytes a pixel, straight
// alpha) as the bytes of a PNG file.
std::string EncodePng(const std::vector<std::uint8_t>& rgba, int size);

// An .ico file holding each (size, PNG bytes) pair as one image; sizes
// from 1 to 256.
std::string EncodeIco(const std::vector<std::pair<int, std::string>>& pngsBySize);
