/*
 * Checks the conversion between UTF-16 and WTF-8 both ways, including unpaired surrogates, which
 * must survive a round trip, and undecodable bytes, which each become one unit of the same value.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/wtf8.h"

namespace {

TEST(Wtf8Test, AsciiIsUnchangedBothWays)
{
    EXPECT_EQ(Utf16ToWtf8(u"C:\\Windows\\Prefetch"), "C:\\Windows\\Prefetch");
    EXPECT_EQ(Wtf8ToUtf16("C:\\Windows\\Prefetch"), u"C:\\Windows\\Prefetch");
}

TEST(Wtf8Test, WellFormedTextIsUtf8)
{
    // The last character is two UTF-16 units, D83D DE00, but must become one four-byte sequence,
    // not two of three bytes.
    EXPECT_EQ(Utf16ToWtf8(u"caf\u00e9 \u6587 \U0001F600"), "caf\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x98\x80");
}

TEST(Wtf8Test, EveryUtf16StringRoundTrips)
{
    const std::u16string cases[] = {
        u"",
        u"plain",
        std::u16string{0xD800},                 // lone high surrogate
        std::u16string{0xDC00, u'a'},           // lone low surrogate
        std::u16string{0xDC00, 0xD800},         // reversed pair stays two units
        std::u16string{u'x', 0xD83D, 0xDE00},   // a real pair
        std::u16string{0xD83D, 0xD83D, 0xDE00}, // a lone high before a pair
        std::u16string{0x0000, 0xFFFF, 0x0080},
    };
    for (const std::u16string& wide : cases) {
        EXPECT_EQ(Wtf8ToUtf16(Utf16ToWtf8(wide)), wide);
    }
    // A round trip alone would accept any lossless encoding, so this pins the bytes: D800 splits
    // into 1101, 100000, 000000, giving ED A0 80.
    EXPECT_EQ(Utf16ToWtf8(std::u16string{0xD800}), "\xED\xA0\x80");
}

TEST(Wtf8Test, MalformedBytesNeverFail)
{
    // The literal is split because `a` is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(Wtf8ToUtf16("\xFF" "a"), (std::u16string{0x00FF, u'a'}));
    EXPECT_EQ(Wtf8ToUtf16("\xC3"), std::u16string{0x00C3});
    EXPECT_EQ(Wtf8ToUtf16("\xC0\x80"), (std::u16string{0x00C0, 0x0080}));  // overlong
}

} // namespace
