#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "platform/pending_call.h"
#include "platform/volume_list.h"
#include "views/app_state.h"
#include "tests/support/headless_ui.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"
#include "views/overview_tab.h"
#include "views/scan_target.h"

namespace {

TEST(MountTableTest, ReadsTheFieldsAroundTheTagsAndDecodesEscapes)
{
    struct Case {
        std::string line;
        bool read;
        MountEntry entry;
    };
    const Case cases[] = {
        {"27 1 254:0 / / rw,relatime - ext4 /dev/vda rw", true, {"/", "/", "ext4", "/dev/vda"}},
        // Any number of tags before the separator, none after it counted.
        {"36 35 98:0 /mnt1 /mnt/two rw,noatime shared:1 master:2 - ext3 /dev/root rw,errors=continue", true,
         {"/mnt/two", "/mnt1", "ext3", "/dev/root"}},
        {"40 27 8:17 / /media/ann/My\\040Disk rw - vfat /dev/sdb1 rw", true,
         {"/media/ann/My Disk", "/", "vfat", "/dev/sdb1"}},
        {"41 27 8:18 / /data/tab\\011and\\134back\\012line rw - xfs /dev/sdb2 rw", true,
         {"/data/tab\tand\\back\nline", "/", "xfs", "/dev/sdb2"}},
        // A backslash without three octal digits is itself.
        {"42 27 8:19 / /data/odd\\9x\\04 rw - xfs /dev/sdb3 rw", true, {"/data/odd\\9x\\04", "/", "xfs", "/dev/sdb3"}},
        // The separator may not stand in for a tag: a table whose sixth
        // field is "-" has no options.
        {"43 27 8:20 / /x - ext4 /dev/sdc rw", false, {}},
        {"44 27 8:21 / /y rw - ext4", false, {}},
        {"45 27 8:22 / /z rw ext4 /dev/sdd rw", false, {}},
        {"46 27 8:23 / relative rw - ext4 /dev/sde rw", false, {}},
        {"", false, {}},
        {"garbage", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<MountEntry> entries = ParseMountTable(c.line);
        ASSERT_EQ(entries.size(), c.read ? 1u : 0u);
        if (c.read) {
            EXPECT_EQ(entries[0].mountPoint, c.entry.mountPoint);
            EXPECT_EQ(entries[0].root, c.entry.root);
            EXPECT_EQ(entries[0].fileSystem, c.entry.fileSystem);
            EXPECT_EQ(entries[0].source, c.entry.source);
        }
    }
    // Lines apart, each read on its own; a last line without its line feed too.
    const std::vector<MountEntry> two = ParseMountTable("1 0 8:1 / / rw - ext4 a rw\nbad\n2 1 8:2 / /b rw - ext4 b rw");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].mountPoint, "/b");
}

