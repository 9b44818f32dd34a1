/*
 * Feeds made-up file tables to the change journal scanner and checks the folder tree, totals,
 * status text and counters it leaves in the session. Most of the scan tests encode their entries
 * into replies for a fake volume, put the session into the scanning state, run the scan on the
 * test's own thread and then read the results. File sizes come from a query function passed in
 * with the volume, so a table test needs no real disk; the fallback test is the exception and
 * walks a temporary tree. Probes called before steps and entries let a test request a stop at an
 * exact point. The tests at the end skip the session's run and call the path building, the folder
 * lookup and the size query directly.
 */
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "scan/directory_walk.h"
#include "views/app_state.h"
#include "ntfs/mft_scan.h"
#include "tests/support/extension_figures.h"
#include "ntfs/size_query.h"
#include "platform/wtf8.h"
#include "tests/ntfs/fake_volume.h"
#include "tests/support/temp_tree.h"

namespace {

// The change journal's scanner run on this thread, falling back to the walk
// where the table cannot be read, as the program runs it.
void RunMftScan(AppState& app, const std::string& rootPath, VolumeAccess& volume, const FileSizeQuery& query,
                const ScanProbe* probe = nullptr)
{
    // The order of the attempts is the order of the fallback, so the table has to come first. The
    // walk is given neither the volume nor the query, which means its sizes come from the real
    // folder at rootPath.
    std::vector<ScanAttempt> attempts;
    attempts.push_back({ScannerKind::ChangeJournal, ChangeJournalScanner(rootPath, volume, query)});
    attempts.push_back({ScannerKind::Walk, DirectoryWalkScanner(rootPath)});
    app.session.RunHere(std::move(attempts), probe);
}


// An NTFS file reference holds the record index in its low 48 bits and a sequence number in the
// top 16. This one has 5 in both parts, and index 5 is the volume's root directory.
constexpr std::uint64_t kRoot = 0x0005000000000005;

// Sizes served from a table keyed by query path; a path it does not know
// fails, as a file deleted since the table was read would.
struct SizeTable {
    std::map<std::u16string, std::uint64_t> sizes;
    FileSizeQuery Query()
    {
        // The lambda keeps a pointer to this table, so the table must outlive the query. It only
        // looks entries up, which lets several threads call it at once as long as nobody changes
        // the sizes during a scan.
        return [this](const std::u16string& path, bool, FileFacts& facts) {
            const auto found = sizes.find(path);
            if (found == sizes.end()) {
                return false;
            }
            facts.size = found->second;
            return true;
        };
    }
};

// Looks at direct children only and compares names exactly, case included. The pointer belongs to
// the tree and is null when nothing matches, so deeper folders are reached by calling this once
// per level.
const FolderNode* Child(const FolderNode& folder, const std::string& name)
{
    for (const auto& child : folder.children) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

class MftScanTest : public testing::Test {
protected:
    // Fill the sizes before calling this, because the files are sized during the run. It returns
    // after the whole scan has ended, so results can be read straight away.
    void Scan(const std::vector<TableEntry>& entries, const ScanProbe* probe = nullptr)
    {
        volume.replies = RepliesFor(entries);
        // RunMftScan goes directly to RunHere, so the scanning state is set by hand first. Tests
        // then expect the run itself to clear it.
        app.session.SimulateScanning(true);
        RunMftScan(app, "C:\\", volume, sizes.Query(), probe);
    }
    std::string Status()
    {
        return app.session.StatusText();
    }

    // The test framework builds a new fixture for each test, so these start empty every time.
    // Tests that loop over cases make their own state inside the loop for the same reason.
    AppState app;
    FakeVolume volume;
    SizeTable sizes;
};

// Children may be listed before their parents, so links can only be resolved once all folders are
// known. Prefetch and its file come before Windows and even before the root here.
TEST_F(MftScanTest, RebuildsTheTreeWhateverTheRecordOrder)
{
    // Only pagefile.sys, at 60 MiB, is big enough to be listed as a large file; the others stay
    // within a few hundred bytes so that sums are easy to follow.
    sizes.sizes = {
        {u"\\\\?\\C:\\Windows\\Prefetch\\A.pf", 300},
        {u"\\\\?\\C:\\Windows\\notepad.exe", 200},
        {u"\\\\?\\C:\\pagefile.sys", 60ull << 20},
        {u"\\\\?\\C:\\Users\\.gitignore", 10},
        {u"\\\\?\\C:\\Users\\archive.tar.GZ", 20},
        {u"\\\\?\\C:\\Users\\README", 30},
    };
    Scan({
        // The subfolder comes before its parent in the table.
        {0x50, 0x40, true, u"Prefetch"},
        {0x51, 0x50, false, u"A.pf"},
        {kRoot, kRoot, true, u"."},
        {0x40, kRoot, true, u"Windows"},
        {0x41, 0x40, false, u"notepad.exe"},
        {0x42, kRoot, false, u"pagefile.sys"},
        {0x60, kRoot, true, u"Users"},
        {0x61, 0x60, false, u".gitignore"},
        {0x62, 0x60, false, u"archive.tar.GZ"},
        {0x63, 0x60, false, u"README"},
    });

    EXPECT_FALSE(app.session.IsScanning());
    EXPECT_TRUE(app.session.Progress().usedMftScan);
    EXPECT_EQ(Status(), "MFT Scan Complete! (Parallel Speed)");
    const FolderNode& root = *app.session.Results()->root;
    EXPECT_EQ(root.path, "C:\\");
    EXPECT_EQ(root.fileCount, 6u);
    const FolderNode* windows = Child(root, "Windows");
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->path, "C:\\Windows");
    const FolderNode* prefetch = Child(*windows, "Prefetch");
    ASSERT_NE(prefetch, nullptr);
    EXPECT_EQ(prefetch->path, "C:\\Windows\\Prefetch");
    EXPECT_EQ(prefetch->totalBytes, 300u);
    // Totals include subfolders: 200 for notepad.exe plus 300 from Prefetch makes 500. The same
    // roll-up makes .pf the dominant extension of Windows, 300 against 200 for .exe, though no .pf
    // file lies directly in it.
    EXPECT_EQ(windows->totalBytes, 500u);
    EXPECT_EQ(windows->extensions.Dominant(), ".pf");

    const FolderNode* users = Child(root, "Users");
    // Three naming rules at once: a name that starts with its only dot is an extension as a whole,
    // only the last part of .tar.GZ counts and is lowercased, and README has no extension and so
    // no entry.
    EXPECT_EQ(ExtensionMap(users->extensions), (std::map<std::string, std::uint64_t>{{".gitignore", 10}, {".gz", 20}}));
    // README is missing from the extension map but not from the category, so the sum is 10 + 20 +
    // 30.
    EXPECT_EQ(users->categoryBytes[static_cast<int>(FileCategory::Other)], 60u);

    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    EXPECT_EQ(app.session.Results()->largeFiles[0].path, "C:\\pagefile.sys");
    EXPECT_EQ(app.session.Results()->largeFiles[0].category, FileCategory::Application);
}

// References 0x999 and 0x998 belong to no record. The root must then be made from the scan's own
// path, and anything whose parent is unknown is attached to it instead of being dropped.
TEST_F(MftScanTest, MissingParentsAndAMissingRootHangUnderTheRoot)
{
    sizes.sizes = {{u"\\\\?\\C:\\Orphan\\x.txt", 5}, {u"\\\\?\\C:\\lost.txt", 60ull << 20}};
    // No record has index 5 or is its own parent.
    Scan({
        {0x70, 0x999, true, u"Orphan"},
        {0x71, 0x70, false, u"x.txt"},
        {0x72, 0x998, false, u"lost.txt"},
    });
    const FolderNode& root = *app.session.Results()->root;
    // One child only, because lost.txt is a file: it adds to the root's totals and count without
    // becoming a node.
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0]->path, "C:\\Orphan");
    EXPECT_EQ(root.children[0]->parent, &root);
    EXPECT_EQ(root.totalBytes, 5u + (60ull << 20));
    EXPECT_EQ(root.fileCount, 2u);
    // The file whose folder is unknown is the root's, path and all.
    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    EXPECT_EQ(app.session.Results()->largeFiles[0].path, "C:\\lost.txt");
}

