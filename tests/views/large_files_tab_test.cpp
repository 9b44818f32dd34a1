/*
 * Checks the large files list on two levels. The first tests call its functions directly, for
 * shortening, sorting, gathering and wording, with plain values and no window. The fixture's tests
 * put a sample into the session, draw the whole main window headlessly and read back the text,
 * positions and colours that were drawn. They work in a fixed order: publish, draw, find a text,
 * click at its centre, draw again, then check. A found position belongs to the frame it was read
 * from, so it is used before the layout changes.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "app/main_window.h"
#include "tests/views/view_fixture.h"
#include "views/folder_table.h"
#include "views/folders_tab.h"
#include "views/large_file_list.h"
#include "views/large_files_tab.h"
#include "views/overview_tab.h"
#include "views/desktop_words.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// A path too long for its column at 1200 pixels, and a shorter one.
const std::string kPathLong = "/data/" + std::string(150, 'b') + "/xy.iso";
// 6 + 58 + 6 = 70 bytes, which the path column still shows whole, against 163 bytes for the long
// one.
const std::string kPath70 = "/data/" + std::string(58, 'a') + "/x.iso";


// Stands in for a font's text measure: each byte is one unit wide. Widths in the tests below are
// therefore byte counts, and the expected cuts can be worked out by hand.
float Bytes(std::string_view text)
{
    return static_cast<float>(text.size());
}

// The third case has 40 bytes for a width of 23: the dots take 3, and the other 20 are split into
// 8 from the start and 12 from the end, enough for all of "/beach.mkv". A width equal to the text,
// 15 for 15, cuts nothing, and a width of 3 leaves room for the dots alone.
TEST(LargeFilesPureTest, APathTooWideKeepsItsStartAndItsFileName)
{
    struct Case {
        std::string text;
        float width;
        std::string shown;
    };
    const Case cases[] = {
        {"/data/movie.mkv", 15.0f, "/data/movie.mkv"},
        {"/data/movie.mkv", 100.0f, "/data/movie.mkv"},
        {"/home/ann/Videos/holidays/2026/beach.mkv", 23.0f, "/home/an...26/beach.mkv"},
        {"/home/ann/Videos/holidays/2026/beach.mkv", 3.0f, "..."},
    };
    for (const Case& c : cases) {
        const std::string shown = ElideMiddle(c.text, c.width, Bytes);
        EXPECT_EQ(shown, c.shown) << c.text << " in " << c.width;
        // Checked apart from the expected text, so that a case added with too long an expectation
        // fails here.
        EXPECT_LE(Bytes(shown), c.width);
    }
}

TEST(LargeFilesPureTest, ElidingNeverCutsACharacter)
{
    // Two-byte and four-byte characters on both sides of every cut.
    const std::string text = "/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5/\xD0\xB6\xD0\xB6\xD0\xB6.ogg";
    // The text is 26 bytes long, so the widths run from 3, just the dots, to 25, one byte short of
    // fitting. Each of them must cut, which is why missing dots end the test.
    for (float width = 3.0f; width < Bytes(text); width += 1.0f) {
        const std::string shown = ElideMiddle(text, width, Bytes);
        EXPECT_LE(Bytes(shown), width);
        const std::size_t dots = shown.find("...");
        ASSERT_NE(dots, std::string::npos) << width;
        for (const std::size_t at : {dots, dots + 3}) {
            // At the smallest width nothing follows the dots, and dots + 3 is then the end of the
            // string.
            if (at < shown.size()) {
                // In UTF-8 a byte of the form 10xxxxxx continues a character, so the part after
                // the dots may not begin with one.
                EXPECT_NE(static_cast<unsigned char>(shown[at]) & 0xC0, 0x80) << "a character cut at width " << width;
            }
        }
    }
}

// The tie is between /a and /b, both 100 bytes and both Media. Their order by path stays ascending
// even when the column itself is sorted descending.
TEST(LargeFilesPureTest, SortingBreaksTiesByPath)
{
    // The fields are path, length, category, space on disk and modification time. /b stands before
    // /a, so a sort that merely kept tied entries in place would fail the first case.
    std::vector<LargeFileEntry> files = {
        {"/b", 100, FileCategory::Media, 10, 300},
        {"/a", 100, FileCategory::Media, 20, 100},
        {"/c", 200, FileCategory::Document, 5, 200},
    };
    // Captures the list by reference and so reads the order left by the latest sort.
    const auto order = [&] {
        std::string paths;
        for (const LargeFileEntry& file : files) {
            paths += file.path;
        }
        return paths;
    };
    struct Case {
        LargeFileColumn column;
        bool ascending;
        const char* order;
    };
    // Ascending by category puts Media before Document, so the column does not follow the alphabet
    // of the names shown.
    const Case cases[] = {
        {LargeFileColumn::Size, false, "/c/a/b"},     {LargeFileColumn::Size, true, "/a/b/c"},
        {LargeFileColumn::DiskSize, false, "/a/b/c"}, {LargeFileColumn::Path, true, "/a/b/c"},
        {LargeFileColumn::Path, false, "/c/b/a"},     {LargeFileColumn::Category, true, "/a/b/c"},
        {LargeFileColumn::Modified, false, "/b/c/a"},
    };
    // One list is sorted again and again in place; each case starts from the order the case before
    // it left, and the result may not depend on that.
    for (const Case& c : cases) {
        SortLargeFiles(files, c.column, c.ascending);
        EXPECT_EQ(order(), c.order) << static_cast<int>(c.column) << " " << c.ascending;
    }
}

// Every file over 50 MiB is counted and the largest hundred listed; which
// files qualify follows the size shown: a sparse image is large by its
// length only.
TEST(LargeFilesPureTest, GatheredFromEveryFolderCountingAllListingTheLargest)
{
    ScanResults results;
    results.root = BuildFolderTree({"/data", 0, {{"a"}, {"b"}}});
    FolderNode& a = *ChildNamed(*results.root, "a");
    FolderNode& b = *ChildNamed(*results.root, "b");
    for (int i = 0; i < 200; ++i) {
        FileRecord file;
        // The sizes run from 51 MiB for f0 to 250 MiB for f199, each different, so the expected
        // order has no ties. Even numbers go to a and odd ones to b, which makes the largest files
        // alternate between the folders.
        file.size = (51 + static_cast<std::uint64_t>(i)) * kMiB;
        file.diskSize = file.size;
        (i % 2 == 0 ? a : b).KeepFile("f" + std::to_string(i) + ".bin", file);
    }
    // No space on disk is set for this record, so it qualifies by its length of 2 GiB and drops
    // out when the list goes by disk.
    FileRecord sparse;
    sparse.size = 2ull << 30;
    sparse.flags = file_flags::kSparse;
    results.root->KeepFile("disk.img", sparse);
    FileRecord small;
    small.size = 50 * kMiB;  // not over the threshold
    small.diskSize = small.size;
    results.root->KeepFile("small.bin", small);

    const LargeFileList bySize = GatherLargeFiles(results, SizeBasis::Apparent);
    // The 200 numbered files and disk.img. small.bin is exactly 50 MiB, and the limit itself does
    // not count as over it.
    EXPECT_EQ(bySize.found, 201u);
    ASSERT_EQ(bySize.files.size(), 100u);
    EXPECT_EQ(bySize.files[0].path, "/data/disk.img");
    EXPECT_EQ(bySize.files[0].flags, file_flags::kSparse);
    EXPECT_EQ(bySize.files[1].path, "/data/b/f199.bin");
    // The last of the hundred: disk.img takes place 0, f199 with 250 MiB place 1, and each further
    // place is 1 MiB smaller, so place 99 holds 250 - 98 = 152 MiB.
    EXPECT_EQ(bySize.files[99].size, (51 + 101) * kMiB);

    const LargeFileList onDisk = GatherLargeFiles(results, SizeBasis::OnDisk);
    EXPECT_EQ(onDisk.found, 200u);
    EXPECT_EQ(onDisk.files[0].path, "/data/b/f199.bin");
}

// A tree that keeps no files gives the scan's own list.
TEST(LargeFilesPureTest, ATreeWithoutFilesGivesTheScansList)
{
    ScanResults results;
    results.root = BuildFolderTree({"/data", 300 * kMiB});
    // The scan's list goes through the same size choice as files in a tree: hole.img is 100 MiB
    // long but takes 4096 bytes, so it is listed by length and not by disk.
    results.largeFiles = {{"/data/x.iso", 200 * kMiB, FileCategory::Application, 200 * kMiB},
                          {"/data/hole.img", 100 * kMiB, FileCategory::Other, 4096}};
    EXPECT_EQ(GatherLargeFiles(results, SizeBasis::Apparent).found, 2u);
    const LargeFileList onDisk = GatherLargeFiles(results, SizeBasis::OnDisk);
    ASSERT_EQ(onDisk.files.size(), 1u);
    EXPECT_EQ(onDisk.files[0].path, "/data/x.iso");
}

// Marks without a text of their own, such as a link, add nothing, not even a comma. Several marks
// come in a fixed order, whichever way the flags were combined. Times of zero or below give an
// empty text.
TEST(LargeFilesPureTest, MarksAndTimes)
{
    EXPECT_EQ(FileFlagsText(0), "");
    EXPECT_EQ(FileFlagsText(file_flags::kSeveralNames | file_flags::kLink), "");
    EXPECT_EQ(FileFlagsText(file_flags::kSparse), "sparse");
    EXPECT_EQ(FileFlagsText(file_flags::kOnlineOnly | file_flags::kCompressed), "compressed, online only");
    EXPECT_EQ(FormatModified(0), "");
    EXPECT_EQ(FormatModified(-5), "");
    // The day and hour depend on the time zone of the machine, so just the length and the year are
    // checked; mid-December stays in 2026 in any zone.
    const std::string shown = FormatModified(1797000000);  // in December 2026
    ASSERT_EQ(shown.size(), 16u) << shown;
    EXPECT_TRUE(shown.starts_with("2026-")) << shown;
}

// A value outside the named categories must still give a name, since the table draws whatever
// number an entry carries; the sample below has such an entry too.
TEST(LargeFilesPureTest, CategoryNamesWithUnknownValuesAsOther)
{
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Application), "Application");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Media), "Media");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Document), "Document");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Junk), "Junk");
    EXPECT_STREQ(LargeFileCategoryName(FileCategory::Other), "Other");
    EXPECT_STREQ(LargeFileCategoryName(static_cast<FileCategory>(-1)), "Other");
}

// Each test gets a fresh window, state and recording file manager, with the large files tab in
// front.
class LargeFilesTabTest : public testing::Test {
protected:
    // Lengths, whatever this system's default: the sample's sizes are lengths.
    LargeFilesTabTest()
    {
        // Tabs are chosen by index: 2 is this list, and 1 is the folder tree that "Show in tree"
        // switches to.
        app.activeTab = 2;
        app.sizeBasis = SizeBasis::Apparent;
    }

    // Two frames: legacy columns clip to the widths they had when the frame
    // began, so widths set in a table's very first frame show from the next.
    void Draw()
    {
        for (int frame = 0; frame < 2; ++frame) {
            ui.Frame([&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
        }
    }
    // The click runs frames of its own and needs the drawing call for them. Tests call Draw()
    // again before they look for text that the click should have changed.
    void DoubleClickAt(ImVec2 point)
    {
        ui.DoubleClick(point, [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
    }
    void ClickAt(ImVec2 point) { ui.Click(point, [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); }); }
    // Fills the scan's own list and then publishes a tree that keeps no files, so the tab falls
    // back to that list. A file kept in the tree would make the list come from the tree instead.
    void PublishSample()
    {
        app.session.Results()->largeFiles = {
            {"/data/movie.mkv", 3ull << 30, FileCategory::Media, 3ull << 30},
            {kPathLong, 100 * kMiB, FileCategory::Application, 100 * kMiB},
            {kPath70, 60 * kMiB, FileCategory::Document, 60 * kMiB},
            {"/data/odd.bin", 55 * kMiB, static_cast<FileCategory>(7), 4096, 0, file_flags::kSparse},
        };
        // The folder's size is the sum of the four files: 3 GiB and 100 + 60 + 55 = 215 MiB.
        PublishTree(app, BuildFolderTree({"/data", (3ull << 30) + 215 * kMiB}));
    }
    bool HasHint() const { return ui.HasText("Run a scan first (files 50 MB+ will be listed here)."); }

    HeadlessUi ui;
    AppState app;
    ToolTabs tools;
    // The tests never hand it to the window; requests made by the drawn rows still arrive in its
    // calls. Setting failure makes the next request fail with that text.
    RecordingFileManager fileManager;
};

// A finished scan without large files brings back the same hint, with neither heading nor empty
// table.
TEST_F(LargeFilesTabTest, HintOnlyBeforeAScanAndAfterOneThatFoundNothing)
{
    Draw();
    const auto hint = ui.FindText("Run a scan first (files 50 MB+ will be listed here).");
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->color, Packed(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
    EXPECT_FALSE(ui.HasText("LARGE FILES"));
    EXPECT_FALSE(ui.HasText("FILE PATH"));

    PublishTree(app, BuildFolderTree({"/data", 4096}));
    Draw();
    EXPECT_TRUE(HasHint());
    EXPECT_FALSE(ui.HasText("FILE PATH"));
}

// The sample is published first, so results are there to be shown; the scanning state alone must
// hide them and bring the count to 0.
TEST_F(LargeFilesTabTest, WhileScanningTheTitledTableHasNoRows)
{
    PublishSample();
    app.session.SimulateScanning(true);
    Draw();
    EXPECT_FALSE(HasHint());
    const auto heading = ui.FindText("LARGE FILES (0 found, 50 MB+)");
    ASSERT_TRUE(heading.has_value());
    EXPECT_EQ(heading->color, Packed(ImVec4(0.7f, 0.7f, 0.7f, 1.0f)));
    for (const char* title : {"FILE PATH", "SIZE", "ON DISK", "CATEGORY", "MODIFIED"}) {
        EXPECT_TRUE(ui.HasText(title)) << title;
    }
    EXPECT_FALSE(ui.HasText("movie.mkv"));
    EXPECT_FALSE(ui.HasText("3.00 GB"));
    app.session.SimulateScanning(false);
}

// The sample's list is already in descending order, and the rows are matched by height: texts of
// one row share the same top.
TEST_F(LargeFilesTabTest, RowsLargestFirstWithSizesAndCategoryColours)
{
    PublishSample();
    Draw();
    EXPECT_TRUE(ui.HasText("LARGE FILES (4 found, 50 MB+)"));
    const auto path = ui.FindText("/data/movie.mkv");
    const auto size = ui.FindText("3.00 GB");
    const auto category = ui.FindText("Media");
    ASSERT_TRUE(path && size && category);
    EXPECT_EQ(path->color, Packed(ImVec4(0.85f, 0.85f, 0.85f, 1.0f)));
    EXPECT_EQ(size->color, Packed(ImVec4(0.6f, 0.9f, 0.6f, 1.0f)));
    EXPECT_EQ(category->color, Packed(CategoryColor(FileCategory::Media)));
    EXPECT_EQ(size->min.y, path->min.y);
    EXPECT_EQ(category->min.y, path->min.y);
    EXPECT_LT(path->min.x, size->min.x);
    EXPECT_LT(size->min.x, category->min.x);

    // The long path is cut in its middle to its column: its start and its
    // file name both show, and it ends before the next column.
    EXPECT_FALSE(ui.HasText(kPathLong));
    const auto start = ui.FindText("/data/bbbb");
    // The cut falls inside the run of b's, so this text marks the shortened row whatever the exact
    // number of letters on each side.
    const auto dots = ui.FindText("b...b");
    const auto end = ui.FindText("b/xy.iso");
    ASSERT_TRUE(start && dots && end);
    EXPECT_EQ(start->min.y, dots->min.y);
    EXPECT_EQ(end->min.y, dots->min.y);
    EXPECT_LT(end->max.x, size->min.x);
    const auto whole = ui.FindText(kPath70);
    const auto odd = ui.FindText("/data/odd.bin");
    ASSERT_TRUE(whole && odd);
    EXPECT_LT(path->min.y, dots->min.y);
    EXPECT_LT(dots->min.y, whole->min.y);
    EXPECT_LT(whole->min.y, odd->min.y);
    for (const char* text : {"100.0 MB", "60.0 MB", "55.0 MB", "Application", "Document", "sparse"}) {
        EXPECT_TRUE(ui.HasText(text)) << text;
    }
    // Searched from the category column rightwards, so the same word elsewhere in the window
    // cannot be taken for it. The entry's category is 7, which is drawn with the name and colour
    // of Other.
    const auto other = FindTextBetween(ui, "Other", category->min.x - 1.0f, 1200.0f);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->min.y, odd->min.y);
    EXPECT_EQ(other->color, Packed(CategoryColor(FileCategory::Other)));
}

// "On disk" puts the space each file takes first and lists by it: the
// sparse file that takes 4 KB leaves the list.
TEST_F(LargeFilesTabTest, OnDiskListsBySpaceTaken)
{
    PublishSample();
    app.sizeBasis = SizeBasis::OnDisk;
    Draw();
    const auto onDisk = ui.FindText("ON DISK");
    // The search begins at the right edge of "ON DISK", so it finds the header just when it stands
    // after that one. The 0 keeps the line valid if "ON DISK" is absent; the assertion below then
    // reports it.
    const auto size = FindTextBetween(ui, "SIZE", onDisk ? onDisk->max.x : 0.0f, 1200.0f);
    ASSERT_TRUE(onDisk && size);
    EXPECT_LT(onDisk->min.x, size->min.x);
    EXPECT_TRUE(ui.HasText("LARGE FILES (3 found, 50 MB+)"));
    EXPECT_FALSE(ui.HasText("/data/odd.bin"));
}

// By size the movie stands above the path of a's; by path "/data/a" comes before "/data/m" and
// "/data/o". The first click on this header thus sorts ascending.
TEST_F(LargeFilesTabTest, ClickingThePathHeaderSortsByPath)
{
    PublishSample();
    Draw();
    const auto header = ui.FindText("FILE PATH");
    ASSERT_TRUE(header.has_value());
    ClickAt(header->Center());
    Draw();
    const auto odd = ui.FindText("/data/odd.bin");
    const auto movie = ui.FindText("/data/movie.mkv");
    const auto whole = ui.FindText(kPath70);
    ASSERT_TRUE(odd && movie && whole);
    EXPECT_LT(whole->min.y, movie->min.y);
    EXPECT_LT(movie->min.y, odd->min.y);
}

TEST_F(LargeFilesTabTest, TooltipCarriesTheFullPath)
{
    PublishSample();
    Draw();
    const auto cut = ui.FindText("b...b");
    ASSERT_TRUE(cut.has_value());
    ui.MoveMouse(cut->Center());
    Draw();
    Draw();
    EXPECT_TRUE(ui.HasText(Words().revealHint));
    // The cell itself draws the cut path, so the full one can come just from the tooltip.
    EXPECT_TRUE(ui.HasText(kPathLong));
}

// The size and category clicked here belong to the same row as the path, so the row alone does not
// decide: the path cell does.
TEST_F(LargeFilesTabTest, DoubleClickOnThePathRevealsTheFullPathAndNothingElseDoes)
{
    PublishSample();
    Draw();
    const auto cut = ui.FindText("b...b");
    const auto size = ui.FindText("100.0 MB");
    const auto category = ui.FindText("Application");
    ASSERT_TRUE(cut && size && category);
    const ImVec2 onPath = cut->Center();

    ClickAt(onPath);
    DoubleClickAt(size->Center());
    DoubleClickAt(category->Center());
    EXPECT_TRUE(fileManager.calls.empty());

    DoubleClickAt(onPath);
    ASSERT_EQ(fileManager.calls.size(), 1u);
    // The request carries the entry's real path, not the shortened text that was clicked.
    EXPECT_EQ(fileManager.calls[0], (RecordingFileManager::Call{FileManagerRequest::RevealFile, kPathLong}));
}

// A file manager that cannot be opened says so by the row that asked, and
// the window goes back to the list once the user has read it.
TEST_F(LargeFilesTabTest, AFileManagerThatCannotOpenSaysWhy)
{
    PublishSample();
    Draw();
    const auto cut = ui.FindText("b...b");
    ASSERT_TRUE(cut.has_value());
    // Set before the double click, because the request is answered when it is made. It is still
    // recorded as a call.
    fileManager.failure = "xdg-open not found; No application is registered as handling this file";
    DoubleClickAt(cut->Center());
    ASSERT_EQ(fileManager.calls.size(), 1u);
    Draw();
    const auto shown = ui.FindText("Could not show");
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(ui.HasText("No application is registered"));
    // Near the pointer that asked, not somewhere across the window.
    EXPECT_LT(std::abs(shown->min.y - cut->Center().y), 200.0f);

    const auto ok = ui.FindText("OK");
    ASSERT_TRUE(ok.has_value());
    ClickAt(ok->Center());
    Draw();
    EXPECT_FALSE(ui.HasText("Could not show"));
    // Shown once: later frames do not bring it back.
    Draw();
    EXPECT_FALSE(ui.HasText("Could not show"));
}

// The recorded call proves that the request was made, so the missing message means success and not
// a click that went astray.
TEST_F(LargeFilesTabTest, AFileManagerThatOpensShowsNothing)
{
    PublishSample();
    Draw();
    const auto cut = ui.FindText("b...b");
    ASSERT_TRUE(cut.has_value());
    DoubleClickAt(cut->Center());
    ASSERT_EQ(fileManager.calls.size(), 1u);
    Draw();
    EXPECT_FALSE(ui.HasText("Could not show"));
}

TEST_F(LargeFilesTabTest, TheRowMenuCopiesThePath)
{
    PublishSample();
    Draw();
    const auto movie = ui.FindText("/data/movie.mkv");
    ASSERT_TRUE(movie.has_value());
    ui.RightClick(movie->Center(), [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
    Draw();
    const auto copy = ui.FindText("Copy path");
    ASSERT_TRUE(copy.has_value()) << ui.AllText();
    EXPECT_TRUE(ui.HasText(TrashActionLabel()));
    ClickAt(copy->Center());
    // The copy happens within the click's own frames, so the clipboard can be read without another
    // Draw().
    EXPECT_STREQ(ImGui::GetClipboardText(), "/data/movie.mkv");
}

// "Show in tree" opens the Folders tab down to the file, selected.
TEST_F(LargeFilesTabTest, ShowInTreeSelectsTheFileInTheFolders)
{
    // This tree keeps its file, so the list is gathered from the tree and the path is put together
    // from the folder names. The scan's own list is not needed.
    auto root = BuildFolderTree({"/data", 0, {{"films"}}});
    FileRecord film;
    film.size = 3ull << 30;
    film.diskSize = film.size;
    ChildNamed(*root, "films")->KeepFile("movie.mkv", film);
    PublishTree(app, root);
    Draw();
    const auto movie = ui.FindText("/data/films/movie.mkv");
    ASSERT_TRUE(movie.has_value()) << ui.AllText();
    ui.RightClick(movie->Center(), [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
    Draw();
    const auto show = ui.FindText("Show in tree");
    ASSERT_TRUE(show.has_value());
    ClickAt(show->Center());
    EXPECT_EQ(app.activeTab, 1);
    // Compared by address: the selection must point to the very node of the published tree, which
    // root still gives access to.
    EXPECT_EQ(CurrentView(app).selectedFolder, ChildNamed(*root, "films"));
    // The selected file is an index into the folder's files, and movie.mkv is the first and sole
    // one there.
    EXPECT_EQ(SelectedFile(CurrentView(app)), 0u);
}

} // namespace
