#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "views/window_settings.h"

namespace {

std::string Contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WindowSettingsTest, TheSizeChoiceSurvivesARestartAndUnknownKeysAreKept)
{
    TempTree tree;
    const std::filesystem::path file = tree.Root() / "config" / "quillox" / "settings.ini";
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "# by hand\nzoom=1.5\nsize=apparent\r\nbroken line\n=nokey\n";
    }
    WindowSettings settings = WindowSettings::Read(file.string());
    EXPECT_EQ(KeptSizeBasis(settings), SizeBasis::Apparent);
    KeepSizeBasis(settings, SizeBasis::OnDisk);
    ASSERT_EQ(settings.Write(file.string()), "");

    const WindowSettings again = WindowSettings::Read(file.string());
    EXPECT_EQ(KeptSizeBasis(again), SizeBasis::OnDisk);
    EXPECT_EQ(again.Get("zoom"), "1.5");
    EXPECT_EQ(Contents(file), "zoom=1.5\nsize=on-disk\n");
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST(WindowSettingsTest, AMissingOrStrangeValueLeavesTheDefault)
{
    TempTree tree;
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read((tree.Root() / "none.ini").string())), std::nullopt);
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read("")), std::nullopt);
    const std::filesystem::path file = tree.Root() / "settings.ini";
    std::ofstream(file) << "size=huge\n";
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read(file.string())), std::nullopt);
}

TEST(WindowSettingsTest, AFailedWriteSaysWhyAndLeavesTheOldFile)
{
    TempTree tree;
    WindowSettings settings;
    KeepSizeBasis(settings, SizeBasis::OnDisk);
    // Its folder would have to be made where a file stands.
    tree.File("blocker", 1);
    EXPECT_NE(settings.Write((tree.Root() / "blocker" / "settings.ini").string()), "");
    EXPECT_NE(settings.Write(""), "");

    // The settings file itself is a folder: the rename fails, and nothing
    // is left beside it.
    const std::filesystem::path occupied = tree.Dir("occupied.ini");
    tree.File("occupied.ini/inside", 1);
    EXPECT_NE(settings.Write(occupied.string()), "");
    EXPECT_TRUE(std::filesystem::is_directory(occupied));
    EXPECT_FALSE(std::filesystem::exists(occupied.string() + ".new"));
}

TEST(WindowSettingsTest, AValueCannotAddALineOfItsOwn)
{
    TempTree tree;
    const std::filesystem::path file = tree.Root() / "settings.ini";
    WindowSettings settings;
    settings.Set("name", "a\nsize=apparent");
    KeepSizeBasis(settings, SizeBasis::OnDisk);
    ASSERT_EQ(settings.Write(file.string()), "");
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read(file.string())), SizeBasis::OnDisk);
    EXPECT_EQ(Contents(file), "size=on-disk\n");
}

} // namespace
