/*
 * Sends settings through a file and back: a test sets or writes values, reads the file into a
 * fresh WindowSettings, and asks the Kept functions for typed values. Those give nullopt for text
 * they do not accept, which leaves the default to the caller. Several tests also compare the
 * file's bytes, since keys the program does not know have to live through a rewrite. The last test
 * needs no file and checks window places against a list of monitors.
 */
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
    // Binary mode keeps a carriage return visible to the comparison. A file that cannot be opened
    // reads as an empty string.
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
        // The unnamed stream closes at the end of this statement, so the text is on the disk
        // before Read. It mixes a comment, a CRLF line, a line without '=' and one without a key
        // among two good entries.
        std::ofstream(file) << "# by hand\nzoom=1.5\nsize=apparent\r\nbroken line\n=nokey\n";
    }
    WindowSettings settings = WindowSettings::Read(file.string());
    EXPECT_EQ(KeptSizeBasis(settings), SizeBasis::Apparent);
    KeepSizeBasis(settings, SizeBasis::OnDisk);
    // Write answers with an empty string for success and with the reason otherwise.
    ASSERT_EQ(settings.Write(file.string()), "");

    const WindowSettings again = WindowSettings::Read(file.string());
    EXPECT_EQ(KeptSizeBasis(again), SizeBasis::OnDisk);
    EXPECT_EQ(again.Get("zoom"), "1.5");
    // Keys stay in the order they were read, with size replaced in place. The comment and the two
    // malformed lines are not written back, and the CRLF ending becomes a plain newline.
    EXPECT_EQ(Contents(file), "zoom=1.5\nsize=on-disk\n");
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST(WindowSettingsTest, AMissingOrStrangeValueLeavesTheDefault)
{
    TempTree tree;
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read((tree.Root() / "none.ini").string())), std::nullopt);
    // An empty path reads as settings without entries, whereas Write refuses one.
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read("")), std::nullopt);
    const std::filesystem::path file = tree.Root() / "settings.ini";
    std::ofstream(file) << "size=huge\n";
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read(file.string())), std::nullopt);
}

// The choice of reading ext4 raw survives a restart beside the other keys;
// a value this program does not know leaves the default, the raw read.
TEST(WindowSettingsTest, TheScanMethodChoiceSurvivesARestart)
{
    TempTree tree;
    const std::filesystem::path file = tree.Root() / "settings.ini";
    std::ofstream(file) << "size=apparent\n";
    WindowSettings settings = WindowSettings::Read(file.string());
    EXPECT_EQ(KeptScanMethodChoice(settings), std::nullopt);
    // Fastest comes last because the comparison after the loop expects it. The second pass also
    // shows that keeping a choice again replaces its line and adds no other.
    for (const ScanMethodChoice choice : {ScanMethodChoice::WalkOnly, ScanMethodChoice::Fastest}) {
        KeepScanMethodChoice(settings, choice);
        ASSERT_EQ(settings.Write(file.string()), "");
        EXPECT_EQ(KeptScanMethodChoice(WindowSettings::Read(file.string())), choice);
    }
    EXPECT_EQ(Contents(file), "size=apparent\nscan-method=fastest\n");

    // An empty value, a wrong capital and an unknown word: the value has to match exactly.
    for (const char* strange : {"scan-method=\n", "scan-method=Walk\n", "scan-method=raw\n"}) {
        // Opening the stream truncates the file, so each strange line stands alone.
        std::ofstream(file) << strange;
        EXPECT_EQ(KeptScanMethodChoice(WindowSettings::Read(file.string())), std::nullopt) << strange;
    }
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
    // Written as it is, this value would put a second size line into the file, and the reader
    // might take that one. The expected file has no name key at all: the entry is dropped whole,
    // not cut at the line break.
    settings.Set("name", "a\nsize=apparent");
    KeepSizeBasis(settings, SizeBasis::OnDisk);
    ASSERT_EQ(settings.Write(file.string()), "");
    EXPECT_EQ(KeptSizeBasis(WindowSettings::Read(file.string())), SizeBasis::OnDisk);
    EXPECT_EQ(Contents(file), "size=on-disk\n");
}

} // namespace

