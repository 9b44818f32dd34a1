/*
 * Checks how counted files turn into folder totals, and how finished results reach the session.
 * The first tests add files straight to FolderNode chains and read the totals back. The random
 * test uses that chain roll-up as the yardstick for two SubtreeTally folds, one fed file by file
 * and one fed from compact figures. The PublishTest cases fill a ScanResults with CountFile first
 * and only then call Publish, after which the outcome is read from the session.
 */
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/accumulate.h"
#include "views/app_state.h"
#include "tests/support/extension_figures.h"

namespace {

// Both files are added to the child only, so the root can reach 107 bytes and 2 files only through
// the parent pointer. The detached folder has no parent, so its 50 bytes must show up in neither
// of the other two.
TEST(AddFileToFolderChainTest, RollsUpToTheRootAndStopsAtADetachedFolder)
{
    FolderNode root;
    FolderNode child;
    child.parent = &root;
    FolderNode detached;

    AddFileToFolderChain(&child, 100, FileCategory::Media, ".jpg");
    AddFileToFolderChain(&child, 7, FileCategory::Other, "");
    AddFileToFolderChain(&detached, 50, FileCategory::Junk, ".log");

    for (const FolderNode* node : {&root, &child}) {
        EXPECT_EQ(node->totalBytes, 107u);
        EXPECT_EQ(node->fileCount, 2u);
        // Index 1 is Media and index 4 is Other, as the two files added above show.
        EXPECT_EQ(node->categoryBytes[1], 100u);
        EXPECT_EQ(node->categoryBytes[4], 7u);
        // A file without extension enters no key and never leads.
        EXPECT_EQ(ExtensionMap(node->extensions).size(), 1u);
        EXPECT_EQ(node->extensions.Dominant(), ".jpg");
    }
    EXPECT_EQ(detached.totalBytes, 50u);
}

// The lead changes only when another extension has strictly more bytes. At 10 against 10 the
// earlier .txt stays in front; one more byte makes .log 11 and it takes over.
TEST(AddFileToFolderChainTest, DominantExtensionKeepsTheFirstOnATie)
{
    FolderNode folder;
    AddFileToFolderChain(&folder, 10, FileCategory::Document, ".txt");
    AddFileToFolderChain(&folder, 10, FileCategory::Junk, ".log");
    EXPECT_EQ(folder.extensions.Dominant(), ".txt");
    AddFileToFolderChain(&folder, 1, FileCategory::Junk, ".log");
    EXPECT_EQ(folder.extensions.Dominant(), ".log");
}

// An extension seen only on empty files is still a key with 0 bytes, and it can be dominant. A
// second extension at 0 is a tie, so .tmp keeps the lead.
TEST(AddFileToFolderChainTest, EmptyFileStillEntersItsExtension)
{
    FolderNode folder;
    AddFileToFolderChain(&folder, 0, FileCategory::Junk, ".tmp");
    EXPECT_EQ(ExtensionMap(folder.extensions).at(".tmp"), 0u);
    EXPECT_EQ(folder.extensions.Dominant(), ".tmp");
    AddFileToFolderChain(&folder, 0, FileCategory::Junk, ".log");
    EXPECT_EQ(folder.extensions.Dominant(), ".tmp");
}

// The folded tally must leave in every folder exactly what rolling each
// file up its chain leaves, dominant extension and its tie rule included.
// Small sizes from a short list make ties and empty files common.
TEST(SubtreeTallyTest, MatchesChainRollUpOnRandomTrees)
{
    const char* extensions[] = {"", ".a", ".b", ".c", ".d"};
    const std::uint64_t sizes[] = {0, 0, 1, 2, 3, 5};
    // The seeds are fixed, so a failing tree can be built again from the seed named in the trace.
    // Adding or moving a random draw changes everything drawn after it for that seed.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        constexpr int kFolders = 6;
        std::vector<FolderNode> chained(kFolders);
        std::vector<int> parentOf(kFolders, -1);
        for (int i = 1; i < kFolders; ++i) {
            // A parent always has a lower number than its child: folder 1 can only hang under 0,
            // folder 3 under 0, 1 or 2. This rules out cycles, makes folder 0 the root, and lets
            // the folds below run from the highest number down.
            parentOf[i] = static_cast<int>(random() % i);
            // The pointer goes into the vector itself, so chained must not be resized after this
            // loop.
            chained[i].parent = &chained[parentOf[i]];
        }
        std::vector<SubtreeTally> tallies(kFolders);
        // The same files kept compactly per folder, as the table scan keeps
        // them: own totals, and per extension its bytes and reached index.
        struct Own {
            FolderNode totals;
            std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> extensions;
        };
        std::vector<Own> own(kFolders);
        ExtensionTable table;
        const int files = static_cast<int>(random() % 30);
        for (int f = 0; f < files; ++f) {
            const int folder = static_cast<int>(random() % kFolders);
            const std::string extension = extensions[random() % 5];
            const std::uint64_t size = sizes[random() % 6];
            // The category is drawn independently of the extension, so a mix-up between the two
            // sets of figures cannot cancel out.
            const auto category = static_cast<FileCategory>(random() % kCategoryCount);
            // On the disk: rounded up to blocks, a hole, or a placeholder
            // whose claimed allocation must count as nothing.
            const std::uint64_t disk = sizes[random() % 6] * 4096;
            const std::uint8_t flags = random() % 4 == 0 ? file_flags::kOnlineOnly : 0;
            // The expected figure is worked out here apart from the code under test. A placeholder
            // claiming 3 * 4096 bytes adds 0, any other file adds all of disk.
            const std::uint64_t counted = flags != 0 ? 0 : disk;
            const FileRecord record = MakeFileRecord(size, disk, category, 0, flags);
            AddFileToFolderChain(&chained[folder], record, extension);
            // The file's number f goes along as its place in the counting order. After a merge the
            // tallies no longer see the files one by one, so a tie between extensions can only be
            // settled by these numbers.
            tallies[folder].AddFile(record, table.Id(extension), static_cast<std::uint64_t>(f));
            own[folder].totals.totalBytes += size;
            own[folder].totals.diskBytes += counted;
            own[folder].totals.fileCount += 1;
            own[folder].totals.categoryBytes[static_cast<int>(category)] += size;
            own[folder].totals.categoryDiskBytes[static_cast<int>(category)] += counted;
            own[folder].totals.categoryFiles[static_cast<int>(category)] += 1;
            if (!extension.empty()) {
                // A first file enters its extension even when empty, with 0 bytes and its own
                // number. Only files with bytes move the number on, so it names the file at which
                // the sum reached its present value. With 5 bytes at file 2 and an empty file at 7
                // the entry stays at 5 and 2, because the empty file did not change the sum.
                const auto [at, added] = own[folder].extensions.try_emplace(table.Id(extension), 0, f);
                if (size > 0) {
                    at->second.first += size;
                    at->second.second = static_cast<std::uint64_t>(f);
                }
            }
        }
        std::vector<SubtreeTally> compact(kFolders);
        std::vector<FolderNode> compactFolded(kFolders);
        for (int i = kFolders - 1; i >= 0; --i) {
            // The tallies of the children have already been merged in when the folder's own
            // figures are added, the reverse of the other fold, where the own files come first.
            // Both orders must give the same result.
            compact[i].AddOwnTotals(own[i].totals);
            for (const auto& [id, figures] : own[i].extensions) {
                compact[i].AddExtension(id, figures.first, figures.second);
            }
            // Written out before the merge into the parent. By now all children, having higher
            // numbers, are included, so this is the complete subtree.
            compact[i].WriteTo(compactFolded[i], table);
            if (parentOf[i] >= 0) {
                compact[parentOf[i]].Merge(compact[i]);
            }
        }
        // Children have higher numbers than their parents: fold upwards.
        std::vector<FolderNode> folded(kFolders);
        for (int i = kFolders - 1; i >= 0; --i) {
            tallies[i].WriteTo(folded[i], table);
            if (parentOf[i] >= 0) {
                tallies[parentOf[i]].Merge(tallies[i]);
            }
        }
        for (int i = 0; i < kFolders; ++i) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " folder " + std::to_string(i));
            EXPECT_EQ(folded[i].totalBytes, chained[i].totalBytes);
            EXPECT_EQ(folded[i].diskBytes, chained[i].diskBytes);
            EXPECT_EQ(folded[i].fileCount, chained[i].fileCount);
            EXPECT_EQ(folded[i].categoryBytes, chained[i].categoryBytes);
            EXPECT_EQ(folded[i].categoryDiskBytes, chained[i].categoryDiskBytes);
            EXPECT_EQ(folded[i].categoryFiles, chained[i].categoryFiles);
            EXPECT_EQ(ExtensionMap(folded[i].extensions), ExtensionMap(chained[i].extensions));
            EXPECT_EQ(folded[i].extensions.Dominant(), chained[i].extensions.Dominant());
            EXPECT_EQ(compactFolded[i].totalBytes, chained[i].totalBytes);
            EXPECT_EQ(compactFolded[i].diskBytes, chained[i].diskBytes);
            EXPECT_EQ(compactFolded[i].categoryBytes, chained[i].categoryBytes);
            EXPECT_EQ(compactFolded[i].categoryDiskBytes, chained[i].categoryDiskBytes);
            EXPECT_EQ(compactFolded[i].categoryFiles, chained[i].categoryFiles);
            EXPECT_EQ(ExtensionMap(compactFolded[i].extensions), ExtensionMap(chained[i].extensions));
            EXPECT_EQ(compactFolded[i].extensions.Dominant(), chained[i].extensions.Dominant());
        }
    }
}