// A and B name each other as parent, and Self names itself. None of them would be reachable from
// the root unless the loop were cut, and their files would vanish from the totals.
TEST_F(MftScanTest, ParentLoopsAreBrokenUnderTheRoot)
{
    sizes.sizes = {{u"\\\\?\\C:\\A\\B\\in-loop.txt", 9}, {u"\\\\?\\C:\\Self\\self.txt", 4}};
    Scan({
        {kRoot, kRoot, true, u"."},
        {0x80, 0x81, true, u"A"},
        {0x81, 0x80, true, u"B"},
        {0x82, 0x81, false, u"in-loop.txt"},
        {0x90, 0x90, true, u"Self"},
        {0x91, 0x90, false, u"self.txt"},
    });
    const FolderNode& root = *app.session.Results()->root;
    EXPECT_EQ(Status(), "MFT Scan Complete! (Parallel Speed)");
    EXPECT_EQ(root.fileCount, 2u);
    EXPECT_EQ(root.totalBytes, 13u);
    // The cut is made at A, the first of the pair in the table: A moves under the root and B stays
    // its child. The size keys depend on this, since in-loop.txt is only known as
    // C:\A\B\in-loop.txt.
    const FolderNode* a = Child(root, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Child(*a, "B")->totalBytes, 9u);
    // The root record is also its own parent, so being one's own parent is not enough to be taken
    // for the root when the real one is present.
    EXPECT_EQ(Child(root, "Self")->totalBytes, 4u);
}

struct RepeatCase {
    const char* name;
    std::vector<TableEntry> entries;
    std::string expectedPath;  // where the one file of the table ends up
};

