/*
 * Checks the wording that differs between Windows and Linux: short interface texts, the system
 * drive's scan text and the long explanation of the RAM trim. The texts are asked for by an
 * explicit Desktop value, so both sets are tested on whichever system runs the tests. Short texts
 * and the Windows explanation are compared whole, while the Linux explanation is searched for
 * phrases it must or must not contain.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "views/desktop_words.h"

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// The search is case-sensitive and matches inside longer words, so "Windows" would also be found
// in "WindowsApps".
bool Names(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// Windows keeps every text byte for byte; Linux names its own things and
// nothing of Windows.
TEST(DesktopWordsTest, EachDesktopNamesItsOwnThings)
{
    struct Case {
        // A pointer to member lets one row test the same field in both sets of words.
        const char* DesktopWords::*field;
        const char* onWindows;
        const char* onLinux;
    };
    const Case cases[] = {
        {&DesktopWords::openInFileManager, "Open in Explorer", "Open in File Manager"},
        {&DesktopWords::revealHint, "Double-click to show in Explorer", "Double-click to show in the file manager"},
        {&DesktopWords::lengthTooltip, "Each file's length, as Explorer and du --apparent-size count it",
         "Each file's length, as ls -l and du --apparent-size count it"},
        {&DesktopWords::ramFunFact, "Windows already performs RAM cleanup; we just trigger it to do so",
         "Linux already reclaims memory when it runs short; we just ask it to do so now"},
        // Windows offers no choice of reading ext4 raw, so it has no words for one.
        {&DesktopWords::rawReadChoice, nullptr, "Read ext4 straight from the disk"},
    };
    for (const Case& c : cases) {
        // EXPECT_STREQ takes two null pointers as equal but a null and an empty string as
        // different, so a nullptr in the table demands a null field, not an empty text.
        EXPECT_STREQ(WordsFor(Desktop::Windows).*c.field, c.onWindows);
        EXPECT_STREQ(WordsFor(Desktop::Linux).*c.field, c.onLinux);
        // Words() has to agree with the set for whatever ThisDesktop() answers, and this holds for
        // null fields too.
        EXPECT_STREQ(Words().*c.field, WordsFor(ThisDesktop()).*c.field);
    }
}

TEST(DesktopWordsTest, TheSystemDrivesScanText)
{
    EXPECT_EQ(SystemDriveScanText(Desktop::Windows, "C:\\"), "Scan C:\\ Drive");
    EXPECT_EQ(SystemDriveScanText(Desktop::Linux, "/"), "Scan /");
}

TEST(DesktopWordsTest, WindowsKeepsItsRamExplanationWhateverTheSwap)
{
    const std::string expected =
        "RAM cleaning utilities use the Windows API (EmptyWorkingSet) to force background applications to "
        "surrender their memory, instantly shifting their idle data out of physical RAM and into the Pagefile "
        "(virtual memory on your SSD/HDD).\n\n"
        "While this process causes absolutely no physical or hardware damage to your computer components, it can "
        "introduce temporary system performance drawbacks. Forcing data to move from ultra-fast RAM to a much "
        "slower storage drive can cause micro-stutters, brief application freezes, and increased CPU usage when "
        "those background programs are refocused.\n\n"
        "Therefore, it is best used as a manual \"emergency button\" after closing heavy software, rather than an "
        "automated loop.";
    // An empty optional means the swap size is unknown, which is not the same as a known size of
    // 0. Windows must give the same text for both and for 4 GiB.
    for (const std::optional<std::uint64_t> swap : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
                                                    std::optional<std::uint64_t>(4 * kGiB)}) {
        EXPECT_EQ(RamExplanation(Desktop::Windows, swap), expected);
    }
}

// On Linux the text says what the trim does there, and without swap that
// only pages read from files can go.
TEST(DesktopWordsTest, LinuxRamExplanationFollowsTheSwap)
{
    struct Case {
        std::optional<std::uint64_t> swap;
        const char* says;
        const char* neverSays;
    };
    // One byte of swap must read like 4 GiB, so the text turns on zero or not zero, never on the
    // amount. An unknown size gets a conditional wording that claims neither case.
    const Case cases[] = {
        {4 * kGiB, "the programs' own data is written to swap.", "no swap"},
        {1, "the programs' own data is written to swap.", "no swap"},
        {0, "This machine has no swap, so only pages read from files", "written to swap"},
        {std::nullopt, "written to swap, where the machine has any.", "no swap"},
    };
    for (const Case& c : cases) {
        const std::string text = RamExplanation(Desktop::Linux, c.swap);
        // The trace prints the whole explanation with a failure, since the checks below report
        // only true or false.
        SCOPED_TRACE(text);
        EXPECT_TRUE(Names(text, "(process_madvise with MADV_PAGEOUT)"));
        EXPECT_TRUE(Names(text, c.says));
        EXPECT_FALSE(Names(text, c.neverSays));
        EXPECT_TRUE(Names(text, "\"emergency button\""));
        for (const char* windowsWord : {"Windows", "EmptyWorkingSet", "Pagefile"}) {
            EXPECT_FALSE(Names(text, windowsWord)) << windowsWord;
        }
    }
}

} // namespace