namespace {

TEST(WindowSettingsTest, ZoomSizeAndPlaceSurviveARestart)
{
    TempTree tree;
    const std::filesystem::path file = tree.Root() / "settings.ini";
    WindowSettings settings;
    KeepZoom(settings, 1.75f);
    // The negative x is a place on a monitor left of the main one, so the sign has to survive the
    // trip.
    const WindowPlace place{-1920, 40, 1000, 700, true};
    KeepWindowPlace(settings, place);
    ASSERT_EQ(settings.Write(file.string()), "");

    const WindowSettings again = WindowSettings::Read(file.string());
    // Ends the test before the next line would dereference an empty optional.
    ASSERT_TRUE(KeptZoom(again).has_value());
    EXPECT_FLOAT_EQ(*KeptZoom(again), 1.75f);
    EXPECT_EQ(KeptWindowPlace(again), place);
    // Read back unchanged, it would be written back unchanged.
    EXPECT_TRUE(again == settings);
}

TEST(WindowSettingsTest, DamagedNumbersAreNotUsed)
{
    struct Case {
        const char* text;
        bool placeKept;
        bool zoomKept;
    };
    // A place counts only as a whole: all four numbers present, each read to its end, width and
    // height above zero, and within range, which 99999999999 is not. The fifth part of a place is
    // absent from the first case, and the place is still kept. For zoom, "1,5" must not pass as 1,
    // nor "nan" as a number.
    const Case cases[] = {
        {"window-x=10\nwindow-y=20\nwindow-width=900\nwindow-height=700\nzoom=1.5\n", true, true},
        {"window-x=10\nwindow-y=20\nwindow-width=900\n", false, false},               // a number missing
        {"window-x=10px\nwindow-y=20\nwindow-width=900\nwindow-height=700\n", false, false},
        {"window-x=10\nwindow-y=20\nwindow-width=0\nwindow-height=700\n", false, false},
        {"window-x=10\nwindow-y=20\nwindow-width=-900\nwindow-height=700\n", false, false},
        {"window-x=99999999999\nwindow-y=20\nwindow-width=900\nwindow-height=700\n", false, false},
        {"zoom=1,5\n", false, false},
        {"zoom=\n", false, false},
        {"zoom=nan\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempTree tree;
        const std::filesystem::path file = tree.Root() / "settings.ini";
        std::ofstream(file) << c.text;
        const WindowSettings settings = WindowSettings::Read(file.string());
        EXPECT_EQ(KeptWindowPlace(settings).has_value(), c.placeKept);
        EXPECT_EQ(KeptZoom(settings).has_value(), c.zoomKept);
    }
}

TEST(WindowPlaceTest, APlaceOnNoMonitorNowIsNotUsed)
{
    // A laptop's screen with a second monitor to its left.
    const std::vector<MonitorArea> monitors = {{0, 0, 1920, 1080}, {-2560, 0, 2560, 1440}};
    struct Case {
        const char* what;
        WindowPlace place;
        bool used;
    };
    // What counts is how much of the window's top strip a monitor shows. A left edge at 1800
    // leaves 120 pixels on the 1920 wide screen and is enough; 1900 leaves 20 and is not. A window
    // from y -300 to 500 is refused although most of it is visible, because its top is not.
    const Case cases[] = {
        {"on the laptop", {100, 100, 1200, 800}, true},
        {"on the monitor to the left", {-2000, 300, 1200, 800}, true},
        {"across both", {-600, 100, 1200, 800}, true},
        {"mostly off the right edge, its left end still shows", {1800, 100, 1200, 800}, true},
        {"where a monitor to the right used to be", {2000, 100, 1200, 800}, false},
        {"below every monitor", {100, 1500, 1200, 800}, false},
        {"its top strip above the screens, only the rest below", {100, -300, 1200, 800}, false},
        {"a sliver of its top strip on screen", {1900, 100, 1200, 800}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlaceIsOnAMonitor(c.place, monitors), c.used);
    }
    // With no monitors known, no place is usable.
    EXPECT_FALSE(PlaceIsOnAMonitor({0, 0, 1200, 800}, {}));
}

} // namespace
