#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "platform/system_drive.h"
#include "scan/results_refresh.h"
#include "views/app_state.h"
#include "tests/support/gate.h"
#include "tests/support/temp_tree.h"
#include "tests/views/view_fixture.h"
#include "views/desktop_words.h"
#include "views/folder_map.h"
#include "views/overview_tab.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr std::uint64_t kGiB = 1ull << 30;

// The scan button's text for the system drive on this desktop; the words
// themselves are checked per desktop on their own.
std::string SystemScanText()
{
    return ScanButtonText(SystemDrivePath(), true);
}

TEST(OverviewPureTest, StatusTextIsShortenedBeyondFortyFiveBytes)
{
    const std::string exactly45(45, 'x');
    EXPECT_EQ(ShortenStatusText(exactly45), exactly45);
    const std::string long46 = "Abbb0123456789012345678901234567890123456789AZ";
    ASSERT_EQ(long46.size(), 46u);
    EXPECT_EQ(ShortenStatusText(long46), std::string("...") + long46.substr(4));
    EXPECT_EQ(ShortenStatusText(long46).size(), 45u);
    EXPECT_EQ(ShortenStatusText(""), "");
}

// A path cut to its end never starts inside a character: the bytes of one
// cut in two would be drawn as a stray mark.
TEST(OverviewPureTest, AShortenedStatusStartsOnAWholeCharacter)
{
    // "é" is two bytes; the cut at 42 bytes from the end falls between them.
    const std::string status = std::string(10, 'x') + "\xC3\xA9" + std::string(41, 'y');
    EXPECT_EQ(ShortenStatusText(status), "..." + std::string(41, 'y'));
    const std::string whole = std::string(10, 'x') + "\xC3\xA9" + std::string(40, 'y');
    EXPECT_EQ(ShortenStatusText(whole), "...\xC3\xA9" + std::string(40, 'y'));
}

TEST(OverviewPureTest, ProgressFiguresWithThousandsSetApart)
{
    struct Count {
        std::uint64_t value;
        const char* grouped;
    };
    for (const Count& c : {Count{0, "0"}, Count{999, "999"}, Count{1000, "1,000"}, Count{12345, "12,345"},
                           Count{999999, "999,999"}, Count{1234567, "1,234,567"},
                           Count{18446744073709551615ull, "18,446,744,073,709,551,615"}}) {
        EXPECT_EQ(GroupThousands(c.value), c.grouped);
    }
    EXPECT_EQ(ScanCountText(0, 0), "Scanned: 0 files, 0 B");
    EXPECT_EQ(ScanCountText(1, 100), "Scanned: 1 file, 100 B");
    EXPECT_EQ(ScanCountText(1234567, 3 * kGiB / 2), "Scanned: 1,234,567 files, 1.50 GB");

    using std::chrono::milliseconds;
    struct Rate {
        std::uint64_t files;
        steady_clock::duration elapsed;
        const char* text;
    };
    const Rate rates[] = {
        // Within the first second a rate would mean little.
        {0, milliseconds(0), "0:00 elapsed"},
        {500, milliseconds(999), "0:00 elapsed"},
        {500, milliseconds(1000), "500 files/s, 0:01 elapsed"},
        {123456, seconds(10), "12,345 files/s, 0:10 elapsed"},
        {0, seconds(59), "0 files/s, 0:59 elapsed"},
        {6000, seconds(600), "10 files/s, 10:00 elapsed"},
        {7446000, seconds(3723), "2,000 files/s, 1:02:03 elapsed"},
        {1, seconds(100 * 3600), "0 files/s, 100:00:00 elapsed"},
    };
    for (const Rate& r : rates) {
        EXPECT_EQ(ScanRateText(r.files, r.elapsed), r.text);
    }
}