// A table that lists one folder reference more than once names one folder:
// the first listing decides its name and its parent, the rest are ignored.
TEST_F(MftScanTest, AFolderListedTwiceKeepsItsFirstRecord)
{
    // The third case is the dangerous one: if the repeat were obeyed, Windows would hang under
    // System while System hangs under Windows. Keeping the first record leaves a plain chain from
    // the root.
    const RepeatCase cases[] = {
        {"the same record twice",
         {{kRoot, kRoot, true, u"."},
          {0x40, kRoot, true, u"Windows"},
          {0x40, kRoot, true, u"Windows"},
          {0x41, 0x40, false, u"a.txt"}},
         "C:\\Windows\\a.txt"},
        {"a later listing with another name and parent",
         {{kRoot, kRoot, true, u"."},
          {0x40, kRoot, true, u"Windows"},
          {0x50, kRoot, true, u"Users"},
          {0x40, 0x50, true, u"Other"},
          {0x41, 0x40, false, u"a.txt"}},
         "C:\\Windows\\a.txt"},
        {"a repeat that would make the folder its own grandparent",
         {{kRoot, kRoot, true, u"."},
          {0x40, kRoot, true, u"Windows"},
          {0x50, 0x40, true, u"System"},
          {0x40, 0x50, true, u"Windows"},
          {0x41, 0x50, false, u"a.txt"}},
         "C:\\Windows\\System\\a.txt"},
        {"the root listed twice",
         {{kRoot, kRoot, true, u"."},
          {kRoot, kRoot, true, u"."},
          {0x40, kRoot, true, u"Windows"},
          {0x41, 0x40, false, u"a.txt"}},
         "C:\\Windows\\a.txt"},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        FakeVolume fake;
        fake.replies = RepliesFor(c.entries);
        // Only the expected path has a size. A file placed anywhere else fails its query and is
        // left out, so the file count below would be 0 instead of 1.
        std::map<std::u16string, std::uint64_t> known{{Wtf8ToUtf16("\\\\?\\" + c.expectedPath), 60ull << 20}};
        state.session.SimulateScanning(true);
        RunMftScan(state, "C:\\", fake, [&](const std::u16string& path, bool, FileFacts& facts) {
            const auto found = known.find(path);
            facts.size = found == known.end() ? 0 : found->second;
            return found != known.end();
        });
        ASSERT_NE(state.session.Results()->root, nullptr);
        EXPECT_EQ(state.session.Progress().filesScanned, 1u);
        ASSERT_EQ(state.session.Results()->largeFiles.size(), 1u);
        EXPECT_EQ(state.session.Results()->largeFiles[0].path, c.expectedPath);
        // Every folder appears once in the tree, and totals add up along it.
        std::set<const FolderNode*> seen;
        std::vector<const FolderNode*> pending{state.session.Results()->root.get()};
        while (!pending.empty()) {
            const FolderNode* folder = pending.back();
            pending.pop_back();
            EXPECT_TRUE(seen.insert(folder).second) << folder->path;
            for (const auto& child : folder->children) {
                EXPECT_EQ(child->parent, folder);
                pending.push_back(child.get());
            }
        }
        EXPECT_EQ(state.session.Results()->root->totalBytes, 60ull << 20);
        EXPECT_EQ(Child(*state.session.Results()->root, "Windows")->totalBytes, 60ull << 20);
        // Other is the name in the ignored repeat of the second case; it must not turn up as a
        // folder of its own either.
        EXPECT_EQ(Child(*state.session.Results()->root, "Other"), nullptr);
    }
}

// The count is kept in three places: the running progress, the folder tree and the category
// totals. A file whose query fails must be missing from all three, or they would disagree.
TEST_F(MftScanTest, FilesWithoutASizeAreLeftOutEverywhere)
{
    sizes.sizes = {{u"\\\\?\\C:\\kept.txt", 10}};
    Scan({{kRoot, kRoot, true, u"."}, {0x21, kRoot, false, u"kept.txt"}, {0x22, kRoot, false, u"gone.txt"}});
    EXPECT_EQ(app.session.Progress().filesScanned, 1u);
    EXPECT_EQ(app.session.Results()->root->fileCount, 1u);
    EXPECT_EQ(app.session.Results()->categories[static_cast<int>(FileCategory::Document)].fileCount, 1u);
}

TEST_F(MftScanTest, StatusShowsEveryTwoThousandthCountedFile)
{
    std::vector<TableEntry> entries{{kRoot, kRoot, true, u"."}};
    // The 2001st file is needed because the probe runs before an entry: without it no call would
    // come after file 2000 was counted. References start at 0x1001, clear of the root's.
    for (int i = 1; i <= 2001; ++i) {
        const std::u16string name = Wtf8ToUtf16("f" + std::to_string(i));
        entries.push_back({static_cast<std::uint64_t>(0x1000 + i), kRoot, false, name});
        sizes.sizes[Wtf8ToUtf16("\\\\?\\C:\\f" + std::to_string(i))] = 1;
    }
    std::vector<std::string> statusAtFile;
    ScanProbe probe;
    probe.beforeEntry = [&](std::string_view) { statusAtFile.push_back(Status()); };
    Scan(entries, &probe);
    // The probe runs before each record of every pass; the file pass is the
    // last 2001 calls.
    ASSERT_GE(statusAtFile.size(), 2001u);
    // From here on, element filePass + n holds the status after n files were counted, since the
    // probe sees file n + 1 before it is handled.
    const std::size_t filePass = statusAtFile.size() - 2001;
    EXPECT_EQ(statusAtFile[filePass + 1999], kReadingTableText);  // after 1999 files
    EXPECT_EQ(statusAtFile[filePass + 2000], "C:\\f2000");       // after the 2000th
    EXPECT_EQ(Status(), kMftCompleteText);
}

