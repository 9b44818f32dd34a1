// Folder chains longer than the 260 characters of an ordinary Windows path:
// the walk must reach the bottom and count everything there, on every system.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "platform/dir_reader.h"
#include "tests/support/extension_figures.h"
#include "scan/directory_walk.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kLevels = 4;
constexpr std::size_t kNameLength = 120;
constexpr std::size_t kOrdinaryPathLimit = 260;

std::string LevelName(std::size_t level)
{
    const std::string label = "level" + std::to_string(level) + "-";
    return label + std::string(kNameLength - label.size(), 'x');
}

std::string Join(std::string folder, const std::string& name)
{
    folder.push_back(kPathSeparator);
    return folder + name;
}

// A chain root/level1.../level2.../level3.../level4... with a file at the
// top, one halfway and a large one at the bottom. Made with short names and
// renamed from the bottom up, so that every single call names a short path
// and the chain is made the same way on every system; only the walk ever
// sees the long paths. Returns the folder paths from the top down.
std::vector<std::string> BuildDeepChain(const TempTree& tree)
{
    tree.File("top.txt", 1);
    tree.File("a/b/middle.txt", 10);
    tree.File("a/b/c/d/bottom.mp4", 60 * kMiB);
    const std::vector<std::string> shortPaths = {"a", "a/b", "a/b/c", "a/b/c/d"};
    for (std::size_t level = kLevels; level-- > 0;) {
        const fs::path from = (tree.Root() / shortPaths[level]).make_preferred();
        fs::rename(from, from.parent_path() / LevelName(level + 1));
    }
    std::vector<std::string> folders;
    std::string path = tree.RootString();
    for (std::size_t level = 1; level <= kLevels; ++level) {
        path = Join(path, LevelName(level));
        folders.push_back(path);
    }
    return folders;
}

TEST(DeepPathTest, WalkCountsEverythingBelowTheOrdinaryPathLimit)
{
    TempTree tree;
    const std::vector<std::string> folders = BuildDeepChain(tree);
    const std::string bottomFile = Join(folders.back(), "bottom.mp4");
    ASSERT_GT(bottomFile.size(), kOrdinaryPathLimit);

    AppState app;
    app.session.SimulateScanning(true);
    app.session.WalkHere(tree.RootString());

    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    EXPECT_EQ(app.session.Progress().skippedEntries, 0u);
    EXPECT_EQ(app.session.Progress().filesScanned, 3u);
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.Results()->root->totalBytes, 60 * kMiB + 11);
    EXPECT_EQ(app.session.Results()->root->fileCount, 3u);

    const std::uint64_t expectedBytes[kLevels] = {60 * kMiB + 10, 60 * kMiB + 10, 60 * kMiB, 60 * kMiB};
    const std::uint64_t expectedFiles[kLevels] = {2, 2, 1, 1};
    const FolderNode* folder = app.session.Results()->root.get();
    for (std::size_t level = 0; level < kLevels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level + 1));
        ASSERT_EQ(folder->children.size(), 1u);
        folder = folder->children[0].get();
        EXPECT_EQ(folder->name, LevelName(level + 1));
        EXPECT_EQ(folder->path, folders[level]);
        EXPECT_EQ(folder->totalBytes, expectedBytes[level]);
        EXPECT_EQ(folder->fileCount, expectedFiles[level]);
    }
    EXPECT_EQ(folder->extensions.Dominant(), ".mp4");

    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    EXPECT_EQ(app.session.Results()->largeFiles[0].path, bottomFile);
    EXPECT_EQ(app.session.Results()->largeFiles[0].size, 60 * kMiB);
}

TEST(DeepPathTest, ListingAFolderPastTheLimitGivesItsEntries)
{
    TempTree tree;
    const std::vector<std::string> folders = BuildDeepChain(tree);
    ASSERT_GT(folders.back().size(), kOrdinaryPathLimit);

    VolumeIdentity volume;
    ASSERT_TRUE(IdentifyRootVolume(folders.back(), volume));
    const std::atomic<bool> noStop{false};
    const DirListing listing = ListDirectory(folders.back(), volume, noStop);
    EXPECT_EQ(listing.outcome, ListingOutcome::Complete);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.Name(listing.entries[0]), "bottom.mp4");
    EXPECT_EQ(listing.entries[0].kind, EntryKind::RegularFile);
    EXPECT_EQ(listing.entries[0].size, 60 * kMiB);
}

} // namespace