// What the Overview says about finished results: partial first, then why
// the root could not be read, the way the tree was read and why the raw
// read gave way.
TEST(OverviewPureTest, ScanOutcomeLines)
{
    struct Case {
        const char* what;
        bool stopped;
        std::string rootError;
        std::string method;
        std::vector<std::string> reasons;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no scan yet", false, "", "", {}, {}},
        {"a walk to its end", false, "", "directory walk", {}, {"Scan method: directory walk"}},
        {"stopped", true, "", "raw MFT", {}, {kPartialResultsText, "Scan method: raw MFT"}},
        {"fell back",
         false,
         "",
         "directory walk",
         {"cannot read /dev/sdb1: Permission denied"},
         {"Scan method: directory walk", "MFT not read directly: cannot read /dev/sdb1: Permission denied"}},
        {"nothing could run",
         false,
         "Permission denied",
         "",
         {},
         {"Could not be scanned: Permission denied"}},
    };
    for (const Case& c : cases) {
        ScanResults results;
        results.stopped = c.stopped;
        results.rootError = c.rootError;
        results.scanMethod = c.method;
        results.fallbackReasons = c.reasons;
        EXPECT_EQ(ScanOutcomeLines(results), c.lines) << c.what;
    }
}

TEST(OverviewPureTest, CategoryBarIsAShareOfTheUsedSpaceCappedAtOne)
{
    EXPECT_FLOAT_EQ(CategoryBarFraction(2 * kGiB, 2 * kGiB, 4.0f), 0.5f);
    EXPECT_EQ(CategoryBarFraction(5 * kGiB, 5 * kGiB, 0.0f), 0.0f);
    EXPECT_EQ(CategoryBarFraction(0, 3 * kGiB, 4.0f), 0.0f);
}

TEST(OverviewPureTest, BarsTogetherNeverShowMoreThanIsUsed)
{
    // Sparse images make lengths add up to far more than the disk holds:
    // 1,638 GB of lengths on 19.9 GB used must not fill every bar.
    const std::uint64_t categories[] = {1000 * kGiB, 600 * kGiB, 30 * kGiB, 8 * kGiB};
    std::uint64_t all = 0;
    for (const std::uint64_t bytes : categories) {
        all += bytes;
    }
    float together = 0.0f;
    for (const std::uint64_t bytes : categories) {
        const float fraction = CategoryBarFraction(bytes, all, 19.9f);
        EXPECT_LT(fraction, 1.0f);
        together += fraction;
    }
    EXPECT_LE(together, 1.0001f);
    EXPECT_FLOAT_EQ(CategoryBarFraction(1000 * kGiB, all, 19.9f), 1000.0f / 1638.0f);
}

TEST(OverviewPureTest, UsageBarTurnsRedOnlyAboveEightyPercent)
{
    const ImVec4 blue(0.25f, 0.55f, 0.95f, 1.0f);
    const ImVec4 red(0.90f, 0.30f, 0.20f, 1.0f);
    for (const float percent : {0.0f, 50.0f, 80.0f}) {
        EXPECT_EQ(UsageBarColor(percent).x, blue.x) << percent;
    }
    for (const float percent : {80.1f, 100.0f}) {
        EXPECT_EQ(UsageBarColor(percent).x, red.x) << percent;
    }
}

TEST(OverviewPureTest, CategoryColorsWithUnknownValuesAsOther)
{
    EXPECT_EQ(CategoryColor(FileCategory::Application).z, 0.90f);
    EXPECT_EQ(CategoryColor(FileCategory::Junk).x, 0.90f);
    const ImVec4 other = CategoryColor(FileCategory::Other);
    EXPECT_EQ(other.x, 0.60f);
    EXPECT_EQ(other.z, 0.65f);
    const ImVec4 unknown = CategoryColor(static_cast<FileCategory>(9));
    EXPECT_EQ(unknown.x, other.x);
    EXPECT_EQ(unknown.y, other.y);
    EXPECT_EQ(unknown.z, other.z);
}

class OverviewTabTest : public testing::Test {
protected:
    // Lengths, whatever this system's default: the figures below are lengths.
    OverviewTabTest() { app.sizeBasis = SizeBasis::Apparent; }
    ~OverviewTabTest() override
    {
        app.session.Stop();
        SetOverviewScanRootForTesting("");
    }

