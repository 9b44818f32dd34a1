// Windows paths in the form taken as written, checked on every system: the
// path handed to the Recycle Bin and to the judgement must name the entry the
// scan listed, never a neighbour the ordinary form would turn it into.

#include <gtest/gtest.h>

#include "platform/windows_path.h"

namespace {

TEST(WindowsPathTest, TheExtendedFormNamesExactlyTheEntryScanned)
{
    const std::pair<const char*, const char*> cases[] = {
        // A trailing dot or blank is part of the name: `report.` is not its
        // neighbour `report`.
        {"C:\\Users\\ann\\report.", "\\\\?\\C:\\Users\\ann\\report."},
        {"C:\\Users\\ann\\report ", "\\\\?\\C:\\Users\\ann\\report "},
        {"C:\\Users\\ann\\report", "\\\\?\\C:\\Users\\ann\\report"},
        {"C:\\dir. \\file", "\\\\?\\C:\\dir. \\file"},
        // The ordinary form's "." and ".." are applied, never above the top.
        {"C:\\a\\..\\b", "\\\\?\\C:\\b"},
        {"C:\\a\\.\\b\\", "\\\\?\\C:\\a\\b"},
        {"C:\\..\\b", "\\\\?\\C:\\b"},
        {"c:/a/b", "\\\\?\\c:\\a\\b"},
        {"C:\\", "\\\\?\\C:\\"},
        // A share.
        {"\\\\server\\share\\dir\\report.", "\\\\?\\UNC\\server\\share\\dir\\report."},
        {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\"},
        // Already extended: taken as it is, dots and all.
        {"\\\\?\\C:\\x\\report.", "\\\\?\\C:\\x\\report."},
        {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\x\\..\\y"},
        {"\\\\?\\UNC\\server\\share\\f ", "\\\\?\\UNC\\server\\share\\f "},
        {"\\\\?\\Volume{0b1c}\\f", "\\\\?\\Volume{0b1c}\\f"},
        // Not a full path: no form at all.
        {"report.", ""},
        {"C:report", ""},
        {"\\report", ""},
        {"\\\\server", ""},
        {"", ""},
    };
    for (const auto& [given, extended] : cases) {
        EXPECT_EQ(ExtendedWindowsPath(given), extended) << given;
    }
}

// The folders held open while the shell moves an item: every one from the
// volume's top down to the item's own.
TEST(WindowsPathTest, TheFoldersAboveAnItemAreEachPrefix)
{
    const auto parts = SplitWindowsPath("\\\\server\\share\\a\\b.\\report.");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->root, "\\\\?\\UNC\\server\\share\\");
    EXPECT_EQ(parts->names, (std::vector<std::string>{"a", "b.", "report."}));
    EXPECT_EQ(parts->Prefix(0), "\\\\?\\UNC\\server\\share\\");
    EXPECT_EQ(parts->Prefix(2), "\\\\?\\UNC\\server\\share\\a\\b.");
}

// The neighbour held while the shell moves an item whose names end in dots
// or blanks: the entry the ordinary form would have named.
TEST(WindowsPathTest, TheNeighbourTheOrdinaryFormWouldName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\report.", "\\\\?\\C:\\a\\report"},
        {"C:\\a\\report . .", "\\\\?\\C:\\a\\report"},
        {"C:\\dir. \\file ", "\\\\?\\C:\\dir\\file"},
        {"\\\\server\\share\\report.", "\\\\?\\UNC\\server\\share\\report"},
        {"C:\\a\\report", "\\\\?\\C:\\a\\report"},  // the same entry: nothing to hold
        {"C:\\a\\.hidden", "\\\\?\\C:\\a\\.hidden"},
    };
    for (const auto& [given, neighbour] : cases) {
        const auto parts = SplitWindowsPath(given);
        ASSERT_TRUE(parts.has_value()) << given;
        EXPECT_EQ(OrdinaryFormNeighbour(*parts), neighbour) << given;
    }
}

// The shell is given the ordinary form only where it reads back as the very
// entry scanned; `report.` beside `report` gets the extended form.
TEST(WindowsPathTest, TheShellIsGivenAFormThatNamesOnlyTheEntryScanned)
{
    const std::string deep = "C:\\" + std::string(300, 'd') + "\\file.txt";
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\a\\report", "C:\\a\\report"},
        {"C:\\a\\report.", "\\\\?\\C:\\a\\report."},
        {"C:\\a\\report ", "\\\\?\\C:\\a\\report "},
        {"C:\\dir.\\file", "\\\\?\\C:\\dir.\\file"},
        {"C:\\a\\..\\b", "C:\\b"},
        {"\\\\server\\share\\x.iso", "\\\\server\\share\\x.iso"},
        {"\\\\?\\C:\\a\\b", "C:\\a\\b"},
        {"C:\\a\\nul.txt", "\\\\?\\C:\\a\\nul.txt"},
        {"C:\\a\\Com3", "\\\\?\\C:\\a\\Com3"},
        {"C:\\a\\console", "C:\\a\\console"},
        {deep, "\\\\?\\" + deep},
    };
    for (const auto& [given, shell] : cases) {
        const auto parts = SplitWindowsPath(given);
        ASSERT_TRUE(parts.has_value()) << given;
        EXPECT_EQ(ShellParsingName(*parts), shell) << given;
    }
}

TEST(WindowsPathTest, WhatLiesInARecycleBin)
{
    const std::pair<const char*, bool> cases[] = {
        {"\\\\?\\C:\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt", true},
        {"\\\\?\\D:\\$RECYCLE.BIN\\S-1-5-21-1\\$RAB12CD", true},
        {"\\\\?\\C:\\$Recycle.Bin", false},  // the bin itself
        {"\\\\?\\C:\\Users\\$Recycle.Bin\\x", false},
        {"\\\\?\\C:\\Users\\ann\\report.", false},
        {"", false},
    };
    for (const auto& [path, inBin] : cases) {
        EXPECT_EQ(IsInRecycleBin(path), inBin) << path;
    }
}

} // namespace
