// The keeper's reports and the inbox that receives them: each report
// carries the scan it belongs to, the inbox shows nothing for any other,
// and the keeper finishes what it was handed before it goes. Every
// database lives in the test's own temporary folder.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history_comparison.h"
#include "history/history_inbox.h"
#include "history/history_keeper.h"
#include "history/history_store.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// The root and one folder below it holding `bytes`.
ScanSnapshot SnapshotOf(const std::string& root, std::int64_t finishedAt, std::uint64_t bytes)
{
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.finishedAt = finishedAt;
    snapshot.folders.push_back(SavedFolder{0, "", bytes, 1, ""});
    snapshot.folders.push_back(SavedFolder{0, "x", bytes, 1, ""});
    return snapshot;
}

// Every report the keeper sends, in the order they came.
class ReportLog {
public:
    HistoryReportSink Sink()
    {
        return [this](HistoryReport report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        };
    }
    std::vector<HistoryReport> Reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<HistoryReport> reports_;
};

class HistoryKeeperTest : public testing::Test {
public:
    std::string File() const { return (dir.Root() / "state" / "history.sqlite3").string(); }

    TempTree dir;
    ReportLog log;
};

TEST_F(HistoryKeeperTest, ReportsCarryTheGenerationTheyWereSubmittedFor)
{
    {
        HistoryKeeper keeper(log.Sink());
        keeper.Submit(File(), SnapshotOf("/a", 1, 100), 7);
        keeper.WaitUntilIdle();
        keeper.Submit(File(), SnapshotOf("/a", 2, 300), 9);
        keeper.WaitUntilIdle();
    }
    const std::vector<HistoryReport> reports = log.Reports();
    ASSERT_EQ(reports.size(), 3u);

    // The first scan of the root: nothing to compare with, saved.
    EXPECT_EQ(reports[0].generation, 7u);
    EXPECT_TRUE(reports[0].hasPrevious);
    EXPECT_EQ(reports[0].previous, nullptr);
    EXPECT_TRUE(reports[0].hasStatus);
    EXPECT_EQ(reports[0].status, "");

    // The second: the first is told as soon as it is loaded, then saving.
    EXPECT_EQ(reports[1].generation, 9u);
    ASSERT_TRUE(reports[1].hasPrevious);
    ASSERT_TRUE(reports[1].previous);
    EXPECT_EQ(reports[1].previous->RootBytes(), 100u);
    EXPECT_EQ(reports[1].previous->finishedAt, 1);
    EXPECT_EQ(reports[1].previous->generation, 9u);
    EXPECT_FALSE(reports[1].hasStatus);
    EXPECT_EQ(reports[2].generation, 9u);
    EXPECT_FALSE(reports[2].hasPrevious);
    EXPECT_TRUE(reports[2].hasStatus);
    EXPECT_EQ(reports[2].status, "");
}

TEST_F(HistoryKeeperTest, AFileThatCannotBeMadeIsReportedForItsScan)
{
    // A regular file where the history's folder should be.
    const fs::path blocker = dir.File("blocked", 10);
    {
        HistoryKeeper keeper(log.Sink());
        keeper.Submit((blocker / "history.sqlite3").string(), SnapshotOf("/a", 1, 100), 4);
    }
    const std::vector<HistoryReport> reports = log.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].generation, 4u);
    EXPECT_TRUE(reports[0].hasStatus);
    EXPECT_EQ(reports[0].status.rfind("History not saved: ", 0), 0u) << reports[0].status;
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

// Scans handed over just before the keeper goes are all saved, and all
// reported, before its destructor returns.
TEST_F(HistoryKeeperTest, DestructorFinishesPendingSaves)
{
    // The first report is held until every scan has been handed over, so
    // the others are surely still waiting when the keeper is let go of.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<HistoryReport> reports;
    auto keeper = std::make_unique<HistoryKeeper>([&](HistoryReport report) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        reports.push_back(std::move(report));
    });
    constexpr int kScans = 4;
    for (int i = 0; i < kScans; ++i) {
        keeper->Submit(File(), SnapshotOf("/a", i + 1, 100 * (i + 1)), static_cast<std::uint64_t>(i + 1));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    keeper.reset();

    std::vector<std::uint64_t> saved;
    for (const HistoryReport& report : reports) {
        if (report.hasStatus) {
            EXPECT_EQ(report.status, "");
            saved.push_back(report.generation);
        }
    }
    EXPECT_EQ(saved, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    const auto last = LoadLatestScan(File(), "/a");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->finishedAt, kScans);
    EXPECT_EQ(last->RootBytes(), 100u * kScans);
}