    void Draw() { ui.Frame([&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); }); }
    void Click(const char* text)
    {
        const auto hit = ui.FindText(text);
        ASSERT_TRUE(hit.has_value()) << text;
        ui.Click(hit->Center(), [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
    }
    // The drawn line holding `text`, or null.
    const DrawnLine* LineWith(const std::string& text) const
    {
        for (const DrawnLine& line : ui.Lines()) {
            if (line.text.find(text) != std::string::npos) {
                return &line;
            }
        }
        return nullptr;
    }
    static float BlankWidth() { return ImGui::GetFont()->FindGlyph(' ')->AdvanceX; }
    bool WaitForScanEnd()
    {
        const auto deadline = steady_clock::now() + seconds(20);
        while (app.session.IsScanning() && steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return !app.session.IsScanning();
    }

    // Media 2 GiB in 3 files, Junk 5 GiB in 2, Other 10 KiB in 1, on a drive
    // with 4 GiB used; and a tree of the same bytes.
    void PublishSample()
    {
        app.session.Results()->categories[1].fileCount = 3;
        app.session.Results()->categories[1].totalBytes = 2 * kGiB;
        app.session.Results()->categories[3].fileCount = 2;
        app.session.Results()->categories[3].totalBytes = 5 * kGiB;
        app.session.Results()->categories[4].fileCount = 1;
        app.session.Results()->categories[4].totalBytes = 10 * 1024;
        for (auto& entry : app.session.Results()->categories) {
            entry.second.diskBytes = entry.second.totalBytes;
        }
        app.diskTotalGb = 10.0f;
        app.diskUsedGb = 4.0f;
        app.diskFreeGb = 6.0f;
        app.diskUsedPercent = 40.0f;
        auto root = BuildFolderTree({"/", 10 * 1024, {{"Videos", 2 * kGiB, {}, ".mp4"}, {"Temp", 5 * kGiB, {}, ".tmp"}}});
        root->extensions = ExtensionTotals::FromNamed({{".mp4", 2 * kGiB}, {".tmp", 5 * kGiB}, {".txt", 10 * 1024}}, ".tmp");
        PublishTree(app, root);
    }

    HeadlessUi ui;
    AppState app;
    ToolTabs tools;
};

TEST_F(OverviewTabTest, BeforeAnyScanShowsStorageTheButtonAndTheMapHint)
{
    Draw();
    const auto heading = ui.FindText("STORAGE STATUS");
    ASSERT_TRUE(heading.has_value());
    EXPECT_EQ(heading->color, Packed(ImVec4(0.7f, 0.7f, 0.7f, 1.0f)));
    // Unsampled figures: zeros, numbers starting in the twelfth column.
    EXPECT_TRUE(ui.HasText("Total:     0.00 GB"));
    EXPECT_TRUE(ui.HasText("Used:      0.00 GB"));
    EXPECT_TRUE(ui.HasText("Free:      0.00 GB"));
    EXPECT_TRUE(ui.HasText("0.0%"));
    EXPECT_TRUE(ui.HasLine(SystemScanText()));
    EXPECT_FALSE(ui.HasText("CATEGORY BREAKDOWN"));
    EXPECT_FALSE(ui.HasText("Scanning..."));

    // The map sits in the right panel: 38 % of the width, then an 8-pixel gap.
    const auto map = ui.FindText("FOLDER MAP");
    ASSERT_TRUE(map.has_value());
    EXPECT_GT(map->min.x, 0.38f * 1200.0f + 8.0f);
    const auto hint = ui.FindText("Run a scan to see the folder map.");
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->color, Packed(ImVec4(0.5f, 0.5f, 0.5f, 1.0f)));
}

TEST_F(OverviewTabTest, WhileScanningShowsProgressAndNeitherResultsNorTheButton)
{
    // The published fields hold something, but a running scan puts them off
    // limits: neither the breakdown nor the map may show them.
    PublishSample();
    app.session.SimulateScanning(true);
    const std::string status = "/home/someone/a/rather/deep/folder/inside/the/tree/file.txt";
    {
        app.session.Progress().SetStatus(status);
    }
    app.session.Progress().filesScanned = 12345;
    app.session.Progress().bytesScanned = 3 * kGiB / 2;
    Draw();
    const auto scanning = ui.FindText("Scanning...");
    ASSERT_TRUE(scanning.has_value());
    EXPECT_EQ(scanning->color, Packed(ImVec4(1.0f, 0.8f, 0.0f, 1.0f)));
    EXPECT_TRUE(ui.HasText("..." + status.substr(status.size() - 42)));
    EXPECT_FALSE(ui.HasText(status));
    EXPECT_TRUE(ui.HasText("Scanned: 12,345 files, 1.50 GB"));
    EXPECT_TRUE(ui.HasText(" elapsed"));
    EXPECT_TRUE(ui.HasText("Stop"));
    EXPECT_FALSE(ui.HasText("[MFT - fast scan]"));
    EXPECT_FALSE(ui.HasLine(SystemScanText()));
    EXPECT_FALSE(ui.HasText("CATEGORY BREAKDOWN"));
    EXPECT_TRUE(ui.HasText("FOLDER MAP"));
    EXPECT_FALSE(ui.HasText("Run a scan"));
    EXPECT_FALSE(ui.HasText("Videos"));
    EXPECT_FALSE(ui.HasText("Color legend:"));

    app.session.Progress().usedMftScan = true;
    Draw();
    const auto marker = ui.FindText("[MFT - fast scan]");
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->color, Packed(ImVec4(0.2f, 0.8f, 0.5f, 1.0f)));
    app.session.SimulateScanning(false);
}

