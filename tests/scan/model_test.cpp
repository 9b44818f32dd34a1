#include <gtest/gtest.h>

#include "scan/model.h"
#include "tests/support/extension_figures.h"
#include "scan/scan_control.h"

namespace {

TEST(AppStateTest, StartsWithFiveLabelledEmptyCategoriesAndNoResults)
{
    AppState app;
    const char* labels[] = {"Applications (.exe, .dll)", "Media (.mp4, .jpg, .mp3)", "Documents (.pdf, .docx)",
                            "Junk Files (.tmp, .log)", "Other"};
    ASSERT_EQ(app.categories.size(), 5u);
    int key = 0;
    for (const auto& [value, stats] : app.categories) {
        EXPECT_EQ(value, key);
        EXPECT_EQ(stats.label, labels[key]);
        EXPECT_EQ(stats.totalBytes, 0u);
        EXPECT_EQ(stats.fileCount, 0u);
        ++key;
    }
    EXPECT_TRUE(app.largeFiles.empty());
    EXPECT_EQ(app.rootFolder, nullptr);
    EXPECT_FALSE(app.isScanning);
    EXPECT_FALSE(app.stopRequested);
    EXPECT_EQ(app.filesScanned, 0u);
    EXPECT_FALSE(app.usedMftScan);
    EXPECT_TRUE(app.statusText.empty());
    EXPECT_FALSE(app.scanThread.joinable());
    EXPECT_EQ(app.diskTotalGb, 0.0f);
    EXPECT_EQ(app.activeTab, 0);
    EXPECT_FALSE(app.storageSampled);
    EXPECT_EQ(app.selectedFolder, nullptr);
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
    EXPECT_EQ(node.mapWidth, 0.0f);
}

TEST(AppStateTest, ResetKeepsLabelsAndDropsResultsAndSelection)
{
    AppState app;
    app.categories[1].totalBytes = 10;
    app.categories[1].fileCount = 1;
    app.largeFiles.push_back({"/big", 100, FileCategory::Media});
    app.rootFolder = std::make_shared<FolderNode>();
    app.selectedFolder = app.rootFolder.get();
    app.filesScanned = 7;
    app.usedMftScan = true;
    app.statusText = "Scan complete!";

    ResetScanResults(app);

    EXPECT_EQ(app.categories[1].label, "Media (.mp4, .jpg, .mp3)");
    EXPECT_EQ(app.categories[1].totalBytes, 0u);
    EXPECT_EQ(app.categories[1].fileCount, 0u);
    EXPECT_TRUE(app.largeFiles.empty());
    EXPECT_EQ(app.rootFolder, nullptr);
    EXPECT_EQ(app.selectedFolder, nullptr);
    EXPECT_EQ(app.filesScanned, 0u);
    EXPECT_FALSE(app.usedMftScan);
    EXPECT_TRUE(app.statusText.empty());
}

TEST(AppStateTest, StopWithoutWorkerChangesNothing)
{
    AppState app;
    app.statusText = "kept";
    StopScan(app);
    EXPECT_FALSE(app.stopRequested);
    EXPECT_EQ(app.statusText, "kept");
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
        child->parent = at;
        at->children.push_back(child);
        at = child.get();
        if (level == kHeldLevel) {
            held = child;
        }
    }
    std::weak_ptr<FolderNode> bottom = at->parent->children.front();
    root.reset();

    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(bottom.expired());
    int below = 0;
    for (const FolderNode* node = held.get(); !node->children.empty(); node = node->children.front().get()) {
        ++below;
    }
    EXPECT_EQ(below, kLevels - kHeldLevel);
    held.reset();
    EXPECT_TRUE(bottom.expired());
}

} // namespace
