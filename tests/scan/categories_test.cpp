/*
 * Pins down which category a file extension falls into and how names are lowered beforehand.
 * ClassifyExtension expects text already passed through LowerAscii, dot included, and matches it
 * whole. The parameterised cases use the table of the desktop the test runs on, so they hold only
 * entries that are alike on both; the differences are checked by naming the desktop.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "scan/categories.h"

namespace {

// One row of the table below. With lowerFirst the extension goes through LowerAscii before it is
// classified; without it the text is passed as it stands.
struct ClassifyCase {
    std::string extension;
    bool lowerFirst;
    FileCategory expected;
};

// GoogleTest finds this function by its name and argument type and uses it to show the parameter,
// instead of dumping the bytes of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* out)
{
    *out << '"' << c.extension << '"' << (c.lowerFirst ? " lowered" : "");
}

class ClassifyExtensionTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyExtensionTest, MatchesWholeLoweredExtension)
{
    const ClassifyCase& c = GetParam();
    const std::string input = c.lowerFirst ? LowerAscii(c.extension) : c.extension;
    EXPECT_EQ(ClassifyExtension(input), c.expected) << '"' << c.extension << '"';
}

// The .JPG pair shows that classifying does not fold case itself: lowered it is Media, as it
// stands it is Other. The later rows are near misses, such as .ppt beside .pptx, .cach beside
// .cache and jpg without its dot. The last two hold non-ASCII bytes and must match nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyExtensionTest,
    testing::Values(ClassifyCase{".JPG", true, FileCategory::Media}, ClassifyCase{".JPG", false, FileCategory::Other},
                    ClassifyCase{".exe", false, FileCategory::Application},
                    ClassifyCase{".bat", false, FileCategory::Application},
                    ClassifyCase{".jpeg", false, FileCategory::Media}, ClassifyCase{".webp", false, FileCategory::Media},
                    ClassifyCase{".flac", false, FileCategory::Media}, ClassifyCase{".aac", false, FileCategory::Media},
                    ClassifyCase{".docx", false, FileCategory::Document},
                    ClassifyCase{".xlsx", false, FileCategory::Document},
                    ClassifyCase{".pptx", false, FileCategory::Document},
                    ClassifyCase{".odt", false, FileCategory::Document},
                    ClassifyCase{".cache", false, FileCategory::Junk}, ClassifyCase{".temp", false, FileCategory::Junk},
                    ClassifyCase{".etl", false, FileCategory::Junk}, ClassifyCase{"", false, FileCategory::Other},
                    ClassifyCase{".", false, FileCategory::Other}, ClassifyCase{"jpg", false, FileCategory::Other},
                    ClassifyCase{".jpegx", false, FileCategory::Other}, ClassifyCase{".cach", false, FileCategory::Other},
                    ClassifyCase{".tem", false, FileCategory::Other}, ClassifyCase{".ppt", false, FileCategory::Other},
                    ClassifyCase{".gz", false, FileCategory::Other},
                    ClassifyCase{".j\xC3\xA9g", true, FileCategory::Other},
                    ClassifyCase{"\xC3\x89.exe", true, FileCategory::Other}));

// Windows keeps its table as it was; Linux adds its libraries, packages,
// free media formats, OpenDocument and e-books on top, never changing a
// shared entry.
TEST(ClassifyExtensionTest, EachDesktopItsOwnTable)
{
    constexpr FileCategory kApp = FileCategory::Application;
    constexpr FileCategory kMedia = FileCategory::Media;
    constexpr FileCategory kDoc = FileCategory::Document;
    constexpr FileCategory kOther = FileCategory::Other;
    // Both columns are checked on every system, so a change to one desktop's table is noticed on
    // the other as well.
    struct Case {
        const char* name;  // as found, before lowering
        FileCategory onWindows;
        FileCategory onLinux;
    };
    const Case cases[] = {
        {".so", kOther, kApp},       {".ko", kOther, kApp},      {".deb", kOther, kApp},
        {".rpm", kOther, kApp},      {".AppImage", kOther, kApp}, {".snap", kOther, kApp},
        {".flatpak", kOther, kApp},  {".ogg", kOther, kMedia},   {".oga", kOther, kMedia},
        {".ogv", kOther, kMedia},    {".OPUS", kOther, kMedia},  {".spx", kOther, kMedia},
        {".webm", kOther, kMedia},   {".mka", kOther, kMedia},   {".m4a", kOther, kMedia},
        {".m4v", kOther, kMedia},    {".ods", kOther, kDoc},     {".odp", kOther, kDoc},
        {".odg", kOther, kDoc},      {".epub", kOther, kDoc},    {".mobi", kOther, kDoc},
        {".djvu", kOther, kDoc},     {".fb2", kOther, kDoc},
        // Shared entries stay what they were on both.
        {".exe", kApp, kApp},        {".dll", kApp, kApp},       {".mkv", kMedia, kMedia},
        {".flac", kMedia, kMedia},   {".odt", kDoc, kDoc},       {".tmp", FileCategory::Junk, FileCategory::Junk},
        // Whole extensions only: near names and a versioned library's last
        // part are not libraries.
        {".s", kOther, kOther},      {".so1", kOther, kOther},   {".sox", kOther, kOther},
        {".6", kOther, kOther},      {"so", kOther, kOther},     {".ogg.part", kOther, kOther},
    };
    for (const Case& c : cases) {
        const std::string extension = LowerAscii(c.name);
        EXPECT_EQ(ClassifyExtension(extension, Desktop::Windows), c.onWindows) << c.name;
        EXPECT_EQ(ClassifyExtension(extension, Desktop::Linux), c.onLinux) << c.name;
        // The call without a desktop must agree with the one for the running system, whichever
        // that is.
        EXPECT_EQ(ClassifyExtension(extension), ClassifyExtension(extension, ThisDesktop())) << c.name;
    }
}

TEST(LowerAsciiTest, LowersOnlyAsciiLetters)
{
    // Letters change, the dot stays.
    EXPECT_EQ(LowerAscii(".TxT"), ".txt");
    // The characters around the letters are the ones an off-by-one range would catch: @ and [ lie
    // just outside A to Z, the backquote and { just outside a to z.
    EXPECT_EQ(LowerAscii("AZ@[`az{"), "az@[`az{");
    // UTF-8 bytes of an upper-case E with acute stay as they are.
    EXPECT_EQ(LowerAscii("\xC3\x89X"), "\xC3\x89x");
    // The length is given because a plain literal would end at the zero byte; the B behind it must
    // still be lowered.
    EXPECT_EQ(LowerAscii(std::string("A\0B", 3)), std::string("a\0b", 3));
}

} // namespace