TEST_F(OverviewTabTest, PublishedScanShowsBreakdownRowsInKeyOrderAndTheMap)
{
    PublishSample();
    Draw();
    Draw();
    EXPECT_TRUE(ui.HasText("Total:     10.00 GB"));
    ASSERT_TRUE(ui.HasText("CATEGORY BREAKDOWN"));
    EXPECT_FALSE(ui.HasText("Applications"));
    EXPECT_FALSE(ui.HasText("Documents"));
    struct Row {
        FileCategory category;
        const char* label;
        const char* figures;
    };
    const Row rows[] = {
        {FileCategory::Media, "Media (.mp4, .jpg, .mp3)", "3 files - 2.00 GB"},
        {FileCategory::Junk, "Junk Files (.tmp, .log)", "2 files - 5.00 GB"},
        {FileCategory::Other, "Other", "1 files - 10 KB"},
    };
    float previousTop = 0.0f;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const DrawnLine* line = LineWith(row.label);
        ASSERT_NE(line, nullptr);
        // A marker in the category's colour, then the label in plain text.
        ASSERT_EQ(line->text[0], '?');
        EXPECT_EQ(line->charColor[0], Packed(CategoryColor(row.category)));
        const std::size_t at = line->text.find(row.label);
        EXPECT_EQ(line->charColor[at], Packed(ImGui::GetStyle().Colors[ImGuiCol_Text]));
        EXPECT_GT(line->top, previousTop);
        const DrawnLine* figures = LineWith(row.figures);
        ASSERT_NE(figures, nullptr);
        EXPECT_GT(figures->top, line->top);
        // Three leading blanks: the figures start three characters in.
        EXPECT_NEAR(figures->charLeft[0] - line->charLeft[0], 3.0f * BlankWidth(), 0.5f);
        previousTop = figures->top;
    }

    // The map of the tree, with the largest folder labelled, and the legend.
    const auto temp = ui.FindText("Temp");
    ASSERT_TRUE(temp.has_value());
    EXPECT_GT(temp->min.x, 0.38f * 1200.0f);
    EXPECT_TRUE(FindTextBetween(ui, "5.00 GB", temp->min.x - 1.0f, temp->min.x + 1.0f).has_value());
    EXPECT_FALSE(ui.HasText("Run a scan"));
    const auto legend = ui.FindText("Color legend:");
    ASSERT_TRUE(legend.has_value());
    const auto tmp = ui.FindText("# .tmp");
    const auto mp4 = ui.FindText("# .mp4");
    const auto txt = ui.FindText("# .txt");
    ASSERT_TRUE(tmp && mp4 && txt);
    EXPECT_EQ(tmp->min.y, legend->min.y);
    EXPECT_LT(legend->max.x, tmp->min.x);
    EXPECT_LT(tmp->max.x, mp4->min.x);
    EXPECT_LT(mp4->max.x, txt->min.x);
    const ImU32 tmpColor = ExtensionColor(".tmp", false);
    EXPECT_EQ(tmp->color, Packed(ImVec4((tmpColor & 0xFF) / 255.0f, ((tmpColor >> 8) & 0xFF) / 255.0f,
                                        ((tmpColor >> 16) & 0xFF) / 255.0f, 1.0f)));
}