// One way to stop a scan and what it should leave behind. Each case uses a single trigger; the
// other two are left at zero or false.
struct StopCase {
    const char* phase;
    std::size_t stopAtProbe;     // 0: not through the probe
    std::size_t stopAtRequest;   // 0: not during the enumeration
    bool stopInSizeQuery;
    // Whether a tree reaches the results at all.
    bool published;
    // Expected value of usedMftScan: false when the stop comes while the table is still being
    // read, true once it has been read.
    bool usedMft;
};

TEST_F(MftScanTest, StopEndsTheRunAccordingToItsPhase)
{
    // Three records: folder pass probes 1-3, link pass 4-6, file pass 7-8.
    const std::vector<TableEntry> entries{
        {kRoot, kRoot, true, u"."}, {0x21, kRoot, false, u"a.txt"}, {0x22, kRoot, false, u"b.txt"}};
    // In the file pass case the stop comes at probe 8, before the second file, so exactly one file
    // has been counted. In the enumeration case the walk must not step in and publish a tree of
    // its own.
    const StopCase cases[] = {
        {"enumeration", 0, 1, false, false, false}, {"folder pass", 2, 0, false, false, true},
        {"link pass", 5, 0, false, false, true},    {"size query", 0, 0, true, false, true},
        {"file pass", 8, 0, false, true, true},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.phase);
        AppState state;
        FakeVolume fake;
        fake.replies = RepliesFor(entries);
        if (c.stopAtRequest != 0) {
            fake.onEnumerate = [&](std::size_t request) {
                if (request == c.stopAtRequest) {
                    state.session.RequestStop();
                }
            };
        }
        std::size_t probes = 0;
        ScanProbe probe;
        probe.beforeEntry = [&](std::string_view) {
            // The count is raised before the comparison and so starts at 1, which is why a
            // stopAtProbe of 0 never matches.
            if (++probes == c.stopAtProbe) {
                state.session.RequestStop();
            }
        };
        // The size is still delivered after the stop is requested, so the size query case shows
        // that a stop alone, without any failed file, keeps the results from being published.
        FileSizeQuery query = [&](const std::u16string&, bool, FileFacts& facts) {
            if (c.stopInSizeQuery) {
                state.session.RequestStop();
            }
            facts.size = 1;
            return true;
        };
        state.session.SimulateScanning(true);
        RunMftScan(state, "C:\\", fake, query, &probe);
        EXPECT_FALSE(state.session.IsScanning());
        EXPECT_EQ(state.session.Progress().usedMftScan, c.usedMft);
        EXPECT_EQ(state.session.Results()->root != nullptr, c.published);
        if (c.published) {
            EXPECT_EQ(state.session.StatusText(), "Scan stopped.");
            EXPECT_EQ(state.session.Results()->root->fileCount, 1u);
        } else {
            // A run that publishes nothing leaves the last progress text in place instead of
            // announcing that it stopped.
            EXPECT_EQ(state.session.StatusText(), kReadingTableText);
        }
    }
}

