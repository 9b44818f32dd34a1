// The scan session: the order scanners are tried in, what a scanner that
// cannot run, stops or fails leaves behind, and the thread rules of its
// worker. Also built with ThreadSanitizer by the test script.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/scan_session.h"
#include "tests/support/gate.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait_for.h"
#include "views/app_state.h"

namespace {

// The facts about a root alone decide the order. Rows that give only two values leave the third
// fact at its default, so the last row is the one that shows the ext reader being chosen.
TEST(ScannerOrderTest, FastestFirstAndTheWalkAlwaysLast)
{
    using K = ScannerKind;
    struct Case {
        RootFacts facts;
        std::vector<ScannerKind> order;
    };
    const Case cases[] = {
        {{true, true}, {K::RawTable, K::ChangeJournal, K::Walk}},
        {{true, false}, {K::RawTable, K::Walk}},
        {{false, true}, {K::ChangeJournal, K::Walk}},
        {{false, false}, {K::Walk}},
        {{false, false, true}, {K::RawExt, K::Walk}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "raw " << c.facts.rawVolume << ", ntfs " << c.facts.ntfs << ", ext "
                                        << c.facts.rawExt);
        // Whole lists are compared, so a missing, extra or swapped scanner fails the row, and the
        // trace names the facts that led to it.
        EXPECT_EQ(ScannerOrder(c.facts), c.order);
    }
}

// What a fake scanner does when its turn comes.
enum class Act {
    Count,          // counts one file of 10 bytes under a root named after it
    CannotRun,      // gives its name as the reason
    FailMidway,     // shows progress of its own, then cannot run after all
    StopAndCount,   // the stop comes while it counts
    StopEarly,      // stopped before it counted anything
};

// The name does several jobs: it is recorded when the fake runs, and it becomes its status text,
// its reason for giving up and the name of the root it publishes. A check on any of these
// therefore tells which fake left the value.
struct FakeScanner {
    ScannerKind kind;
    std::string name;
    Act act;
};

// The rows fill this in by position, so the order of the members matters. The last two may be left
// out, which then expects an empty method and results not marked as partial.
struct Expected {
    std::vector<std::string> ran;
    std::vector<std::string> fallbackReasons;
    std::string status;
    std::string rootName;  // empty: nothing published
    std::string method = {};  // the name the counting scanner is shown by
    bool stopped = false;     // marked as partial
};

// Turns each fake into an attempt that the session can run on its worker. The fake is captured by
// copy, because the list may be a temporary that is gone before the worker gets to it. `ran` and
// `session` are captured by reference and must stay alive until the worker has ended.
std::vector<ScanAttempt> Attempts(const std::vector<FakeScanner>& fakes, std::vector<std::string>& ran,
                                  ScanSession& session)
{
    std::vector<ScanAttempt> attempts;
    for (const FakeScanner& fake : fakes) {
        attempts.push_back({fake.kind, [fake, &ran, &session](const ScanContext& context) {
                                // Written on the worker without a lock. The tests read the list
                                // only after Wait has returned.
                                ran.push_back(fake.name);
                                // Set before the outcome is chosen, so it is also what remains
                                // when nothing gets published: the row that stops early expects
                                // "reading with journal" as the final status.
                                context.progress.SetStatus("reading with " + fake.name);
                                switch (fake.act) {
                                case Act::CannotRun:
                                    return ScanOutcome::CouldNotRun(fake.name + " cannot run");
                                case Act::FailMidway:
                                    // Raises the progress before giving up, unlike CannotRun,
                                    // which leaves only a status text behind.
                                    context.progress.filesScanned += 5;
                                    return ScanOutcome::CouldNotRun(fake.name + " failed midway");
                                case Act::StopEarly:
                                    // Only asks for the stop. This code runs on the worker itself,
                                    // which cannot wait for its own end.
                                    session.RequestStop();
                                    return ScanOutcome::NothingCounted();
                                case Act::StopAndCount:
                                    // Falls out of the switch into the counting below, so the
                                    // scanner still returns a counted outcome while a stop is
                                    // pending. The session has to mark it: the row expects "Scan
                                    // stopped." and not "journal complete".
                                    session.RequestStop();
                                    break;
                                case Act::Count:
                                    break;
                                }
                                ScanResults results = BeginScanResults(fake.name);
                                CountFile(context.progress, results, 10, FileCategory::Other,
                                          [&] { return fake.name + "/file"; });
                                // The root's total is set by hand to match the one file of 10
                                // bytes counted above.
                                results.root->totalBytes = 10;
                                return ScanOutcome::Counted(std::move(results), fake.name + " complete");
                            }});
    }
    return attempts;
}

// Each row runs a fresh session to its end, then compares who ran, the status and what was
// published. In the third row both raw and journal give up, so three names are recorded, yet only
// "raw cannot run" is expected among the reasons.
TEST(ScanSessionTest, TriesTheScannersInOrderAndKeepsWhyTheFasterOnesWerePassedOver)
{
    using K = ScannerKind;
    struct Case {
        const char* what;
        std::vector<FakeScanner> fakes;
        Expected expected;
    };
    const Case cases[] = {
        {"the first counts",
         {{K::RawTable, "raw", Act::Count}, {K::ChangeJournal, "journal", Act::Count}, {K::Walk, "walk", Act::Count}},
         {{"raw"}, {}, "raw complete", "raw", "raw MFT"}},
        {"the raw table cannot run: its reason is kept",
         {{K::RawTable, "raw", Act::CannotRun}, {K::ChangeJournal, "journal", Act::Count}},
         {{"raw", "journal"}, {"raw cannot run"}, "journal complete", "journal", "change journal"}},
        {"the change journal's reason is not kept: the walk gives the same figures",
         {{K::RawTable, "raw", Act::CannotRun}, {K::ChangeJournal, "journal", Act::CannotRun},
          {K::Walk, "walk", Act::Count}},
         {{"raw", "journal", "walk"}, {"raw cannot run"}, "walk complete", "walk", "directory walk"}},
        {"one that fails midway hands over to the next",
         {{K::RawTable, "raw", Act::FailMidway}, {K::Walk, "walk", Act::Count}},
         {{"raw", "walk"}, {"raw failed midway"}, "walk complete", "walk", "directory walk"}},
        {"a stop while counting publishes what was counted, and nothing later runs",
         {{K::RawTable, "raw", Act::CannotRun}, {K::ChangeJournal, "journal", Act::StopAndCount},
          {K::Walk, "walk", Act::Count}},
         {{"raw", "journal"}, {"raw cannot run"}, "Scan stopped.", "journal", "change journal", true}},
        {"a stop before anything was counted publishes nothing, and nothing later runs",
         {{K::ChangeJournal, "journal", Act::StopEarly}, {K::Walk, "walk", Act::Count}},
         {{"journal"}, {}, "reading with journal", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanSession session;
        std::vector<std::string> ran;
        session.StartWith(Attempts(c.fakes, ran, session));
        // Needed before anything is read, and before the loop body ends: `ran` is declared after
        // the session and so is destroyed first, while the attempts hold a reference to it.
        session.Wait();
        EXPECT_FALSE(session.IsScanning());
        EXPECT_EQ(ran, c.expected.ran);
        EXPECT_EQ(session.StatusText(), c.expected.status);
        const ScanResults* results = session.Results();
        // A failed ASSERT leaves the whole test, not just this row, so later rows do not run after
        // it.
        ASSERT_NE(results, nullptr);
        // With nothing counted there is still a results object, but it has no root, no method and
        // no partial mark. The `continue` keeps the checks below from following the null root.
        if (c.expected.rootName.empty()) {
            EXPECT_EQ(results->root, nullptr);
            EXPECT_FALSE(results->stopped);
            EXPECT_EQ(results->scanMethod, "");
            continue;
        }
        EXPECT_EQ(results->scanMethod, c.expected.method);
        EXPECT_EQ(results->stopped, c.expected.stopped);
        ASSERT_NE(results->root, nullptr);
        EXPECT_EQ(results->root->name, c.expected.rootName);
        EXPECT_EQ(results->fallbackReasons, c.expected.fallbackReasons);
        // Exactly one file, even after a scanner that failed midway: its five files went into the
        // progress only, and the results come from the scanner that counted.
        EXPECT_EQ(results->categories.at(static_cast<int>(FileCategory::Other)).fileCount, 1u);
    }
}

TEST(ScanSessionTest, ReasonsKnownBeforeAnyScannerRanComeFirst)
{
    ScanSession session;
    std::vector<std::string> ran;
    // The last argument holds reasons found before the scan. They are expected ahead of the raw
    // table's own reason, so the comparison covers the order as well as the content.
    session.StartWith(Attempts({{ScannerKind::RawTable, "raw", Act::CannotRun}, {ScannerKind::Walk, "walk", Act::Count}},
                               ran, session),
                      {}, {"not allowed to read the volume"});
    session.Wait();
    ASSERT_NE(session.Results(), nullptr);
    EXPECT_EQ(session.Results()->fallbackReasons,
              (std::vector<std::string>{"not allowed to read the volume", "raw cannot run"}));
}

// A scanner that holds the worker until the test lets it go, then counts.
struct HeldScanner {
    // Shared with the attempt, which keeps its own copy, so the gate outlives this object if the
    // worker is still waiting on it.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Set by the worker and polled by the test thread, hence atomic.
    std::atomic<bool> entered{false};

    std::vector<ScanAttempt> Attempts()
    {
        std::vector<ScanAttempt> attempts;
        attempts.push_back({ScannerKind::Walk, [this, gate = gate](const ScanContext&) {
                                // Set before the wait, so a test that sees it knows the worker is
                                // inside the attempt and will stay there until the gate opens.
                                entered = true;
                                // Pays no heed to a stop request. Only opening the gate lets the
                                // worker go on, so a test that forgot to open it would hang when
                                // joining.
                                gate->Wait();
                                return ScanOutcome::Counted(BeginScanResults("/held"), "Scan complete!");
                            }});
        return attempts;
    }
};

TEST(ScanSessionTest, TheResultsAreOutOfReachWhileTheWorkerRuns)
{
    ScanSession session;
    // The same session seen as const, so that reading through a const reference is held to the
    // same rule.
    const ScanSession& reader = session;
    HeldScanner held;
    // Declared after the session and therefore destroyed before it. If an ASSERT leaves the test
    // early, the gate opens first and the session's destructor can then join the worker instead of
    // waiting for ever.
    GateOpener opener(held.gate);
    // Read before the start, since starting is what raises it: the check below expects exactly one
    // more.
    const std::uint64_t before = session.Generation();
    session.StartWith(held.Attempts());
    ASSERT_TRUE(WaitFor([&] { return held.entered.load(); }));
    EXPECT_TRUE(session.IsScanning());
    EXPECT_TRUE(session.HasWorker());
    EXPECT_EQ(session.Results(), nullptr);
    EXPECT_EQ(reader.Results(), nullptr);
    EXPECT_EQ(session.Generation(), before + 1);

    held.gate->Open();
    // Wait also gives up the worker, so HasWorker turns false along with IsScanning, and the
    // results come back into reach.
    session.Wait();
    EXPECT_FALSE(session.IsScanning());
    EXPECT_FALSE(session.HasWorker());
    ASSERT_NE(reader.Results(), nullptr);
    ASSERT_NE(session.Results()->root, nullptr);
    EXPECT_EQ(session.Results()->root->name, "/held");
    EXPECT_EQ(session.StatusText(), "Scan complete!");
}

// Follows the number through three operations: walking in place leaves it at `first`, a start
// makes it `first + 1`, and a reset makes it `first + 2`. Views compare this number to learn
// whether their pointers still belong to the current tree.
TEST(ScanSessionTest, EachClearingOfTheResultsStartsANewGeneration)
{
    TempTree tree;
    tree.File("a.txt", 3);
    ScanSession session;
    const std::uint64_t first = session.Generation();
    session.WalkHere(tree.RootString());  // publishes over what is there
    EXPECT_EQ(session.Generation(), first);
    session.Start(tree.RootString());
    session.Wait();
    EXPECT_EQ(session.Generation(), first + 1);
    // Makes sure there is a tree to lose, so that the null root after the reset means something.
    ASSERT_NE(session.Results()->root, nullptr);
    session.Reset();
    EXPECT_EQ(session.Generation(), first + 2);
    EXPECT_EQ(session.Results()->root, nullptr);
    EXPECT_TRUE(session.StatusText().empty());
}

TEST(ScanSessionTest, DestroyingTheSessionStopsAndJoinsItsWorker)
{
    // Held by pointer so that the test can destroy it at a chosen moment and still check the flags
    // afterwards.
    auto session = std::make_unique<ScanSession>();
    std::atomic<bool> entered{false};
    auto sawStop = std::make_shared<std::atomic<bool>>(false);
    std::vector<ScanAttempt> untilStopped;
    untilStopped.push_back({ScannerKind::Walk, [&entered, sawStop](const ScanContext& context) {
                                entered = true;
                                // Ends only on a stop request. A destructor that joined without
                                // asking for a stop would hang here.
                                while (!context.stop) {
                                    std::this_thread::yield();
                                }
                                *sawStop = true;
                                return ScanOutcome::Counted(BeginScanResults("/stopped"), "Scan complete!");
                            }});
    session->StartWith(std::move(untilStopped));
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    // Must return only after the worker has ended. Without the join, the check below could run
    // before the flag is set.
    session.reset();
    EXPECT_TRUE(sawStop->load());
}

TEST(ScanSessionTest, WaitWithNoWorkerReturnsAtOnce)
{
    ScanSession session;
    session.Wait();
    EXPECT_FALSE(session.IsScanning());
    ASSERT_NE(session.Results(), nullptr);
    // The category list has its full size before any scan, so code that indexes it by category
    // works on an empty session too.
    EXPECT_EQ(session.Results()->categories.size(), static_cast<std::size_t>(kCategoryCount));
}

// The selection the views keep points into the tree of one scan; a new scan
// takes that tree away, and the selection must go with it, from the worker's
// first moment on, without the session ever touching the view.
TEST(ViewStateTest, ASelectionIsDroppedOnceANewScanBegins)
{
    TempTree tree;
    tree.File("a/one.txt", 100);
    tree.File("b/two.txt", 200);
    AppState app;
    app.session.Start(tree.RootString());
    app.session.Wait();
    ASSERT_NE(app.session.Results()->root, nullptr);
    ViewState& view = CurrentView(app);
    // A raw pointer into the tree, which does not keep the node alive.
    view.selectedFolder = app.session.Results()->root->children.front().get();
    view.mapZoomPath = {"a"};
    view.revealSelectionInTree = true;
    view.trashPrompt.path = tree.RootString() + "/a/one.txt";
    EXPECT_NE(CurrentView(app).selectedFolder, nullptr);  // kept while the results stay

    HeldScanner held;
    GateOpener opener(held.gate);
    // From here on the selection may point to a freed node. The checks below only compare the
    // pointer and do not follow it.
    app.session.StartWith(held.Attempts());
    ASSERT_TRUE(WaitFor([&] { return held.entered.load(); }));
    // Nothing was cleared by the session itself...
    EXPECT_NE(app.view.selectedFolder, nullptr);
    // ...but no view can reach it any more.
    DropStaleViewState(app);
    EXPECT_EQ(app.view.selectedFolder, nullptr);
    EXPECT_TRUE(app.view.mapZoomPath.empty());
    EXPECT_FALSE(app.view.revealSelectionInTree);
    EXPECT_TRUE(app.view.trashPrompt.path.empty());
    // The view now carries the session's number. That is what lets the second drop below keep a
    // new selection, as finishing a scan does not raise the number again.
    EXPECT_EQ(app.view.generation, app.session.Generation());

    held.gate->Open();
    app.session.Wait();
    ASSERT_NE(app.session.Results()->root, nullptr);
    // A selection made in the new results is kept.
    CurrentView(app).selectedFolder = app.session.Results()->root.get();
    DropStaleViewState(app);
    EXPECT_EQ(app.view.selectedFolder, app.session.Results()->root.get());
}

} // namespace