// The choice of size changes every category figure; sparse files make the
// lengths far larger than the space they take.
TEST_F(OverviewTabTest, TheSizeChoiceSwitchesTheCategoryFigures)
{
    PublishSample();
    app.session.Results()->categories[3].diskBytes = 4096;
    app.sizeBasis = SizeBasis::Apparent;
    Draw();
    Draw();
    ASSERT_TRUE(ui.HasText("Size"));
    ASSERT_TRUE(ui.HasText("On disk"));
    EXPECT_TRUE(ui.HasText("2 files - 5.00 GB"));
    Click("On disk");
    Draw();
    EXPECT_EQ(app.sizeBasis, SizeBasis::OnDisk);
    EXPECT_TRUE(ui.HasText("2 files - 4 KB")) << ui.AllText();
    EXPECT_TRUE(ui.HasText("3 files - 2.00 GB"));
    const auto size = ui.FindText("Size");
    ASSERT_TRUE(size.has_value());
    Click("Size");
    Draw();
    EXPECT_EQ(app.sizeBasis, SizeBasis::Apparent);
    EXPECT_TRUE(ui.HasText("2 files - 5.00 GB"));
}

TEST_F(OverviewTabTest, HoveringTheMapShowsTheFolderTooltip)
{
    PublishSample();
    Draw();
    const auto temp = ui.FindText("Temp");
    ASSERT_TRUE(temp.has_value());
    ui.MoveMouse(ImVec2(temp->min.x + 20.0f, temp->max.y + 30.0f));
    Draw();  // a tooltip window appears from its second frame on
    Draw();
    EXPECT_TRUE(ui.HasText("/Temp"));
    EXPECT_TRUE(ui.HasText("Size: 5.00 GB"));
    EXPECT_TRUE(ui.HasText("On disk: 5.00 GB"));
    EXPECT_TRUE(ui.HasText("1 files"));
    EXPECT_TRUE(ui.HasText("Dominant: .tmp"));
}

TEST_F(OverviewTabTest, ScanOfNothingShowsNoBreakdownAndSaysTheMapIsEmpty)
{
    PublishTree(app, BuildFolderTree({"/", 0}));
    Draw();
    EXPECT_FALSE(ui.HasText("CATEGORY BREAKDOWN"));
    EXPECT_FALSE(ui.HasText("Run a scan to see the folder map."));
    EXPECT_TRUE(ui.HasText("Nothing to draw: the files here take 0 B."));
}

TEST_F(OverviewTabTest, EntriesTheScanCouldNotReadAreMentionedUnderTheButton)
{
    PublishSample();
    Draw();
    EXPECT_FALSE(ui.HasText("could not be read"));
    app.session.Progress().skippedEntries = 3;
    Draw();
    const auto hint = ui.FindText("3 entries could not be read and are not counted.");
    ASSERT_TRUE(hint.has_value());
    EXPECT_GT(hint->min.y, ui.FindText(SystemScanText())->min.y);
    EXPECT_LT(hint->min.y, ui.FindText("CATEGORY BREAKDOWN")->min.y);
}

// A stopped scan's figures are marked as partial, and every finished scan
// says how the tree was read and why a faster way gave way; a long reason
// wraps inside the panel rather than running past it.
TEST_F(OverviewTabTest, FinishedScanSaysIfItIsPartialHowItWasReadAndWhyItFellBack)
{
    PublishSample();
    app.session.Results()->scanMethod = "directory walk";
    Draw();
    EXPECT_FALSE(ui.HasText(kPartialResultsText));
    EXPECT_TRUE(ui.HasText("Scan method: directory walk"));

    app.session.Results()->stopped = true;
    const std::string reason = "cannot read /dev/disk/by-id/usb-Some_Long_Vendor_Name_0123456789-part1: "
                               "Permission denied";
    app.session.Results()->fallbackReasons = {reason};
    Draw();
    const auto partial = ui.FindText(std::string(kPartialResultsText).substr(0, 16));
    ASSERT_TRUE(partial.has_value()) << ui.AllText();
    EXPECT_EQ(partial->color, Packed(ImVec4(1.0f, 0.8f, 0.0f, 1.0f)));
    const auto method = ui.FindText("Scan method: directory walk");
    const auto fellBack = ui.FindText("MFT not read directly:");
    ASSERT_TRUE(method && fellBack);
    EXPECT_LT(partial->min.y, method->min.y);
    EXPECT_LT(method->min.y, fellBack->min.y);
    EXPECT_LT(fellBack->min.y, ui.FindText("CATEGORY BREAKDOWN")->min.y);
    // The whole reason is drawn, within the left panel.
    std::string drawn = ui.AllText();
    EXPECT_NE(drawn.find("Permission denied"), std::string::npos);
    for (const DrawnLine& line : ui.Lines()) {
        if (line.text.find("Some_Long") != std::string::npos || line.text.find("MFT not read") != std::string::npos) {
            EXPECT_LT(line.charLeft.back(), 0.38f * 1200.0f) << line.text;
        }
    }
}