// Stopped at the start of each step of the scan: before the file pass
// nothing is published; from the file pass on the counted files are, with
// every folder's path, and a fold that has seen the stop gives folders
// their totals only.
TEST_F(MftScanTest, StopAtTheStartOfEachStep)
{
    const std::vector<TableEntry> entries{
        {kRoot, kRoot, true, u"."},
        {0x40, kRoot, true, u"Windows"},
        {0x50, 0x40, true, u"System"},
        {0x41, 0x50, false, u"a.dll"},
        {0x42, kRoot, false, u"b.txt"},
    };
    for (const std::string_view step : kMftSteps) {
        SCOPED_TRACE(std::string(step));
        AppState state;
        FakeVolume fake;
        fake.replies = RepliesFor(entries);
        std::vector<std::string> stepsSeen;
        ScanProbe probe;
        // The stop is requested before the step does its work, so the named step is the first one
        // to see it.
        probe.beforeStep = [&](std::string_view seen) {
            stepsSeen.emplace_back(seen);
            if (seen == step) {
                state.session.RequestStop();
            }
        };
        // Atomic because the size query may call from several threads at once.
        std::atomic<int> queries{0};
        state.session.SimulateScanning(true);
        RunMftScan(state, "C:\\", fake, [&](const std::u16string&, bool, FileFacts& facts) {
            ++queries;
            facts.size = 10;
            return true;
        }, &probe);
        EXPECT_FALSE(state.session.IsScanning());
        EXPECT_TRUE(state.session.Progress().usedMftScan);
        // Before the file pass the scan goes no further than the step that
        // saw the stop; from the file pass on it goes on to publish.
        const bool published = std::find(kMftSteps.begin(), kMftSteps.end(), "files") <=
                               std::find(kMftSteps.begin(), kMftSteps.end(), step);
        EXPECT_EQ(stepsSeen.back(), published ? "fold" : step);
        // A stop that is already set when the sizes begin must keep even the first file from being
        // queried.
        if (step == "sizes") {
            EXPECT_EQ(queries, 0);
        }
        ASSERT_EQ(state.session.Results()->root != nullptr, published);
        if (!published) {
            EXPECT_EQ(state.session.StatusText(), kReadingTableText);
            continue;
        }
        EXPECT_EQ(state.session.StatusText(), "Scan stopped.");
        // A stop at "files" comes before any file is counted; at a later step both files are
        // already in.
        const std::uint64_t files = step == "files" ? 0 : 2;
        EXPECT_EQ(state.session.Progress().filesScanned, files);
        EXPECT_EQ(state.session.Results()->root->fileCount, files);
        EXPECT_EQ(state.session.Results()->root->totalBytes, files * 10);
        const FolderNode* windows = Child(*state.session.Results()->root, "Windows");
        ASSERT_NE(windows, nullptr);
        EXPECT_EQ(windows->path, "C:\\Windows");
        // One of the two files, a.dll, lies below Windows, so its share is half of the files at 10
        // bytes each: 2 * 5 = 10, or 0 when none was counted. The same holds for its category.
        EXPECT_EQ(windows->totalBytes, files * 5);
        EXPECT_EQ(windows->categoryBytes[static_cast<int>(FileCategory::Application)], files * 5);
        // Extensions are what a stopped fold leaves out, for the root as well as for folders below
        // it.
        EXPECT_TRUE(ExtensionMap(windows->extensions).empty());
        EXPECT_TRUE(state.session.Results()->root->extensions.Dominant().empty());
    }
}

// Stopped during the file pass: whatever was counted adds up the same in
// the category totals, the folder tree and the file count.
TEST_F(MftScanTest, StopDuringTheFilePassPublishesConsistentTotals)
{
    std::vector<TableEntry> entries{{kRoot, kRoot, true, u"."}, {0x40, kRoot, true, u"A"}, {0x50, 0x40, true, u"B"}};
    // Files are dealt out in turn, so that the root, A and B each hold some of them wherever the
    // stop falls.
    const std::uint64_t parents[] = {kRoot, 0x40, 0x50};
    for (std::uint64_t i = 0; i < 30; ++i) {
        entries.push_back({0x100 + i, parents[i % 3], false, Wtf8ToUtf16("f" + std::to_string(i) + ".txt")});
    }
    std::size_t filesSeen = 0;
    bool inFilePass = false;
    ScanProbe probe;
    // Earlier passes call beforeEntry too. Counting only while the "files" step is current keeps
    // the 18 independent of how many entries those passes visit.
    probe.beforeStep = [&](std::string_view step) { inFilePass = step == "files"; };
    probe.beforeEntry = [&](std::string_view) {
        // The stop comes before the 18th file is counted, which leaves the first 17, numbers 0 to
        // 16.
        if (inFilePass && ++filesSeen == 18) {
            app.session.RequestStop();
        }
    };
    volume.replies = RepliesFor(entries);
    app.session.SimulateScanning(true);
    RunMftScan(app, "C:\\", volume, [](const std::u16string& path, bool, FileFacts& facts) {
        // The length of the path serves as the size, so it differs by folder: f0.txt in the root
        // gives 13, f1.txt in A 15 and f2.txt in B 17. Equal sizes would hide a file booked to the
        // wrong place.
        facts.size = path.size();
        return true;
    }, &probe);
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(Status(), "Scan stopped.");
    EXPECT_EQ(app.session.Progress().filesScanned, 17u);
    std::uint64_t categoryBytes = 0;
    std::uint64_t categoryFiles = 0;
    for (const auto& [key, stats] : app.session.Results()->categories) {
        categoryBytes += stats.totalBytes;
        categoryFiles += stats.fileCount;
    }
    const FolderNode& root = *app.session.Results()->root;
    EXPECT_EQ(root.fileCount, 17u);
    EXPECT_EQ(categoryFiles, 17u);
    EXPECT_EQ(root.totalBytes, categoryBytes);
    // The running figure counted the same files' lengths, and no more.
    EXPECT_EQ(app.session.Progress().bytesScanned, categoryBytes);
    const FolderNode* a = Child(root, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->fileCount, 11u);  // files 1, 2, 4, 5, ..., 16 of the first 17
    // B holds files 2, 5, 8, 11 and 14. A has six of its own, 1, 4, ..., 16, which together with
    // B's five gives the 11 above.
    EXPECT_EQ(Child(*a, "B")->fileCount, 5u);
}

