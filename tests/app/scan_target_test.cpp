#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "platform/pending_call.h"
#include "platform/system_drive.h"
#include "views/app_state.h"
#include "tests/support/gate.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_tree.h"
#include "views/overview_tab.h"
#include "views/scan_target.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr bool kWindowsPaths = std::filesystem::path::preferred_separator == '\\';

// The scan button's text for the system drive on this desktop; the words
// themselves are checked per desktop on their own.
std::string SystemScanText()
{
    return ScanButtonText(SystemDrivePath(), true);
}

// Windows keeps the texts it always had; Linux names every root by its
// path, the root file system too, and has no drives.
TEST(ScanTargetTextTest, ButtonNamesTheChoiceInEachDesktopsWords)
{
    struct Case {
        std::string root;
        bool systemDrive;
        std::string onWindows;
        std::string onLinux;
    };
    const Case cases[] = {
        {"C:\\", true, "Scan C:\\ Drive", "Scan C:\\"},
        {"/", true, "Scan C:\\ Drive", "Scan /"},
        {"", true, "Scan C:\\ Drive", std::string("Scan ") + SystemDrivePath()},
        {"D:\\", false, "Scan D:\\ Drive", "Scan D:\\"},
        {"e:\\", false, "Scan e:\\ Drive", "Scan e:\\"},
        {"/home", false, "Scan /home", "Scan /home"},
        {"/media/me/USB STICK", false, "Scan /media/me/USB STICK", "Scan /media/me/USB STICK"},
        {"/data/photos", false, "Scan /data/photos", "Scan /data/photos"},
        {"D:\\Photos", false, "Scan D:\\Photos", "Scan D:\\Photos"},
        {"", false, "Scan Folder", "Scan Folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanButtonText(c.root, c.systemDrive, Desktop::Windows), c.onWindows) << c.root;
        EXPECT_EQ(ScanButtonText(c.root, c.systemDrive, Desktop::Linux), c.onLinux) << c.root;
    }
}

TEST(ScanTargetTextTest, VolumeShowsRootLabelAndFreeSpace)
{
    struct Case {
        ListedVolume volume;
        std::string text;
    };
    const Case cases[] = {
        {{"/home", "", 45 * kGiB, true}, "/home - 45.00 GB free"},
        {{"D:\\", "Data", 1536ull << 20, true}, "D:\\ (Data) - 1.50 GB free"},
        {{"E:\\", "Card", 0, false}, "E:\\ (Card)"},
        {{"/", "", 0, true}, "/ - 0 B free"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeChoiceText(c.volume), c.text);
    }
}

TEST(ScanTargetTextTest, TrailingSeparatorsGoButRootsStay)
{
    struct Case {
        std::string typed;
        std::string folder;
    };
    std::vector<Case> cases = {
        {"/data/photos/", "/data/photos"}, {"/data/photos//", "/data/photos"}, {"/", "/"}, {"", ""}, {"//", "/"},
    };
    if (kWindowsPaths) {
        cases.push_back({"D:\\Photos\\", "D:\\Photos"});
        cases.push_back({"D:\\", "D:\\"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(TrimFolderPath(c.typed), c.folder) << c.typed;
    }
}

TEST(ScanTargetCheckTest, OnlyAnExistingFolderGivenInFullIsAccepted)
{
    TempTree tree;
    tree.Dir("photos");
    tree.File("notes.txt", 10);
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {(tree.Root() / "photos").string(), ""},
        {tree.RootString(), ""},
        {"", "Type the path of a folder to scan."},
        {"photos", "Type the full path of the folder, from the top."},
        {(tree.Root() / "missing").string(), "This folder does not exist."},
        {(tree.Root() / "missing" / "below").string(), "This folder does not exist."},
        {(tree.Root() / "notes.txt").string(), "This is not a folder."},
        // A path through a file names nothing.
        {(tree.Root() / "notes.txt" / "below").string(), "This folder does not exist."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckScanFolder(c.path), c.message) << c.path;
    }
}

// Volumes of the test's own choosing, the system drive among them, so that
// no test depends on what the machine has mounted.
class ScanTargetTest : public testing::Test {
protected:
    ScanTargetTest()
    {
        disk = tree.Dir("disk").string();
        card = tree.Dir("card").string();
        SetVolumeListerForTesting([this] {
            ++listings;
            std::vector<ListedVolume> volumes = {{disk, "", 40 * kGiB, true}, {card, "Card", 0, false}};
            if (includeSystemDrive) {
                volumes.insert(volumes.begin() + 1, ListedVolume{SystemDrivePath(), "", 7 * kGiB, true});
            }
            return volumes;
        });
        RefreshVolumeList(app);
        EXPECT_TRUE(WaitForVolumeList(app, steady_clock::now() + seconds(20)));
    }
    ~ScanTargetTest() override
    {
        app.session.Stop();
        // A listing still on its way calls the lister, which reads this
        // fixture; so may one started for an AppState the test has already
        // let go of, whose call runs on by design.
        EXPECT_TRUE(WaitForPendingCalls(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        SetVolumeListerForTesting({});
        SetOverviewScanRootForTesting("");
    }

    void DrawFrame() { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); }
    void Draw() { ui.Frame([&] { DrawFrame(); }); }
    void Click(const std::string& text)
    {
        const auto hit = ui.FindText(text);
        ASSERT_TRUE(hit.has_value()) << text << " in\n" << ui.AllText();
        ui.Click(hit->Center(), [&] { DrawFrame(); });
    }
    void Press(compat::Key key, bool ctrl = false)
    {
        ui.PressKey(key, ctrl, [&] { DrawFrame(); });
    }
    // Opens the list from its shown choice (the start of it: a long one is
    // cut at the list's edge) and clicks an entry.
    void Choose(const std::string& shown, const std::string& entry)
    {
        Draw();
        Click(shown);
        Draw();
        Click(entry);
        Draw();
    }
    void Relist()
    {
        RefreshVolumeList(app);
        ASSERT_TRUE(WaitForVolumeList(app, steady_clock::now() + seconds(20)));
    }
    // One frame asks, a later one takes the answer in.
    void SampleStorage(steady_clock::time_point now)
    {
        RefreshStorageStatus(app, ChosenStoragePath(app), now);
        app.storageQuery.WaitUntil(steady_clock::now() + seconds(20));
        RefreshStorageStatus(app, ChosenStoragePath(app), now);
    }
    bool WaitForScanEnd()
    {
        const auto deadline = steady_clock::now() + seconds(20);
        while (app.session.IsScanning() && steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return !app.session.IsScanning();
    }
    std::string SystemEntry() const { return VolumeChoiceText({SystemDrivePath(), "", 7 * kGiB, true}); }

    TempTree tree;
    std::string disk;
    std::string card;
    std::atomic<bool> includeSystemDrive{true};
    std::atomic<int> listings{0};
    HeadlessUi ui;
    AppState app;
    ToolTabs tools;
};

TEST_F(ScanTargetTest, SystemDriveIsTheDefaultAndTheListOffersEveryVolumeThenFolder)
{
    Draw();
    // Chosen by default, shown as before.
    EXPECT_TRUE(ui.HasText(SystemEntry()));
    EXPECT_TRUE(ui.HasLine(SystemScanText()));
    EXPECT_EQ(ChosenStoragePath(app), SystemDrivePath());

    Click(SystemEntry());
    Draw();
    const std::string diskEntry = disk + " - 40.00 GB free";
    const std::string cardEntry = card + " (Card)";
    const auto diskHit = ui.FindText(diskEntry);
    const auto cardHit = ui.FindText(cardEntry);
    const auto folderHit = ui.FindText("Folder...");
    ASSERT_TRUE(diskHit && cardHit && folderHit) << ui.AllText();
    // The system drive first, then the others in the system's order, then
    // the folder entry last.
    EXPECT_LT(diskHit->min.y, cardHit->min.y);
    EXPECT_LT(cardHit->min.y, folderHit->min.y);
    EXPECT_EQ(app.scanVolumes.front().rootPath, SystemDrivePath());
    EXPECT_EQ(app.scanVolumes.size(), 3u);
}

TEST_F(ScanTargetTest, EachChoiceNamesItselfOnTheButtonAndGivesItsStorage)
{
    Choose(SystemEntry(), disk + " - 40.00 GB free");
    EXPECT_TRUE(ui.HasText("Scan " + disk));
    EXPECT_FALSE(ui.HasLine(SystemScanText()));
    EXPECT_EQ(ChosenStoragePath(app), disk);

    Choose(disk, card + " (Card)");
    EXPECT_TRUE(ui.HasText("Scan " + card));
    EXPECT_EQ(ChosenStoragePath(app), card);

    Choose(card, "Folder...");
    EXPECT_TRUE(ui.HasText("Scan Folder"));
    EXPECT_TRUE(ui.HasText("Path of the folder to scan"));  // the empty field's hint
    EXPECT_EQ(ChosenStoragePath(app), "");

    // Typed into the field, the folder names the button and the storage.
    const std::string photos = tree.Dir("photos").string();
    Click("Path of the folder to scan");
    ui.Type((photos + (kWindowsPaths ? "\\" : "/")).c_str(), [&] { DrawFrame(); });
    Draw();
    EXPECT_TRUE(ui.HasText("Scan " + photos)) << ui.AllText();
    EXPECT_EQ(ChosenStoragePath(app), photos);

    Choose("Folder...", SystemEntry());
    EXPECT_TRUE(ui.HasLine(SystemScanText()));
    EXPECT_FALSE(ui.HasText("Path of the folder to scan"));
    EXPECT_EQ(ChosenStoragePath(app), SystemDrivePath());
}

TEST_F(ScanTargetTest, ChosenVolumeIsScanned)
{
    tree.File("disk/a/clip.mp4", 60ull << 20);
    tree.File("disk/b/notes.txt", 10);
    Choose(SystemEntry(), disk + " - 40.00 GB free");
    Click("Scan " + disk);
    ASSERT_TRUE(WaitForScanEnd());
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.Results()->root->path, disk);
    EXPECT_EQ(app.session.Results()->root->fileCount, 2u);
}

// Enter in the path field scans what was typed, as the button would: a
// folder that can be scanned is, one that cannot says why and starts
// nothing.
TEST_F(ScanTargetTest, EnterInTheFolderFieldScansTheTypedFolder)
{
    tree.File("photos/2024/beach.jpg", 1000);
    tree.File("photos/cat.png", 500);
    const std::string photos = tree.Dir("photos").string();
    struct Case {
        std::string typed;
        compat::Key key;
        std::string refusal;  // empty: scanned
    };
    const Case cases[] = {
        {(tree.Root() / "missing").string(), compat::Key::Enter, "This folder does not exist."},
        {photos, compat::Key::Enter, ""},
        {photos, compat::Key::KeypadEnter, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        app.session.Reset();
        ChooseFolder(app, "");
        Draw();
        Click("Path of the folder to scan");
        ui.Type(c.typed.c_str(), [&] { DrawFrame(); });
        EXPECT_FALSE(app.session.HasWorker());  // typing alone scans nothing
        Press(c.key);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(app.session.HasWorker());
            EXPECT_TRUE(ui.HasText(c.refusal)) << ui.AllText();
            continue;
        }
        ASSERT_TRUE(WaitForScanEnd());
        ASSERT_NE(app.session.Results(), nullptr);
        ASSERT_NE(app.session.Results()->root, nullptr);
        EXPECT_EQ(app.session.Results()->root->path, photos);
        EXPECT_EQ(app.session.Results()->root->totalBytes, 1500u);
    }
}

TEST_F(ScanTargetTest, RefusedFolderSaysWhyUnderTheFieldAndStartsNothing)
{
    tree.File("notes.txt", 10);
    struct Case {
        std::string typed;
        std::string message;
    };
    const Case cases[] = {
        {"", "Type the path of a folder to scan."},
        {(tree.Root() / "missing").string(), "This folder does not exist."},
        {(tree.Root() / "notes.txt").string(), "This is not a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ChooseFolder(app, c.typed);
        Draw();
        Click(ScanButtonText(c.typed, false));
        Draw();
        EXPECT_FALSE(app.session.IsScanning());
        EXPECT_FALSE(app.session.HasWorker());
        const auto message = ui.FindText(c.message);
        const auto field = ui.FindText(c.typed.empty() ? "Path of the folder to scan" : c.typed);
        const auto button = ui.FindText(ScanButtonText(c.typed, false));
        ASSERT_TRUE(message && field && button);
        EXPECT_GT(message->min.y, field->max.y);
        EXPECT_LT(message->max.y, button->min.y);
    }
    // A new text takes the old message away; the same text keeps it.
    ChooseFolder(app, (tree.Root() / "notes.txt").string());
    EXPECT_EQ(app.folderError, "This is not a folder.");
    ChooseFolder(app, tree.RootString());
    EXPECT_EQ(app.folderError, "");
    Draw();
    EXPECT_FALSE(ui.HasText("This is not a folder."));
}

TEST_F(ScanTargetTest, ChoiceOutlivesARelistingWhileItsVolumeIsThere)
{
    ChooseVolume(app, 2);
    ASSERT_EQ(app.scanVolumes[app.chosenVolume].rootPath, card);
    // The system drive missing from the list is put first all the same, and
    // the chosen volume is found again at its new place.
    includeSystemDrive = false;
    Relist();
    ASSERT_EQ(app.scanVolumes.size(), 3u);
    EXPECT_EQ(app.scanVolumes[0].rootPath, SystemDrivePath());
    EXPECT_EQ(app.scanVolumes[app.chosenVolume].rootPath, card);

    ChooseFolder(app, "/somewhere");
    Relist();
    EXPECT_TRUE(IsFolderChosen(app));
    EXPECT_EQ(app.chosenFolder, "/somewhere");

    // A volume that went away gives the choice back to the system drive.
    ChooseVolume(app, 2);
    card = (tree.Root() / "gone").string();
    Relist();
    EXPECT_TRUE(IsSystemDriveChosen(app));
    EXPECT_EQ(ChosenScanButtonText(app), SystemScanText());
}

TEST_F(ScanTargetTest, CommandLinePathIsChosenAndScannedAtOnce)
{
    tree.File("disk/a/clip.mp4", 60ull << 20);
    tree.File("photos/2024/beach.jpg", 1000);
    struct Case {
        std::string argument;
        bool folder;           // chosen as a typed folder, not as a volume
        std::string scanned;   // the scan's root; empty when refused
        std::string message;
    };
    const std::string sep = kWindowsPaths ? "\\" : "/";
    const std::string photos = (tree.Root() / "photos").string();
    const Case cases[] = {
        {disk, false, disk, ""},
        {disk + sep, false, disk, ""},
        {photos, true, photos, ""},
        {photos + sep + "2024" + sep + "..", true, photos, ""},
        {(tree.Root() / "missing").string(), true, "", "This folder does not exist."},
        {(tree.Root() / "disk" / "a" / "clip.mp4").string(), true, "", "This is not a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        AppState fresh;
        ChooseAndScan(fresh, c.argument);
        EXPECT_EQ(IsFolderChosen(fresh), c.folder);
        EXPECT_EQ(fresh.folderError, c.message);
        if (c.scanned.empty()) {
            EXPECT_FALSE(fresh.session.IsScanning());
            continue;
        }
        EXPECT_TRUE(fresh.session.IsScanning() || fresh.session.HasWorker());
        fresh.session.Stop();
        ASSERT_NE(fresh.session.Results()->root, nullptr);
        EXPECT_EQ(fresh.session.Results()->root->path, c.scanned);
    }
}

TEST_F(ScanTargetTest, StorageFollowsTheChoiceAtOnceAndNeverShowsAnotherVolumesFigures)
{
    const auto start = steady_clock::now();
    SampleStorage(start);
    ASSERT_TRUE(app.storageSampled);

    // A folder that names nothing: its figures are unknown, not the last
    // volume's, however soon after the last sample.
    ChooseFolder(app, (tree.Root() / "missing").string());
    SampleStorage(start + milliseconds(10));
    EXPECT_FALSE(app.storageSampled);
    EXPECT_EQ(app.diskTotalGb, 0.0f);
    EXPECT_EQ(app.diskUsedPercent, 0.0f);

    // Once it exists, it is sampled as soon as an answer can come: the one
    // on its way may have been asked before.
    tree.Dir("missing");
    SampleStorage(start + milliseconds(20));
    SampleStorage(start + milliseconds(30));
    EXPECT_TRUE(app.storageSampled);
    EXPECT_GT(app.diskTotalGb, 0.0f);
}

TEST_F(ScanTargetTest, CtrlAndADigitShowsThatTab)
{
    Draw();
    const struct {
        compat::Key key;
        int tab;
    } cases[] = {{compat::Key::Digit3, 2}, {compat::Key::Digit5, 4}, {compat::Key::Digit2, 1},
                 {compat::Key::Digit4, 3}, {compat::Key::Digit1, 0}};
    for (const auto& c : cases) {
        Press(c.key, true);
        EXPECT_EQ(app.activeTab, c.tab);
    }
    // Without Ctrl a digit is only a digit.
    Press(compat::Key::Digit3, false);
    EXPECT_EQ(app.activeTab, 0);
}

TEST_F(ScanTargetTest, F5ScansTheChoiceFromAnyTabAndEscapeStopsIt)
{
    tree.File("disk/a/one.txt", 10);
    tree.File("disk/b/two.txt", 10);
    ChooseVolume(app, 1);
    ASSERT_EQ(app.scanVolumes[app.chosenVolume].rootPath, disk);
    // The worker waits at its first entry until it is asked to stop, so the
    // scan is surely running when the keys come.
    std::atomic<bool> waiting{false};
    std::atomic<int> entries{0};
    ScanProbe probe;
    probe.beforeEntry = [&](std::string_view) {
        ++entries;
        waiting = true;
        const auto deadline = steady_clock::now() + seconds(20);
        while (!app.session.StopRequested() && steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    };
    // F5 takes the button's way, which runs a scan to its end; the running
    // scan for the other keys is started with the probe.
    app.activeTab = 2;
    Draw();
    Press(compat::Key::F5);
    ASSERT_TRUE(app.session.IsScanning() || app.session.HasWorker());
    ASSERT_TRUE(WaitForScanEnd());
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.Results()->root->path, disk);
    EXPECT_EQ(app.activeTab, 2);

    app.session.Start(disk, probe);
    const auto deadline = steady_clock::now() + seconds(20);
    while (!waiting && steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(waiting);
    // F5 during a scan starts no second one.
    Press(compat::Key::F5);
    EXPECT_TRUE(app.session.IsScanning());
    EXPECT_EQ(entries, 1);
    Press(compat::Key::Escape);
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_EQ(app.session.StatusText(), "Scan stopped.");
}

TEST_F(ScanTargetTest, EscapeClosesAnOpenPopupBeforeItStopsAScan)
{
    std::atomic<bool> waiting{false};
    ScanProbe probe;
    probe.beforeEntry = [&](std::string_view) {
        waiting = true;
        const auto deadline = steady_clock::now() + seconds(20);
        while (!app.session.StopRequested() && steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    };
    tree.File("disk/a/one.txt", 10);
    app.session.Start(disk, probe);
    const auto deadline = steady_clock::now() + seconds(20);
    while (!waiting && steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(waiting);
    bool popup = true;
    const auto withPopup = [&] {
        DrawFrame();
        if (popup) {
            ImGui::OpenPopup("##anyPopup");
        }
        if (ImGui::BeginPopup("##anyPopup")) {
            ImGui::Text("popup");
            if (!popup) {
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    };
    ui.Frame(withPopup);
    ui.Frame(withPopup);
    ui.PressKey(compat::Key::Escape, false, withPopup);
    EXPECT_TRUE(app.session.IsScanning());
    popup = false;
    ui.Frame(withPopup);
    ui.Frame(withPopup);
    ui.PressKey(compat::Key::Escape, false, withPopup);
    EXPECT_TRUE(app.session.StopRequested() || !app.session.IsScanning());
    EXPECT_TRUE(WaitForScanEnd());
}

// The listing runs off the interface thread: while it hangs the frames go on
// with the list as it was, and what it brings shows once it comes.
TEST_F(ScanTargetTest, AListingThatHangsHoldsUpNoFrame)
{
    auto gate = std::make_shared<Gate>();
    GateOpener opener(gate);
    // Short, so that the whole line fits the panel on every system; it is
    // only listed, never opened.
    const std::string stale = (tree.Root().root_path() / "stale").string();
    SetVolumeListerForTesting([gate, stale] {
        gate->Wait();
        ListedVolume silent;
        silent.rootPath = stale;
        silent.notResponding = true;
        return std::vector<ListedVolume>{silent};
    });
    // Opening the list asks for a fresh one.
    Draw();
    Click(SystemEntry());
    Draw();
    Draw();
    EXPECT_FALSE(ReceiveVolumeList(app));
    EXPECT_TRUE(ui.HasText(disk + " - 40.00 GB free")) << ui.AllText();
    EXPECT_FALSE(ui.HasText(stale));

    gate->Open();
    ASSERT_TRUE(WaitForVolumeList(app, steady_clock::now() + seconds(20)));
    Draw();
    EXPECT_TRUE(ui.HasText(stale + " - not responding")) << ui.AllText();
    EXPECT_FALSE(ui.HasText(disk));
    // Chosen, it is not scanned: the scan would only wait on it.
    ChooseVolume(app, 1);
    ASSERT_EQ(app.scanVolumes[app.chosenVolume].rootPath, stale);
    EXPECT_FALSE(StartChosenScan(app));
    EXPECT_FALSE(app.session.IsScanning());
}

} // namespace