// The tick box is drawn from Linux's words only; Windows has none. Ticked
// by default, a click makes the session's next scan walk every folder, and
// another gives the raw read back.
TEST(ScanMethodChoiceTest, DrawnFromLinuxWordsOnlyAndSetsTheSessionsChoice)
{
    HeadlessUi ui;
    ScanSession session;
    const auto drawWith = [&session](Desktop desktop) {
        return [&session, desktop] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(600.0f, 300.0f));
            ImGui::Begin("##choice");
            DrawScanMethodChoice(session, WordsFor(desktop));
            ImGui::End();
        };
    };
    ui.Frame(drawWith(Desktop::Windows));
    EXPECT_FALSE(ui.HasText("ext4")) << ui.AllText();
    EXPECT_FALSE(ui.HasText("straight from the disk"));

    const auto drawOnLinux = drawWith(Desktop::Linux);
    ui.Frame(drawOnLinux);
    const auto label = ui.FindText("Read ext4 straight from the disk");
    ASSERT_TRUE(label.has_value()) << ui.AllText();
    EXPECT_EQ(session.MethodChoice(), ScanMethodChoice::Fastest);
    ui.Click(label->Center(), drawOnLinux);
    EXPECT_EQ(session.MethodChoice(), ScanMethodChoice::WalkOnly);
    ui.Click(label->Center(), drawOnLinux);
    EXPECT_EQ(session.MethodChoice(), ScanMethodChoice::Fastest);

    ui.MoveMouse(label->Center());
    ui.Frame(drawOnLinux);  // a tooltip window appears from its second frame on
    ui.Frame(drawOnLinux);
    EXPECT_TRUE(ui.HasText("may miss the last few seconds' changes")) << ui.AllText();
}

// In the Overview the choice sits under the scan button on Linux, and is
// gone while a scan runs: it is for the next scan.
TEST_F(OverviewTabTest, TheScanMethodChoiceIsUnderTheScanButtonOnLinuxOnly)
{
    const char* label = "Read ext4 straight from the disk";
    Draw();
    const auto choice = ui.FindText(label);
    if (ThisDesktop() != Desktop::Linux) {
        EXPECT_FALSE(choice.has_value());
        return;
    }
    ASSERT_TRUE(choice.has_value()) << ui.AllText();
    EXPECT_GT(choice->min.y, ui.FindText(SystemScanText())->min.y);
    Click(label);
    EXPECT_EQ(app.session.MethodChoice(), ScanMethodChoice::WalkOnly);

    app.session.SimulateScanning(true);
    Draw();
    EXPECT_FALSE(ui.HasText(label));
    app.session.SimulateScanning(false);
}

TEST_F(OverviewTabTest, UsageBarIsBlueAtEightyAndRedOrangeAbove)
{
    const ImU32 blue = Packed(ImVec4(0.25f, 0.55f, 0.95f, 1.0f));
    const ImU32 red = Packed(ImVec4(0.90f, 0.30f, 0.20f, 1.0f));
    struct Case {
        float percent;
        const char* overlay;
        bool red;
    };
    for (const Case c : {Case{80.0f, "80.0%", false}, Case{80.1f, "80.1%", true}}) {
        SCOPED_TRACE(c.overlay);
        app.diskUsedPercent = c.percent;
        Draw();
        const auto overlay = ui.FindText(c.overlay);
        ASSERT_TRUE(overlay.has_value());
        const ImVec2 barMin(0.0f, overlay->min.y - 6.0f);
        const ImVec2 barMax(0.38f * 1200.0f, overlay->max.y + 6.0f);
        EXPECT_EQ(DrawnColorIn(ui, red, barMin, barMax), c.red);
        EXPECT_EQ(DrawnColorIn(ui, blue, barMin, barMax), !c.red);
    }
}