TEST(MountTableTest, AMountCountsAsBelowAFolderOnlyInsideIt)
{
    const std::string table = "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                              "30 27 0:5 / /data/disk rw - xfs /dev/sdb rw\n"
                              "31 27 0:6 / /media/My\\040Disk rw - vfat /dev/sdc rw\n";
    struct Case {
        const char* folder;
        bool below;
    };
    const Case cases[] = {
        {"/", true},                  // every other mount is below the root
        {"/data", true},
        {"/data/disk", false},        // the folder itself is no mount below it
        {"/data/disk/inner", false},
        {"/dat", false},              // a name that only starts the same
        {"/data/dis", false},
        {"/media/My Disk", false},
        {"/media", true},             // decoded before it is compared
        {"/home", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(AnyMountBelow(table, c.folder), c.below);
    }
    EXPECT_FALSE(AnyMountBelow("27 1 254:0 / / rw - ext4 /dev/vda rw\n", "/"));
    EXPECT_FALSE(AnyMountBelow("", "/"));
}

TEST(MountTableTest, StorageIsKeptAndInterfacesOfTheSystemAreLeftOut)
{
    struct Case {
        const char* mountPoint;
        const char* fileSystem;
        bool scannable;
    };
    const Case cases[] = {
        {"/", "ext4", true},
        {"/", "overlay", true},  // a container's own root is still the system drive
        {"/home", "btrfs", true},
        {"/media/ann/USB", "vfat", true},
        {"/run/media/ann/USB", "exfat", true},  // removable drives are mounted under /run on some systems
        {"/mnt/share", "nfs4", true},
        {"/tmp", "tmpfs", true},
        {"/proc", "proc", false},
        {"/proc/sys/fs/binfmt_misc", "binfmt_misc", false},
        {"/sys", "sysfs", false},
        {"/sys/fs/cgroup", "tmpfs", false},
        {"/sys/fs/cgroup/memory", "cgroup", false},
        {"/sys/fs/cgroup/unified", "cgroup2", false},
        {"/dev", "devtmpfs", false},
        {"/dev/shm", "tmpfs", false},
        {"/dev/pts", "devpts", false},
        {"/run", "tmpfs", false},
        {"/run/user/1000", "tmpfs", false},
        {"/run/lock", "tmpfs", false},
        {"/var/lib/docker/overlay2/abc/merged", "overlay", false},
        {"/snap/core22/1122", "squashfs", false},
        {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", false},
        {"/run/user/1000/doc", "fuse.portal", false},
        {"/mnt/archive", "fuse.sshfs", true},
        {"/runner", "tmpfs", true},  // only the folder itself and below it
    };
    for (const Case& c : cases) {
        MountEntry entry;
        entry.mountPoint = c.mountPoint;
        entry.fileSystem = c.fileSystem;
        EXPECT_EQ(IsScannableMount(entry), c.scannable) << c.mountPoint << " " << c.fileSystem;
    }
}

// A mount table of the test's own, whose mount points are folders of a
// fixture tree.
class FixtureMountTable : public testing::Test {
protected:
    FixtureMountTable()
    {
        tree.Dir("data");
        tree.Dir("my disk");
        tree.Dir("snap/core/1");
        tree.Dir("containers/merged");
        tree.File("hosts", 10);
        const std::string t = tree.RootString();
        std::ostringstream lines;
        lines << "21 27 0:20 / /proc rw - proc proc rw\n"
              << "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
              << "31 22 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
              << "32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
              << "50 27 8:1 / " << t << "/data rw shared:1 - ext4 /dev/sdb1 rw\n"
              << "51 27 8:2 / " << t << "/my\\040disk rw - xfs /dev/sdc1 rw\n"
              << "52 27 7:1 / " << t << "/snap/core/1 ro - squashfs /dev/loop1 ro\n"
              << "53 27 0:40 / " << t << "/containers/merged rw - overlay overlay rw\n"
              << "54 27 254:0 /x/hosts " << t << "/hosts rw - ext4 /dev/vda rw\n"
              << "55 27 8:4 / " << t << "/gone rw - ext4 /dev/sdd1 rw\n"
              // Mounted over: the one mount point is listed once.
              << "56 50 8:5 / " << t << "/data rw - ext4 /dev/sde1 rw\n";
        table = lines.str();
    }
    ~FixtureMountTable() override
    {
        app.session.Stop();
        // A listing still on its way calls the lister, which reads this
        // fixture; so may one started for an AppState the test has already
        // let go of, whose call runs on by design.
        EXPECT_TRUE(WaitForPendingCalls(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        SetVolumeListerForTesting({});
    }

    TempTree tree;
    std::string table;
    HeadlessUi ui;
    AppState app;
    ToolTabs tools;
};

TEST_F(FixtureMountTable, ListsTheFoldersOfRealFileSystemsOnceWithTheirFreeSpace)
{
    const std::vector<ListedVolume> volumes = VolumesFromMountTable(table);
    std::vector<std::string> roots;
    for (const ListedVolume& volume : volumes) {
        roots.push_back(volume.rootPath);
        EXPECT_TRUE(volume.freeKnown) << volume.rootPath;
    }
    const std::string t = tree.RootString();
    EXPECT_EQ(roots, (std::vector<std::string>{"/", t + "/my disk", t + "/data"}));
}

TEST_F(FixtureMountTable, OverviewListOffersTheFixtureVolumesAndScansTheChosenOne)
{
    tree.File("my disk/music/song.flac", 5000);
    tree.File("my disk/notes.txt", 20);
    SetVolumeListerForTesting([this] { return VolumesFromMountTable(table); });
    RefreshVolumeList(app);
    ASSERT_TRUE(WaitForVolumeList(app, std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    const auto draw = [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); };
    ui.Frame(draw);
    const auto combo = ui.FindText("/ - ");
    ASSERT_TRUE(combo.has_value()) << ui.AllText();
    ui.Click(combo->Center(), draw);
    ui.Frame(draw);
    const std::string t = tree.RootString();
    const std::string text = ui.AllText();
    EXPECT_NE(text.find(t + "/data - "), std::string::npos) << text;
    EXPECT_NE(text.find(t + "/my disk - "), std::string::npos) << text;
    EXPECT_NE(text.find("Folder..."), std::string::npos);
    for (const char* absent : {"/proc", "cgroup", "/snap", "containers", "/hosts", "/gone"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }

    const auto entry = ui.FindText(t + "/my disk - ");
    ASSERT_TRUE(entry.has_value());
    ui.Click(entry->Center(), draw);
    ui.Frame(draw);
    const auto button = ui.FindText("Scan " + t + "/my disk");
    ASSERT_TRUE(button.has_value()) << ui.AllText();
    ui.Click(button->Center(), draw);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.session.IsScanning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_FALSE(app.session.IsScanning());
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.Results()->root->path, t + "/my disk");
    EXPECT_EQ(app.session.Results()->root->fileCount, 2u);
    EXPECT_EQ(app.session.Results()->root->totalBytes, 5020u);
}

// The figures as the system's own df prints them for the same folder. Other
// programs write to the disk meanwhile, so used and free may move a little.
TEST(VolumeSpaceTest, MatchesDf)
{
    TempTree tree;
    VolumeSpace space;
    ASSERT_TRUE(QueryVolumeSpace(tree.RootString(), space));
    const ProgramResult df = RunProgram({"/bin/df", "-B1", "--output=size,used,avail", tree.RootString()});
    ASSERT_EQ(df.exitCode, 0) << df.err;
    std::istringstream lines(df.out);
    std::string header;
    std::getline(lines, header);
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;
    ASSERT_TRUE(lines >> size >> used >> available) << df.out;
    constexpr double kDrift = 256.0 * (1 << 20);
    EXPECT_EQ(space.capacity, size);
    EXPECT_NEAR(static_cast<double>(space.used), static_cast<double>(used), kDrift);
    EXPECT_NEAR(static_cast<double>(space.available), static_cast<double>(available), kDrift);

    EXPECT_FALSE(QueryVolumeSpace((tree.Root() / "missing").string(), space));
}

} // namespace
