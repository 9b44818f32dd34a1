#include <string>

#include <gtest/gtest.h>

#include "platform/dir_reader.h"
#include "scan/shown_text.h"

namespace {

TEST(ShownTextTest, ControlCharactersAndStrayBytesAreEscapedAndTextIsNot)
{
    const std::string backslash = kPathSeparator == '\\' ? "\\" : "\\\\";
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"", ""},
        {"two\nlines", "two\\nlines"},
        {"a\tb\rc", "a\\tb\\rc"},
        {"\x1b[31mred", "\\x1b[31mred"},       // ESC cannot start a sequence
        {"bell\x07", "bell\\x07"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},       // C1 control as UTF-8
        {"raw\x9b", "raw\\x9b"},                 // C1 control as a lone byte
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},  // not UTF-8: each byte as the CLI shows it
        {"cut \xe2\x82", "cut \\xe2\\x82"},      // a sequence that stops short
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},        // the first character past C1 is text
        {"back\\slash", "back" + backslash + "slash"},
        {"a\\n", "a" + backslash + "n"},         // reads apart from an escaped line break
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(EscapeForDisplay(raw), shown) << raw;
        EXPECT_EQ(IsShownAsIs(raw), raw == shown) << raw;
    }
}

} // namespace