// Records the table could not give whole are counted as skipped entries,
// and the scan goes on with the pages after them.
TEST_F(MftScanTest, MalformedRecordsAreCountedAsSkipped)
{
    sizes.sizes = {{u"\\\\?\\C:\\a.txt", 1}, {u"\\\\?\\C:\\b.txt", 2}};
    const auto root = EncodeRecord({kRoot, kRoot, true, u"."});
    const auto a = EncodeRecord({0x21, kRoot, false, u"a.txt"});
    const auto b = EncodeRecord({0x22, kRoot, false, u"b.txt"});
    auto cut = EncodeRecord({0x23, kRoot, false, u"lost.txt"});
    const std::uint32_t tooLong = 4096;
    // The first four bytes of a record are its length. Claiming 4096 makes this one run past the
    // end of its page, and the start of the next record can no longer be found.
    std::memcpy(cut.data(), &tooLong, sizeof tooLong);
    // The b behind the cut record is lost with it, and the copy on the second page is the one
    // counted. That gives 1 + 2 = 3 bytes; reading both copies would give 5. The page is booked as
    // a single skipped entry.
    volume.replies = {{true, EncodePage(10, {root, a, cut, b}), 0}, {true, EncodePage(20, {b}), 0},
                      {false, {}, kErrorHandleEof}};
    app.session.SimulateScanning(true);
    RunMftScan(app, "C:\\", volume, sizes.Query());
    EXPECT_EQ(Status(), kMftCompleteText);
    EXPECT_EQ(app.session.Progress().skippedEntries, 1u);
    EXPECT_EQ(app.session.Progress().filesScanned, 2u);
    EXPECT_EQ(app.session.Results()->root->totalBytes, 3u);
}

// A way for the table to fail: the volume does not open, or its replies break off or stop
// advancing.
struct FallbackCase {
    const char* name;
    bool opens;
    std::vector<VolumeReply> replies;
};

TEST_F(MftScanTest, UnreadableTableFallsBackToTheDirectoryWalk)
{
    TempTree tree;
    // The 42 bytes exist only on disk. No fake reply or size table holds them, so finding them in
    // the results proves that the walk ran.
    tree.File("sub/a.txt", 42);
    const auto folder = EncodeRecord({0x40, kRoot, true, u"sub"});
    auto malformed = folder;
    const std::uint32_t tooShort = 8;
    std::memcpy(malformed.data(), &tooShort, sizeof tooShort);
    // In the second case a good page comes before the failure, and even so the partial table is
    // thrown away. In the third, both pages give 7 as the next start, so going on would ask for
    // the same page again; the malformed record there also gives the table attempt a skipped entry
    // to forget.
    const FallbackCase cases[] = {
        {"the volume will not open", false, {}},
        {"a request fails", true, {{true, EncodePage(7, {folder}), 0}, {false, {}, 5}}},
        {"the next start repeats", true,
         {{true, EncodePage(7, {malformed}), 0}, {true, EncodePage(7, {folder}), 0}, {false, {}, kErrorHandleEof}}},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        FakeVolume fake;
        fake.opens = c.opens;
        fake.replies = c.replies;
        state.session.SimulateScanning(true);
        RunMftScan(state, tree.RootString(), fake, sizes.Query());
        EXPECT_FALSE(state.session.IsScanning());
        EXPECT_FALSE(state.session.Progress().usedMftScan);
        EXPECT_EQ(state.session.Progress().skippedEntries, 0u);  // what the table lacked is not the walk's
        EXPECT_EQ(state.session.StatusText(), "Scan complete!");
        EXPECT_EQ(state.session.Results()->root->totalBytes, 42u);
    }
}

// A small tree for the size query: the root, Data below it, and a folder
// whose name ends in a backslash, as a damaged table could give one.
struct QueryTree {
    QueryTree()
    {
        root->path = "C:\\";
        // Only the root gets a path. The other nodes have just a name and a parent, so a query
        // path has to be put together by following the parents up to the root.
        for (const auto& [folder, parent, name] :
             {std::tuple{data, root, "Data"}, std::tuple{slashed, root, "odd\\"}, std::tuple{below, slashed, "x"}}) {
            folder->name = name;
            // The link upwards is a raw pointer while children are shared, so the nodes do not
            // keep each other alive in a circle.
            folder->parent = parent.get();
            parent->children.push_back(folder);
        }
    }
    // These initialisers run before the constructor's body, so all four nodes exist by the time it
    // links them.
    std::shared_ptr<FolderNode> root = std::make_shared<FolderNode>();
    std::shared_ptr<FolderNode> data = std::make_shared<FolderNode>();
    std::shared_ptr<FolderNode> slashed = std::make_shared<FolderNode>();
    std::shared_ptr<FolderNode> below = std::make_shared<FolderNode>();
};

// Does in one call what takes two: the folder's part is written into the buffer first, then the
// name is added behind it.
std::u16string FileQueryPath(const FolderNode& folder, std::u16string_view name)
{
    std::u16string path;
    BuildFolderQueryPath(path, folder);
    AppendQueryComponent(path, name);
    return path;
}

