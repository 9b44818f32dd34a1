/*
 * Checks that refreshing one path after a change on disk gives the same results as scanning again
 * from the start. Each case walks a temporary tree, changes it, refreshes, and then compares
 * folder figures, large files and category totals with those of a second AppState that walked the
 * changed tree. The other test checks the refusals, which must leave the results as they were.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/directory_walk.h"
#include "scan/results_refresh.h"
#include "scan/results_removal.h"
#include "views/app_state.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_figures.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Keeps the published order, so comparing two of these lists checks the order as well as the
// paths.
std::vector<std::string> LargePaths(const AppState& app)
{
    std::vector<std::string> paths;
    for (const LargeFileEntry& entry : app.session.Results()->largeFiles) {
        paths.push_back(entry.path);
    }
    return paths;
}

// A folder changed on disk after the scan, then walked again through the
// path Quillox knows it by: the figures become a fresh scan's.
TEST(ResultsRefreshTest, TheFolderNamedOrTheNearestOneHoldingItIsWalkedAgain)
{
    struct Case {
        // Also used as a key: the loop compares this text to find the case that needs symlinks, so
        // both places must change together.
        std::string what;
        std::function<void(const TempTree&)> change;
        std::string refreshed;  // below the scan root; "" for the root itself
    };
    const Case cases[] = {
        {"files added and removed", [](const TempTree& t) {
             fs::remove(t.Root() / "scan/a/film.mkv");
             t.File("scan/a/new/more.iso", 90 * kMiB);
         }, "a"},
        {"a folder that is gone", [](const TempTree& t) { fs::remove_all(t.Root() / "scan/a"); }, "a"},
        {"a folder made since the scan", [](const TempTree& t) { t.File("scan/b/made/clip.mp4", 70 * kMiB); },
         "b/made/deeper"},
        {"a folder holding the scanned one", [](const TempTree& t) { t.File("scan/b/late.txt", 5); }, "/.."},
        {"a folder now a link", [](const TempTree& t) {
             fs::remove_all(t.Root() / "scan/b");
             t.Symlink("scan/b", t.Root() / "elsewhere");
         }, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what == "a folder now a link" && !TempTree::CanMakeSymlinks()) {
            continue;
        }
        TempTree tree;
        tree.File("scan/top.txt", 10);
        tree.File("scan/a/film.mkv", 80 * kMiB);
        tree.File("scan/a/notes.txt", 2000);
        tree.File("scan/b/report.pdf", 60 * kMiB);
        // Lies beside the scanned folder, outside the first walk, and serves as the target in the
        // link case.
        tree.File("elsewhere/big.iso", 100 * kMiB);
        const std::string root = tree.RootString() + "/scan";
        AppState app;
        // Must run before the change, so that the app holds outdated figures for the refresh to
        // correct.
        app.session.WalkHere(root);
        c.change(tree);
        // "/.." is a marker and is not joined to the root: it selects the temporary directory that
        // holds "scan". The others are joined, so "b/made/deeper" names a folder that is in
        // neither the results nor the disk, and the nearest known one is "b".
        const std::string path = c.refreshed == "/.." ? tree.RootString() : root + "/" + c.refreshed;
        ASSERT_TRUE(RefreshFolderInResults(app, path));
        AppState fresh;
        fresh.session.WalkHere(root);
        ExpectSameTreeFigures(*app.session.Results()->root, *fresh.session.Results()->root);
        EXPECT_EQ(LargePaths(app), LargePaths(fresh));
        for (int i = 0; i < kCategoryCount; ++i) {
            EXPECT_EQ(app.session.Results()->categories[i].totalBytes, fresh.session.Results()->categories[i].totalBytes) << i;
            EXPECT_EQ(app.session.Results()->categories[i].fileCount, fresh.session.Results()->categories[i].fileCount) << i;
        }
    }
}

TEST(ResultsRefreshTest, APathOutsideTheTreeOrARunningScanChangesNothing)
{
    TempTree tree;
    tree.File("scan/a/film.mkv", 80 * kMiB);
    AppState app;
    app.session.WalkHere(tree.RootString() + "/scan");
    const FolderNode* before = app.session.Results()->root.get();
    // Gives a wrongly accepted refresh something to find: the total would become 160 MiB with two
    // large files, not 80 MiB with one.
    tree.File("scan/a/late.mkv", 80 * kMiB);
    EXPECT_FALSE(RefreshFolderInResults(app, tree.RootString() + "/other"));
    EXPECT_FALSE(RefreshFolderInResults(app, tree.RootString() + "/scanner"));  // shares only a prefix
    EXPECT_FALSE(RefreshFolderInResults(app, "the Trash"));
    // The path below is a scanned folder, so the running scan is the reason left for refusing it.
    app.session.SimulateScanning(true);
    EXPECT_FALSE(RefreshFolderInResults(app, tree.RootString() + "/scan/a"));
    app.session.SimulateScanning(false);
    EXPECT_EQ(app.session.Results()->root.get(), before);
    EXPECT_EQ(app.session.Results()->root->totalBytes, 80 * kMiB);
    EXPECT_EQ(app.session.Results()->largeFiles.size(), 1u);
}

} // namespace
