/*
 * Checks the empty starting state of the scan data and what clears it again. The AppState tests
 * read results, progress and status through the session: one looks at a new object, one fills the
 * fields and calls Reset, and one calls Stop with no worker. Smaller tests cover category labels
 * for both desktops and a new folder node. The last test builds a long chain of folders and drops
 * it from the top, to show how the nodes share ownership when the tree goes away.
 */
#include <gtest/gtest.h>

#include "scan/model.h"
#include "tests/support/extension_figures.h"
#include "views/app_state.h"

namespace {

// The examples in a label are the desktop's own: a Linux system has no
// .exe to show.
TEST(CategoryLabelTest, ApplicationsAreNamedByEachDesktopsOwnFiles)
{
    EXPECT_STREQ(CategoryLabel(FileCategory::Application, Desktop::Windows), "Applications (.exe, .dll)");
    EXPECT_STREQ(CategoryLabel(FileCategory::Application, Desktop::Linux), "Applications (.so, .deb)");
    for (const Desktop desktop : {Desktop::Windows, Desktop::Linux}) {
        EXPECT_STREQ(CategoryLabel(FileCategory::Media, desktop), "Media (.mp4, .jpg, .mp3)");
        EXPECT_STREQ(CategoryLabel(FileCategory::Other, desktop), "Other");
    }
}

TEST(AppStateTest, StartsWithFiveLabelledEmptyCategoriesAndNoResults)
{
    AppState app;
    // Indexed by category key. The first entry depends on the desktop the test runs on, so it is
    // asked for instead of written out.
    const char* labels[] = {CategoryLabel(FileCategory::Application, ThisDesktop()), "Media (.mp4, .jpg, .mp3)",
                            "Documents (.pdf, .docx)", "Junk Files (.tmp, .log)", "Other"};
    // An assertion that ends the test, because the loop below reads labels[key] and a sixth
    // category would run past the array.
    ASSERT_EQ(app.session.Results()->categories.size(), 5u);
    int key = 0;
    for (const auto& [value, stats] : app.session.Results()->categories) {
        // Comparing with a running counter proves that the keys are 0 to 4, in order and without
        // gaps.
        EXPECT_EQ(value, key);
        EXPECT_EQ(stats.label, labels[key]);
        EXPECT_EQ(stats.totalBytes, 0u);
        EXPECT_EQ(stats.fileCount, 0u);
        ++key;
    }
    EXPECT_TRUE(app.session.Results()->largeFiles.empty());
    EXPECT_EQ(app.session.Results()->root, nullptr);
    EXPECT_FALSE(app.session.IsScanning());
    EXPECT_FALSE(app.session.StopRequested());
    EXPECT_EQ(app.session.Progress().filesScanned, 0u);
    EXPECT_FALSE(app.session.Progress().usedMftScan);
    EXPECT_TRUE(app.session.StatusText().empty());
    EXPECT_FALSE(app.session.HasWorker());
    EXPECT_EQ(app.diskTotalGb, 0.0f);
    EXPECT_EQ(app.activeTab, 0);
    EXPECT_FALSE(app.storageSampled);
    EXPECT_EQ(CurrentView(app).selectedFolder, nullptr);
    EXPECT_FALSE(app.openCleanupConfirm);
}

TEST(AppStateTest, NewFolderNodeIsEmpty)
{
    FolderNode node;
    EXPECT_TRUE(node.name.empty());
    EXPECT_EQ(node.totalBytes, 0u);
    for (std::uint64_t bytes : node.categoryBytes) {
        EXPECT_EQ(bytes, 0u);
    }
    EXPECT_TRUE(ExtensionMap(node.extensions).empty());
    EXPECT_EQ(node.parent, nullptr);
}

TEST(AppStateTest, ResetKeepsLabelsAndDropsResultsAndSelection)
{
    AppState app;
    app.session.Results()->categories[1].totalBytes = 10;
    app.session.Results()->categories[1].fileCount = 1;
    app.session.Results()->largeFiles.push_back({"/big", 100, FileCategory::Media});
    app.session.Results()->root = std::make_shared<FolderNode>();
    // The selection is taken with get() and owns nothing, so it would dangle if Reset dropped the
    // tree and left it set.
    CurrentView(app).selectedFolder = app.session.Results()->root.get();
    app.session.Progress().filesScanned = 7;
    app.session.Progress().usedMftScan = true;
    app.session.Progress().SetStatus("Scan complete!");

    app.session.Reset();

    EXPECT_EQ(app.session.Results()->categories[1].label, "Media (.mp4, .jpg, .mp3)");
    EXPECT_EQ(app.session.Results()->categories[1].totalBytes, 0u);
    EXPECT_EQ(app.session.Results()->categories[1].fileCount, 0u);
    EXPECT_TRUE(app.session.Results()->largeFiles.empty());
    EXPECT_EQ(app.session.Results()->root, nullptr);
    EXPECT_EQ(CurrentView(app).selectedFolder, nullptr);
    EXPECT_EQ(app.session.Progress().filesScanned, 0u);
    EXPECT_FALSE(app.session.Progress().usedMftScan);
    EXPECT_TRUE(app.session.StatusText().empty());
}

TEST(AppStateTest, StopWithoutWorkerChangesNothing)
{
    AppState app;
    app.session.Progress().SetStatus("kept");
    // With no worker running there is nothing to stop, so neither a stop request nor a new status
    // text may be left behind.
    app.session.Stop();
    EXPECT_FALSE(app.session.StopRequested());
    EXPECT_EQ(app.session.StatusText(), "kept");
}

// A chain deeper than any thread's stack could free one level per call.
// A part of it still held elsewhere outlives the rest, whole.
TEST(FolderNodeTest, AVeryDeepTreeIsFreedWithoutRecursionAndHeldPartsSurvive)
{
    constexpr int kLevels = 200000;
    constexpr int kHeldLevel = 150000;
    auto root = std::make_shared<FolderNode>();
    std::shared_ptr<FolderNode> held;
    FolderNode* at = root.get();
    for (int level = 1; level <= kLevels; ++level) {
        auto child = std::make_shared<FolderNode>();
        // The parent link is a plain pointer. An owning one would form a cycle with children, and
        // releasing the root would then free nothing.
        child->parent = at;
        at->children.push_back(child);
        at = child.get();
        if (level == kHeldLevel) {
            held = child;
        }
    }
    // The loop leaves `at` on the deepest node as a plain pointer, so the owning pointer is
    // fetched through its parent. A weak pointer watches the node without keeping it alive.
    std::weak_ptr<FolderNode> bottom = at->parent->children.front();
    // Releases the levels above the held one. The chain stops there because `held` is still an
    // owner.
    root.reset();

    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(bottom.expired());
    int below = 0;
    // Steps from level 150000 down to the node without children at level 200000, which makes 50000
    // steps if nothing below was lost.
    for (const FolderNode* node = held.get(); !node->children.empty(); node = node->children.front().get()) {
        ++below;
    }
    EXPECT_EQ(below, kLevels - kHeldLevel);
    held.reset();
    EXPECT_TRUE(bottom.expired());
}

} // namespace