TEST(FileQueryPathTest, OneTrailingBackslashGoesBeforeTheSeparator)
{
    const QueryTree tree;
    EXPECT_EQ(FileQueryPath(*tree.root, u"pagefile.sys"), u"\\\\?\\C:\\pagefile.sys");
    EXPECT_EQ(FileQueryPath(*tree.data, u"a.dll"), u"\\\\?\\C:\\Data\\a.dll");
    EXPECT_EQ(FileQueryPath(*tree.slashed, u"a.dll"), u"\\\\?\\C:\\odd\\a.dll");
    EXPECT_EQ(FileQueryPath(*tree.below, u"a.dll"), u"\\\\?\\C:\\odd\\x\\a.dll");
    // The folder goes back to the very UTF-16 it came from; the name is the
    // table's own, lone surrogate and all.
    const std::u16string odd{u'x', 0xD800};
    // The tree is const, but that covers only its pointers; the node they point to can still be
    // renamed. 0xD800 alone is not valid UTF-16, and WTF-8 is the encoding that can carry it there
    // and back.
    tree.data->name = Utf16ToWtf8(odd);
    std::u16string expected(u"\\\\?\\C:\\");
    expected.append(odd).append(u"\\").append(odd);
    EXPECT_EQ(FileQueryPath(*tree.data, odd), expected);
}

TEST(FolderByRefTest, FindsEveryFolderByItsWholeReferenceAndKeepsTheFirst)
{
    FolderByRef byRef;
    // Asked before anything is added, 0 must come back as absent. It is added as a real reference
    // below, so it cannot double as a sign for an empty slot.
    EXPECT_EQ(byRef.Find(0), FolderByRef::kNone);
    // References that differ only in their sequence, in their highest bit,
    // or not at all; enough of them that the table grows several times.
    std::vector<std::uint64_t> refs{0, ~std::uint64_t{0}, 0x0001000000000040, 0x0002000000000040, 0x40};
    for (std::uint64_t i = 1; i <= 5000; ++i) {
        // The low part is 65, 129, 193 and so on, equal in its lowest six bits for all 5000, and
        // the sequence part cycles through 0 to 6. For i = 8 this gives 1 << 48 | 513.
        refs.push_back((i % 7) << 48 | (i * 64 + 1));
    }
    for (std::size_t i = 0; i < refs.size(); ++i) {
        auto folder = std::make_shared<FolderNode>();
        folder->name = std::to_string(i);
        ASSERT_TRUE(byRef.Add(refs[i], folder)) << i;
        // A repeat is refused and its folder dropped. The names checked below would be empty if it
        // had replaced the first one.
        EXPECT_FALSE(byRef.Add(refs[i], std::make_shared<FolderNode>())) << i;
    }
    ASSERT_EQ(byRef.Size(), refs.size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // Find returns the position in order of adding, and this must still hold after the table
        // has grown, so all references are looked up again once the last one is in.
        ASSERT_EQ(byRef.Find(refs[i]), i);
        EXPECT_EQ(byRef.Folder(static_cast<std::uint32_t>(i)).name, std::to_string(i));
    }
    // Index 0x40 is present with sequences 0, 1 and 2, but not with 3; a lookup that ignored the
    // sequence would wrongly succeed.
    EXPECT_EQ(byRef.Find(0x0003000000000040), FolderByRef::kNone);
    EXPECT_EQ(byRef.Find(1), FolderByRef::kNone);
}

// Files grouped by folder as the scan groups them: `perFolder[n]` files for
// folder n, in record order.
FilesByFolder Grouped(const std::vector<std::size_t>& perFolder)
{
    FilesByFolder files;
    files.firstOf.push_back(0);
    for (const std::size_t count : perFolder) {
        for (std::size_t i = 0; i < count; ++i) {
            files.records.push_back(static_cast<std::uint32_t>(files.records.size()));
        }
        files.firstOf.push_back(static_cast<std::uint32_t>(files.records.size()));
    }
    return files;
}

