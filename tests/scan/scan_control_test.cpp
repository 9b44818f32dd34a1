// Scan control across threads. Also built with ThreadSanitizer by the test
// script, so every hand-over here is checked for races.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "scan/scan_control.h"
#include "tests/support/temp_tree.h"

namespace {

// Waits for a condition with a deadline instead of sleeping a fixed time.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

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
            while (!app.stopRequested) {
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
    StartScan(app, tree.RootString());
    EXPECT_TRUE(app.scanThread.joinable());
    ASSERT_TRUE(WaitFor([&] { return !app.isScanning; }));
    EXPECT_EQ(app.rootFolder->totalBytes, 600u);
    EXPECT_EQ(app.filesScanned, 3u);
    std::lock_guard lock(app.statusMutex);
    EXPECT_EQ(app.statusText, "Scan complete!");
}

TEST_F(ScanControlTest, StartingAgainClearsAtOnceAndRebuilds)
{
    AppState app;
    StartScan(app, tree.RootString());
    ASSERT_TRUE(WaitFor([&] { return !app.isScanning; }));
    // Watched, not held: a freed node's address may well be handed out
    // again, so comparing addresses would prove nothing.
    const std::weak_ptr<FolderNode> first = app.rootFolder;
    app.selectedFolder = app.rootFolder->children.front().get();

    HoldAtFirstEntry hold;
    StartScan(app, tree.RootString(), hold.Probe(app));
    // The finished worker was joined and the old results are off AppState
    // at once; the new worker frees them before it reaches its first entry.
    EXPECT_TRUE(app.isScanning);
    EXPECT_EQ(app.rootFolder, nullptr);
    EXPECT_EQ(app.selectedFolder, nullptr);
    EXPECT_EQ(app.categories[1].fileCount, 0u);
    ASSERT_TRUE(WaitFor([&] { return hold.reached.load(); }));
    EXPECT_TRUE(first.expired());
    StopScan(app);
    EXPECT_TRUE(hold.released);
    EXPECT_FALSE(app.isScanning);
    EXPECT_FALSE(app.stopRequested);
    ASSERT_NE(app.rootFolder, nullptr);
    std::lock_guard lock(app.statusMutex);
    EXPECT_EQ(app.statusText, "Scan stopped.");
}

TEST_F(ScanControlTest, ASecondStartWhileScanningIsIgnored)
{
    AppState app;
    HoldAtFirstEntry hold;
    StartScan(app, tree.RootString(), hold.Probe(app));
    ASSERT_TRUE(WaitFor([&] { return hold.reached.load(); }));
    const std::thread::id worker = app.scanThread.get_id();
    StartScan(app, tree.RootString());
    EXPECT_EQ(app.scanThread.get_id(), worker);
    StopScan(app);
}

TEST_F(ScanControlTest, DestroyingTheStateStopsAndJoinsARunningScan)
{
    auto app = std::make_unique<AppState>();
    HoldAtFirstEntry hold;
    StartScan(*app, tree.RootString(), hold.Probe(*app));
    ASSERT_TRUE(WaitFor([&] { return hold.reached.load(); }));
    app.reset();
    EXPECT_TRUE(hold.released);
}

TEST_F(ScanControlTest, StopWithNoScanReturnsAtOnce)
{
    AppState app;
    StopScan(app);
    EXPECT_FALSE(app.isScanning);
    EXPECT_EQ(app.rootFolder, nullptr);
}

} // namespace
