#pragma once
// What the atlas builder would make of a font file, asked before it is
// handed over: the builder stops the program on a file it cannot read.

#include <cstddef>

// Whether `data` holds a TrueType or OpenType face number `index` (0 for a
// file that is not a collection) with the tables glyphs are drawn from.
bool IsReadableFont(const unsigned char* data, std::size_t size, int index);

// Whether that face has a glyph for `codePoint`. The face must be readable.
bool FontHasGlyph(const unsigned char* data, int index, char32_t codePoint);