// The query learns each file's space, time and marks; a file the
// enumeration already knows to be a placeholder is announced as one, and
// whatever its allocation says, it takes no space here.
TEST(QueryFileSizesTest, SpaceTimeAndMarksComeWithTheSize)
{
    const QueryTree tree;
    const std::vector<std::shared_ptr<FolderNode>> folders{tree.root};
    std::vector<MftRecord> records(3);
    records[0] = MftRecord{0x42, 0x5, false, 0, -1, u"plain.txt"};
    records[1] = MftRecord{0x43, 0x5, false, 0, -1, u"cloud.docx"};
    records[1].flags = file_flags::kOnlineOnly;  // its recall attribute, as enumerated
    records[2] = MftRecord{0x44, 0x5, false, 0, -1, u"tagged.docx"};
    std::map<std::u16string, bool> announced;
    std::mutex mutex;
    const std::atomic<bool> noStop{false};
    QueryFileSizes(records, Grouped({3}), folders, noStop, [&](const std::u16string& path, bool placeholder, FileFacts& facts) {
        {
            // The query may be called from several threads, and a map must not be changed by two
            // of them at once. The facts belong to one call and need no lock.
            std::lock_guard lock(mutex);
            announced[path] = placeholder;
        }
        facts.size = 5000;
        facts.allocatedSize = 8192;
        facts.modified = 1'655'526'400;
        if (path.ends_with(u"tagged.docx")) {
            facts.attributes = win_attr::kReparsePoint | win_attr::kSparseFile;
            facts.reparseTag = 0x9000301A;
        }
        return true;
    });
    EXPECT_EQ(announced, (std::map<std::u16string, bool>{{u"\\\\?\\C:\\plain.txt", false},
                                                          {u"\\\\?\\C:\\cloud.docx", true},
                                                          {u"\\\\?\\C:\\tagged.docx", false}}));
    EXPECT_EQ(records[0].fileSize, 5000);
    EXPECT_EQ(records[0].diskSize, 8192u);
    EXPECT_EQ(records[0].modified, 1'655'526'400u);
    EXPECT_EQ(records[0].flags, 0);
    // The query reported 8192 for this file as well, but the flag set beforehand wins and survives
    // the call.
    EXPECT_EQ(records[1].diskSize, 0u);
    EXPECT_EQ(records[1].flags, file_flags::kOnlineOnly);
    // Its cloud tag alone does not make it away: its data is here.
    EXPECT_EQ(records[2].diskSize, 8192u);
    EXPECT_EQ(records[2].flags, file_flags::kSparse);
}

TEST(QueryFileSizesTest, SizesFailuresAndStops)
{
    AppState app;
    const QueryTree tree;
    // The root, an empty folder between, and Data.
    const std::vector<std::shared_ptr<FolderNode>> folders{tree.root, tree.slashed, tree.data};
    std::vector<MftRecord> records(3);
    // No folder has the reference 0x777. The file still gets the root's path, because the folder
    // comes from the grouping and not from the record's parent.
    records[0] = MftRecord{0x42, 0x777, false, 0, -1, u"under-root.txt"};
    records[1] = MftRecord{0x41, 0x40, false, 0, -1, u"big.bin"};
    records[2] = MftRecord{0x43, 0x40, false, 0, -1, u"missing.txt"};
    const FilesByFolder files = Grouped({1, 0, 2});
    const std::map<std::u16string, std::uint64_t> known{
        {u"\\\\?\\C:\\Data\\big.bin", (std::uint64_t{1} << 32)},  // high word 1, low word 0
        {u"\\\\?\\C:\\under-root.txt", 3},
    };
    auto query = [&](const std::u16string& path, bool, FileFacts& facts) {
        const auto found = known.find(path);
        if (found == known.end()) {
            return false;
        }
        facts.size = found->second;
        return true;
    };
    QueryFileSizes(records, files, folders, app.session.StopRequested(), query);
    EXPECT_EQ(records[0].fileSize, 3);
    EXPECT_EQ(records[1].fileSize, 4294967296);
    // A failed query leaves -2, which is distinct from -1 for a file that was never asked about.
    EXPECT_EQ(records[2].fileSize, -2);

    // Puts the records back to not asked, so that the stopped run below can be seen to leave them
    // untouched.
    for (MftRecord& record : records) {
        record.fileSize = -1;
    }
    std::atomic<int> calls{0};
    app.session.RequestStop();
    QueryFileSizes(records, files, folders, app.session.StopRequested(), [&](const std::u16string&, bool, FileFacts&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 0);
    for (const MftRecord& record : records) {
        EXPECT_EQ(record.fileSize, -1);
    }
    // With no records the bounds are all 0, and the call has to return without any work to share
    // out.
    std::vector<MftRecord> none;
    QueryFileSizes(none, Grouped({0, 0, 0}), folders, app.session.StopRequested(), query);
}

TEST(QueryFileSizesTest, RunsOnMoreThanOneThreadWhereThereAreCores)
{
    // The standard allows 0 here when the number of cores is unknown, so that case is skipped too.
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one core";
    }
    const QueryTree tree;
    // All 20000 files sit in one folder, so work divided by whole folders would stay on one
    // thread; the split has to go through the middle of a folder.
    std::vector<MftRecord> records(20000, MftRecord{0x9, 0x5, false, 0, -1, u"f"});
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<unsigned> work{0};
    const std::atomic<bool> noStop{false};
    QueryFileSizes(records, Grouped({records.size()}), {tree.root}, noStop, [&](const std::u16string&, bool, FileFacts& facts) {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        // Long enough that one thread cannot finish everything before the
        // others have started.
        for (int spin = 0; spin < 2000; ++spin) {
            work.fetch_add(1, std::memory_order_relaxed);
        }
        facts.size = 1;
        return true;
    });
    EXPECT_GE(threads.size(), 2u);
    // Every record must have been filled in, which shows that the shares of the threads leave no
    // gap between them.
    for (const MftRecord& record : records) {
        EXPECT_EQ(record.fileSize, 1);
    }
}

} // namespace