TEST_F(OverviewTabTest, ScanButtonScansAndShowsTheResults)
{
    TempTree tree;
    tree.File("media/clip.mp4", 60ull << 20);
    tree.File("docs/report.pdf", 4096);
    tree.File("notes", 100);
    SetOverviewScanRootForTesting(tree.RootString());
    // Lengths: the files are sparse, and the map of what they take on the
    // disk could be nearly empty.
    app.sizeBasis = SizeBasis::Apparent;
    Draw();
    Click(SystemScanText().c_str());
    EXPECT_TRUE(app.session.HasWorker());
    ASSERT_TRUE(WaitForScanEnd());
    Draw();
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.Results()->root->path, tree.RootString());
    EXPECT_EQ(app.session.Results()->root->fileCount, 3u);
    EXPECT_TRUE(ui.HasText("CATEGORY BREAKDOWN"));
    EXPECT_TRUE(ui.HasText("1 files - 60.0 MB"));
    EXPECT_TRUE(ui.HasText("1 files - 4 KB"));
    EXPECT_TRUE(ui.HasText("# .mp4"));
    EXPECT_TRUE(ui.HasLine(SystemScanText()));
}

TEST_F(OverviewTabTest, StopButtonEndsARunningScan)
{
    TempTree tree;
    tree.File("a/one.txt", 10);
    tree.File("b/two.txt", 10);
    // The worker waits at its first entry until it is asked to stop.
    std::atomic<bool> waiting{false};
    ScanProbe probe;
    probe.beforeEntry = [&](std::string_view) {
        waiting = true;
        const auto deadline = steady_clock::now() + seconds(20);
        while (!app.session.StopRequested() && steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    };
    app.session.Start(tree.RootString(), probe);
    const auto deadline = steady_clock::now() + seconds(20);
    while (!waiting && steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(waiting);
    Draw();
    ASSERT_TRUE(ui.HasText("Scanning..."));
    Click("Stop");
    const auto ended = steady_clock::now() + seconds(20);
    while (app.session.IsScanning() && steady_clock::now() < ended) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(app.session.IsScanning());
    {
        EXPECT_EQ(app.session.StatusText(), "Scan stopped.");
    }
    Draw();
    EXPECT_TRUE(ui.HasLine(SystemScanText()));
    EXPECT_FALSE(ui.HasText("Stop"));
}

// A worker inside a call that does not return (a folder on a mount whose
// server stopped) cannot see the request: "Stop" still leaves the frames
// going, says that the scan is stopping, and the scan ends as soon as the
// call returns.
TEST_F(OverviewTabTest, StopLeavesTheFramesGoingWhileTheWorkerIsStuck)
{
    TempTree tree;
    tree.File("a/one.txt", 10);
    auto gate = std::make_shared<Gate>();
    GateOpener opener(gate);
    std::atomic<bool> stuck{false};
    ScanProbe probe;
    probe.beforeEntry = [&stuck, gate](std::string_view) {
        stuck = true;
        gate->Wait();
    };
    app.session.Start(tree.RootString(), probe);
    const auto deadline = steady_clock::now() + seconds(20);
    while (!stuck && steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(stuck);
    Draw();
    Click("Stop");
    EXPECT_TRUE(app.session.IsScanning());
    EXPECT_TRUE(app.session.StopRequested());
    Draw();
    EXPECT_TRUE(ui.HasText("Stopping..."));
    for (const DrawnLine& line : ui.Lines()) {
        EXPECT_NE(line.text, "Stop");  // no button to press again
    }

    gate->Open();
    while (app.session.IsScanning() && steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_FALSE(app.session.IsScanning());
    {
        EXPECT_EQ(app.session.StatusText(), "Scan stopped.");
    }
    // The next frame lowers the request, so a folder walked again after a
    // Cleanup or a Move to Trash is not cut short by it.
    Draw();
    EXPECT_FALSE(app.session.StopRequested());
    ASSERT_TRUE(app.session.Results()->root);
    tree.File("a/two.txt", 5);
    ASSERT_TRUE(RefreshFolderInResults(app, tree.RootString() + "/a"));
    EXPECT_EQ(app.session.Results()->root->totalBytes, 15u);
}

} // namespace