// Gives each test a session and a fresh result to fill. Files go into both the session's progress
// and results, then Publish passes the results on. The paths are mere text; nothing is read from
// the disk.
class PublishTest : public testing::Test {
protected:
    PublishTest()
    {
        results = BeginScanResults("/root");
    }
    // Hands the results to the session as a scanner that counted them.
    void Publish(const char* completionText, const ScanProbe* probe = nullptr)
    {
        std::vector<ScanAttempt> counted;
        // The scanner moves results out of the fixture, so it can deliver them only once per test.
        // Checks made after Publish must read app.session.Results() instead of this member.
        counted.push_back({ScannerKind::Walk, [this, completionText](const ScanContext&) {
                               return ScanOutcome::Counted(std::move(results), completionText);
                           }});
        app.session.RunHere(std::move(counted), probe);
    }
    AppState app;
    ScanResults results;
};

TEST_F(PublishTest, KeepsTheHundredLargestInDescendingOrder)
{
    for (std::uint64_t i = 0; i < 150; ++i) {
        // Since 7919 and 150 share no factor, the remainder takes each value from 0 to 149 once,
        // out of order. The sizes therefore run from the threshold + 1 to the threshold + 150
        // without duplicates, and sorting has real work to do.
        CountFile(app.session.Progress(), results, kLargeFileThreshold + 1 + (i * 7919) % 150, FileCategory::Media,
                  [i] { return "/root/f" + std::to_string(i); });
    }
    // A file exactly at the threshold is counted but not listed as large: the list stays at 150
    // while the file count becomes 151.
    CountFile(app.session.Progress(), results, kLargeFileThreshold, FileCategory::Media, [] { return std::string("/root/at"); });
    // Counting keeps every large file; the cut to kMaxLargeFiles and the sorting show only after
    // publishing.
    EXPECT_EQ(results.largeFiles.size(), 150u);
    Publish("Scan complete!");

    ASSERT_EQ(app.session.Results()->largeFiles.size(), kMaxLargeFiles);
    for (std::size_t i = 0; i < app.session.Results()->largeFiles.size(); ++i) {
        EXPECT_EQ(app.session.Results()->largeFiles[i].size, kLargeFileThreshold + 150 - i);
    }
    EXPECT_EQ(app.session.Results()->categories[1].fileCount, 151u);
    EXPECT_EQ(app.session.Progress().filesScanned, 151u);
    EXPECT_FALSE(app.session.IsScanning());
    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.Results()->root->path, "/root");
    EXPECT_EQ(app.session.Results()->categories[1].label, "Media (.mp4, .jpg, .mp3)");
}

