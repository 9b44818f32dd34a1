#include "ui/font_check.h"

#include <cstdint>
#include <cstring>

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

// A face's offset table: the tag, the table count and three search fields.
constexpr std::size_t kOffsetTable = 12;
constexpr std::size_t kTableRecord = 16;
// A collection's header: its tag, version and face count, then one offset
// per face.
constexpr std::size_t kCollectionHeader = 12;

std::uint32_t ReadBigEndian(const unsigned char* at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// The reader trusts the counts and offsets in the headers it starts from:
// they must lie within the file before it is asked anything.
bool HeadersFit(const unsigned char* data, std::size_t size, int index)
{
    if (size >= kCollectionHeader && std::memcmp(data, "ttcf", 4) == 0) {
        const std::uint32_t faces = ReadBigEndian(data + 8, 4);
        if (static_cast<std::uint32_t>(index) >= faces ||
            size < kCollectionHeader + 4 * (static_cast<std::size_t>(index) + 1)) {
            return false;
        }
    }
    const int offset = stbtt_GetFontOffsetForIndex(data, index);
    if (offset < 0 || static_cast<std::size_t>(offset) + kOffsetTable > size) {
        return false;
    }
    const std::size_t tables = ReadBigEndian(data + offset + 4, 2);
    const std::size_t records = static_cast<std::size_t>(offset) + kOffsetTable;
    if (records + tables * kTableRecord > size) {
        return false;
    }
    // Every table within the file: a file cut short fails here.
    for (std::size_t table = 0; table < tables; ++table) {
        const unsigned char* record = data + records + table * kTableRecord;
        const std::uint64_t start = ReadBigEndian(record + 8, 4);
        const std::uint64_t length = ReadBigEndian(record + 12, 4);
        if (start + length > size) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsReadableFont(const unsigned char* data, std::size_t size, int index)
{
    if (data == nullptr || size < kOffsetTable || index < 0 || !HeadersFit(data, size, index)) {
        return false;
    }
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, index)) != 0;
}

bool FontHasGlyph(const unsigned char* data, int index, char32_t codePoint)
{
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, index)) == 0) {
        return false;
    }
    return stbtt_FindGlyphIndex(&info, static_cast<int>(codePoint)) != 0;
}
