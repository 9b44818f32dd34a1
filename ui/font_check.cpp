#include "ui/font_check.h"

// The same reader, in a private copy, that the atlas builder uses: what it
// accepts here it accepts there.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// The smallest font file (offset table and one table record) is far above
// this; anything shorter cannot even name its tables.
constexpr std::size_t kSmallestFont = 12;

} // namespace

bool IsReadableFont(const unsigned char* data, std::size_t size, int index)
{
    if (data == nullptr || size < kSmallestFont || index < 0) {
        return false;
    }
    const int offset = stbtt_GetFontOffsetForIndex(data, index);
    if (offset < 0 || static_cast<std::size_t>(offset) + kSmallestFont > size) {
        return false;
    }
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data, offset) != 0;
}

bool FontHasGlyph(const unsigned char* data, int index, char32_t codePoint)
{
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, index)) == 0) {
        return false;
    }
    return stbtt_FindGlyphIndex(&info, static_cast<int>(codePoint)) != 0;
}
