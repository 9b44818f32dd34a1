// Scan control across threads. Also built with ThreadSanitizer by the test
// script, so every hand-over here is checked for races.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/published_results.h"
#include "views/app_state.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait_for.h"

namespace {

// Waits for a condition with a deadline instead of sleeping a fixed time.
// A probe that holds the worker at its first entry until a stop is requested,
// so that a test can act while the scan is certainly running.
struct HoldAtFirstEntry {
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};

    ScanProbe Probe(AppState& app)
    {
        ScanProbe probe;
        probe.beforeEntry = [this, &app](std::string_view) {
            if (reached.exchange(true)) {
                return;
            }
            while (!app.session.StopRequested()) {
                std::this_thread::yield();
            }
            released = true;
        };
        return probe;
    }
};

class ScanControlTest : public testing::Test {
protected:
    ScanControlTest()
    {
        tree.File("a/one.txt", 100);
        tree.File("a/two.jpg", 200);
        tree.File("b/three", 300);
    }
    TempTree tree;
};

TEST_F(ScanControlTest, ScanRunsOnAWorkerAndPublishes)
{
    AppState app;
    app.session.Start(tree.RootString());
    EXPECT_TRUE(app.session.HasWorker());
    ASSERT_TRUE(WaitFor([&] { return !app.session.IsScanning(); }));
    EXPECT_EQ(app.session.Results()->root->totalBytes, 600u);
    EXPECT_EQ(app.session.Progress().filesScanned, 3u);
    EXPECT_EQ(app.session.Progress().bytesScanned, 600u);
    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    EXPECT_EQ(app.session.Results()->scanMethod, "directory walk");
    EXPECT_FALSE(app.session.Results()->stopped);
}

TEST_F(ScanControlTest, StartingAgainClearsAtOnceAndRebuilds)
{
    AppState app;
    app.session.Start(tree.RootString());
    ASSERT_TRUE(WaitFor([&] { return !app.session.IsScanning(); }));
    // Watched, not held: a freed node's address may well be handed out
    // again, so comparing addresses would prove nothing.
    const std::weak_ptr<FolderNode> first = app.session.Results()->root;
    CurrentView(app).selectedFolder = app.session.Results()->root->children.front().get();

    HoldAtFirstEntry hold;
    app.session.Start(tree.RootString(), hold.Probe(app));
    // The finished worker was joined and the old results are off AppState
    // at once; the new worker frees them before it reaches its first entry.
    EXPECT_TRUE(app.session.IsScanning());
    EXPECT_EQ(PublishedRoot(app), nullptr);
    EXPECT_EQ(CurrentView(app).selectedFolder, nullptr);
    EXPECT_EQ(PublishedFileCount(app, 1), 0u);
    ASSERT_TRUE(WaitFor([&] { return hold.reached.load(); }));
    EXPECT_TRUE(first.expired());
    app.session.Stop();
    EXPECT_TRUE(hold.released);
    EXPECT_FALSE(app.session.IsScanning());
    EXPECT_FALSE(app.session.StopRequested());
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.StatusText(), "Scan stopped.");
}

TEST_F(ScanControlTest, ASecondStartWhileScanningIsIgnored)
{
    AppState app;
    HoldAtFirstEntry hold;
    app.session.Start(tree.RootString(), hold.Probe(app));
    ASSERT_TRUE(WaitFor([&] { return hold.reached.load(); }));
    const std::thread::id worker = app.session.WorkerId();
    app.session.Start(tree.RootString());
    EXPECT_EQ(app.session.WorkerId(), worker);
    app.session.Stop();
}

TEST_F(ScanControlTest, DestroyingTheStateStopsAndJoinsARunningScan)
{
    auto app = std::make_unique<AppState>();
    HoldAtFirstEntry hold;
    (*app).session.Start(tree.RootString(), hold.Probe(*app));
    ASSERT_TRUE(WaitFor([&] { return hold.reached.load(); }));
    app.reset();
    EXPECT_TRUE(hold.released);
}

TEST_F(ScanControlTest, StopWithNoScanReturnsAtOnce)
{
    AppState app;
    app.session.Stop();
    EXPECT_FALSE(app.session.IsScanning());
    EXPECT_EQ(app.session.Results()->root, nullptr);
}

} // namespace