// A keeper feeding an inbox, as the application has it: a scan handed
// over for an older generation is not shown for the newer one.
TEST_F(HistoryKeeperTest, InboxShowsOnlyTheGenerationAskedFor)
{
    HistoryInbox inbox;
    {
        HistoryKeeper keeper([&](HistoryReport report) { inbox.Receive(std::move(report)); });
        keeper.Submit(File(), SnapshotOf("/a", 1, 100), 1);
        keeper.Submit(File(), SnapshotOf("/a", 2, 200), 2);
        keeper.WaitUntilIdle();
    }
    ASSERT_TRUE(inbox.Previous(2));
    EXPECT_EQ(inbox.Previous(2)->RootBytes(), 100u);
    // The scan after it was started: nothing reported for it yet.
    EXPECT_EQ(inbox.Previous(3), nullptr);
    EXPECT_EQ(inbox.Status(3), "");
    EXPECT_EQ(inbox.Previous(1), nullptr);
}

std::shared_ptr<const PreviousScan> PreviousOf(std::uint64_t rootBytes)
{
    auto previous = std::make_shared<PreviousScan>();
    previous->AddFolder(0, "", PreviousFolder{rootBytes, 1, {}});
    return previous;
}

HistoryReport PreviousReport(std::uint64_t generation, std::shared_ptr<const PreviousScan> previous)
{
    HistoryReport report;
    report.generation = generation;
    report.hasPrevious = true;
    report.previous = std::move(previous);
    return report;
}

HistoryReport StatusReport(std::uint64_t generation, std::string status)
{
    HistoryReport report;
    report.generation = generation;
    report.hasStatus = true;
    report.status = std::move(status);
    return report;
}

TEST(HistoryInboxTest, AnswersOnlyForTheGenerationReported)
{
    const auto first = PreviousOf(10);
    const auto second = PreviousOf(20);
    struct Case {
        const char* what;
        std::vector<HistoryReport> reports;
        std::uint64_t asked;
        std::shared_ptr<const PreviousScan> previous;
        std::string status;
    };
    const Case cases[] = {
        {"nothing reported", {}, 1, nullptr, ""},
        {"reported for the generation asked",
         {PreviousReport(3, first), StatusReport(3, "History not saved: the disk is full")},
         3,
         first,
         "History not saved: the disk is full"},
        {"reported for an earlier generation", {PreviousReport(3, first), StatusReport(3, "x")}, 4, nullptr, ""},
        {"reported for a later generation", {PreviousReport(5, first), StatusReport(5, "x")}, 4, nullptr, ""},
        {"an older report after a newer one is dropped",
         {PreviousReport(6, second), StatusReport(6, "new"), PreviousReport(5, first), StatusReport(5, "old")},
         6,
         second,
         "new"},
        {"the older one is not shown either",
         {PreviousReport(6, second), StatusReport(6, "new"), PreviousReport(5, first), StatusReport(5, "old")},
         5,
         nullptr,
         ""},
        {"a later report replaces the earlier",
         {PreviousReport(5, first), StatusReport(5, "old"), PreviousReport(6, second), StatusReport(6, "new")},
         6,
         second,
         "new"},
        {"the same generation: the last report counts",
         {PreviousReport(7, first), PreviousReport(7, nullptr), StatusReport(7, "a"), StatusReport(7, "")},
         7,
         nullptr,
         ""},
        {"a status alone leaves the earlier scan in place",
         {PreviousReport(8, first), StatusReport(8, "History not saved: no thread could be started to save it")},
         8,
         first,
         "History not saved: no thread could be started to save it"},
        {"fields not meant are not taken",
         {PreviousReport(9, first), StatusReport(9, "kept"), [] {
              HistoryReport report;
              report.generation = 9;
              report.previous = PreviousOf(99);
              report.status = "not meant";
              return report;
          }()},
         9,
         first,
         "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryInbox inbox;
        for (const HistoryReport& report : c.reports) {
            inbox.Receive(report);
        }
        EXPECT_EQ(inbox.Previous(c.asked), c.previous);
        EXPECT_EQ(inbox.Status(c.asked), c.status);
    }
}

} // namespace