// A sparse file is large by its length, listed with what it takes on the
// disk; a placeholder counts nothing on the disk whatever it claims.
TEST_F(PublishTest, CountsBothSizesAndListsTheTimeAndFlags)
{
    const std::uint64_t big = kLargeFileThreshold + 1;
    CountFile(app.session.Progress(), results,
              MakeFileRecord(big, 8192, FileCategory::Media, 1700000000, file_flags::kSparse),
              [] { return std::string("/root/image"); });
    CountFile(app.session.Progress(), results,
              MakeFileRecord(big, big + 4095, FileCategory::Media, -5, file_flags::kOnlineOnly),
              [] { return std::string("/root/cloud"); });
    CountFile(app.session.Progress(), results, MakeFileRecord(10, 4096, FileCategory::Media, 0, 0),
              [] { return std::string("/root/small"); });

    EXPECT_EQ(results.categories[1].totalBytes, 2 * big + 10);
    EXPECT_EQ(results.categories[1].diskBytes, 8192u + 4096u);
    EXPECT_EQ(results.categories[1].fileCount, 3u);
    // The entries are read before publishing, so they stand in the order they were counted. The
    // 10-byte file is in the category totals but not in this list.
    ASSERT_EQ(results.largeFiles.size(), 2u);
    EXPECT_EQ(results.largeFiles[0].diskSize, 8192u);
    EXPECT_EQ(results.largeFiles[0].modified, 1700000000);
    EXPECT_EQ(results.largeFiles[0].flags, file_flags::kSparse);
    EXPECT_EQ(results.largeFiles[1].diskSize, 0u);
    EXPECT_EQ(results.largeFiles[1].modified, 0);  // before 1970: unknown
    EXPECT_EQ(results.largeFiles[1].flags, file_flags::kOnlineOnly);
}

TEST_F(PublishTest, StatusTextFollowsTheStopRequestAtThatMoment)
{
    // The stop comes before the run, and the scanner still reports a full count with its
    // completion text. The run must neither clear the earlier request nor let that text win.
    app.session.RequestStop();
    Publish("Scan complete!");
    EXPECT_EQ(app.session.StatusText(), "Scan stopped.");
}

TEST_F(PublishTest, StopAfterTheStatusTextKeepsTheCompletionText)
{
    ScanProbe probe;
    bool isScanningWhenProbed = false;
    // IsScanning has to be sampled inside the callback, because the flag is already down once
    // Publish returns. The variable starts as false, so the test also fails if the callback never
    // runs.
    probe.afterStatusText = [&] {
        app.session.RequestStop();
        isScanningWhenProbed = app.session.IsScanning();
    };
    Publish("Scan complete!", &probe);
    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    // The flag is the very last write.
    EXPECT_TRUE(isScanningWhenProbed);
    EXPECT_FALSE(app.session.IsScanning());
}

} // namespace
