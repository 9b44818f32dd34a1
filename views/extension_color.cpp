/*
 * Turns a file extension into a fill colour by looking it up in the fixed table through integer
 * keys built at compile time, and by hashing it when no row matches. PackedKey() makes both the
 * stored keys and the one sought, so they compare directly. The hover change is applied last, to
 * either kind of colour.
 */
#include "views/extension_color.h"

#include <algorithm>
#include <cstdint>

namespace {

// Up to eight bytes of a text in one integer. With equal lengths of at most
// eight, equal keys mean equal texts: a table match without a string compare
// for each of the many rectangles drawn every frame.
constexpr std::uint64_t PackedKey(std::string_view text)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        // The first character lands in the lowest byte: ".7z" gives 0x7A372E. Without the unsigned
        // cast, a byte above 0x7F could be sign-extended over the higher ones.
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return key;
}

constexpr auto MakeTableKeys()
{
    std::array<std::uint64_t, ExtensionColorTable.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = PackedKey(ExtensionColorTable[i].extension);
    }
    return keys;
}

constexpr auto kTableKeys = MakeTableKeys();

constexpr bool TableKeysAreExact()
{
    for (const ExtensionColorRow& row : ExtensionColorTable) {
        if (row.extension.size() > 8) {
            return false;
        }
    }
    return true;
}
static_assert(TableKeysAreExact(), "every table extension must fit its packed key");

const ExtensionColorRow* FindTableRow(std::string_view extension)
{
    const std::uint64_t key = PackedKey(extension);
    for (std::size_t i = 0; i < ExtensionColorTable.size(); ++i) {
        const ExtensionColorRow& row = ExtensionColorTable[i];
        // Lengths are compared too, because the key drops what follows the eighth byte.
        if (kTableKeys[i] == key && row.extension.size() == extension.size() && extension.size() <= 8) {
            return &row;
        }
    }
    return nullptr;
}

std::uint32_t Fnv1a32(std::string_view bytes)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x01000193u;
    }
    return hash;
}

} // namespace

ImU32 ExtensionColor(std::string_view extension, bool hovered)
{
    unsigned red = 0;
    unsigned green = 0;
    unsigned blue = 0;
    if (const ExtensionColorRow* row = FindTableRow(extension)) {
        red = row->color & 0xFF;
        green = (row->color >> 8) & 0xFF;
        blue = (row->color >> 16) & 0xFF;
    } else {
        const std::uint32_t hash = Fnv1a32(extension);
        red = (hash & 0x7F) + 80;
        green = ((hash >> 8) & 0x7F) + 80;
        blue = ((hash >> 16) & 0x7F) + 80;
    }
    if (!hovered) {
        return IM_COL32(red, green, blue, 180);
    }
    // Adding 60 can pass 255, hence the cap: for ".exe" red goes from 80 to 140, blue from 230 to
    // 255.
    return IM_COL32(std::min(red + 60, 255u), std::min(green + 60, 255u), std::min(blue + 60, 255u), 220);
}
