// Which characters a set of names needs glyphs for: read from WTF-8 that may
// be anything a file system holds, and gathered from a scanned tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scan/model.h"
#include "ui/fonts.h"

namespace {

// Checks how file names become a list of characters that need glyphs. Raw bytes go through
// DecodeWtf8At one step at a time, CodePointTally counts what AddText finds in them, and
// NonAsciiNames gathers the text to feed it from a tree of folders. The decoding tests use
// hand-made byte strings, and the tree tests build theirs in memory with Folder, so no disk is
// read.
struct DecodeCase {
    const char* label;
    std::string text;
    std::vector<char32_t> found;  // the characters at or above U+0080 the tally keeps
    std::uint64_t beyondBasicPlane;
};

TEST(CodePointTallyTest, KeepsOnlyWellFormedCharactersOfTheBasicPlane)
{
    // In the cut-short case, E4 B8 wants one more continuation byte but meets E4. Both bytes are
    // dropped, and the whole E4 B8 AD after them still gives U+4E2D. The overlong forms all spell
    // '/' (U+002F) in too many bytes, and F4 90 80 80 would be U+110000.
    const std::vector<DecodeCase> cases = {
        {"plain ASCII", "report-2024.txt", {}, 0},
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", {0x41F, 0x440, 0x438}, 0},
        {"bytes that start nothing", "\xFF\xFE\xE4\xB8\xAD", {0x4E2D}, 0},
        {"stray continuation bytes", "\x80\xBF" "a", {}, 0},
        {"a sequence cut short before a whole one", "\xE4\xB8\xE4\xB8\xAD", {0x4E2D}, 0},
        {"a sequence cut short at the end", "a\xE4\xB8", {}, 0},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", {}, 0},
        {"an unpaired surrogate, as WTF-8 writes it", "\xED\xA0\x80x", {}, 0},
        {"a character past U+FFFF", "\xF0\x9F\x98\x80", {}, 1},
        {"a value past U+10FFFF", "\xF4\x90\x80\x80", {}, 0},
        {"the replacement character itself", "\xEF\xBF\xBD", {0xFFFD}, 0},
        {"Latin-1 and Greek", "caf\xC3\xA9 \xCE\xA9", {0xE9, 0x3A9}, 0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        CodePointTally tally;
        tally.AddText(c.text);
        // The lists in the table hold no duplicates, so an equal count plus a hit for each entry
        // means the tally holds exactly these characters and no others.
        EXPECT_EQ(tally.Distinct(), c.found.size());
        for (const char32_t codePoint : c.found) {
            EXPECT_TRUE(tally.Has(codePoint)) << std::hex << static_cast<std::uint32_t>(codePoint);
        }
        EXPECT_EQ(tally.BeyondBasicPlane(), c.beyondBasicPlane);
    }
}

TEST(CodePointTallyTest, StepsOverAnInvalidByteOneAtATime)
{
    // Each bad byte is passed over alone, so the character after it is read.
    const std::string text = "\xE4\xB8" "A";
    // The literal is split before "A" because a hex escape would otherwise take the A as another
    // digit.
    const Wtf8Step first = DecodeWtf8At(text, 0);
    EXPECT_FALSE(first.valid);
    EXPECT_EQ(first.length, 1u);
    const Wtf8Step third = DecodeWtf8At(text, 2);
    EXPECT_TRUE(third.valid);
    EXPECT_EQ(third.codePoint, U'A');
    const Wtf8Step fourBytes = DecodeWtf8At("\xF0\x9F\x98\x80", 0);
    EXPECT_TRUE(fourBytes.valid);
    EXPECT_EQ(fourBytes.length, 4u);
    EXPECT_EQ(fourBytes.codePoint, 0x1F600u);
}

TEST(CodePointTallyTest, GrowsOnlyForCharactersTheAtlasDoesNotAlwaysHold)
{
    CodePointTally tally;
    EXPECT_FALSE(tally.AddText("r\xC3\xA9sum\xC3\xA9 \xD0\x96"));  // é and Ж are always there
    EXPECT_TRUE(tally.AddText("\xE4\xB8\xAD"));                    // 中
    EXPECT_FALSE(tally.AddText("\xE4\xB8\xAD\xE4\xB8\xAD"));       // 中 again
    EXPECT_TRUE(tally.AddText("x\xED\x95\x9C"));                   // 한
    // One use from the first text with this character and two from the next: a call that returns
    // false still adds to the counts.
    EXPECT_EQ(tally.Count(0x4E2D), 3u);
    // The most used first.
    EXPECT_EQ(tally.ExtrasByUse(), (std::vector<char32_t>{0x4E2D, 0xD55C}));
}

// The parent owns the child through its children list, while the child points back with a raw
// pointer. A caller may drop the result when it passed a parent, but must hold on to a root.
std::shared_ptr<FolderNode> Folder(const std::string& name, FolderNode* parent)
{
    auto folder = std::make_shared<FolderNode>();
    folder->name = name;
    folder->parent = parent;
    if (parent != nullptr) {
        parent->children.push_back(folder);
    }
    return folder;
}

TEST(NonAsciiNamesTest, CopiesTheNamesThatAreNotPlainAsciiFromFoldersAndFiles)
{
    auto root = Folder("/data", nullptr);
    auto russian = Folder("\xD0\x94\xD0\xBE\xD0\xBA", root.get());  // Док
    russian->KeepFile("notes.txt", FileRecord{});
    russian->KeepFile("\xE6\x97\xA5\xE6\x9C\xAC.txt", FileRecord{});  // 日本.txt
    auto plain = Folder("plain", russian.get());
    plain->KeepFile("a.bin", FileRecord{});
    // A non-ASCII name under a plain folder: leaving out the folder's own name must not leave out
    // what is inside it.
    plain->KeepFile("\xED\x95\x9C.md", FileRecord{});  // 한.md
    auto deep = Folder("also-plain", plain.get());
    deep->KeepFile("b.bin", FileRecord{});

    const std::string names = NonAsciiNames(*root);
    CodePointTally tally;
    tally.AddText(names);
    const std::vector<char32_t> expected = {0x414, 0x43E, 0x43A, 0x65E5, 0x672C, 0xD55C};  // Док 日本 한
    EXPECT_EQ(tally.Distinct(), expected.size());
    for (const char32_t codePoint : expected) {
        EXPECT_TRUE(tally.Has(codePoint)) << std::hex << static_cast<std::uint32_t>(codePoint);
    }
    // Folders whose names are all plain are passed over.
    EXPECT_EQ(names.find("b.bin"), std::string::npos);
    EXPECT_EQ(names.find("also-plain"), std::string::npos);
}

TEST(NonAsciiNamesTest, WalksATreeTooDeepForRecursion)
{
    auto root = Folder("root", nullptr);
    FolderNode* folder = root.get();
    for (int depth = 0; depth < 100000; ++depth) {
        // The temporary pointer dies here, but the parent's list keeps the new folder alive.
        folder = Folder("d", folder).get();
    }
    folder->KeepFile("\xCE\xB1", FileRecord{});  // α
    // Each name ends in a NUL, appended as a char because a string built from a literal stops at
    // the first NUL.
    EXPECT_EQ(NonAsciiNames(*root), std::string("\xCE\xB1") + '\0');
}

} // namespace
