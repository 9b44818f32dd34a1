#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/volume_gather.h"
#include "tests/support/gate.h"
#include "views/scan_target.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr std::uint64_t kGiB = 1ull << 30;

// A volume that never answers is asked once, however many times the list
// is gathered: each round waits on the question still open, and its answer,
// once it comes, is the next round's.
TEST(VolumeGatherTest, AVolumeThatHasNotAnsweredIsNotAskedAgain)
{
    auto gate = std::make_shared<Gate>();
    GateOpener opener(gate);
    auto asks = std::make_shared<std::atomic<int>>(0);
    VolumeAsker asker([gate, asks](const std::string& root, ListedVolume& volume) {
        if (root == "/mnt/stale") {
            ++*asks;
            gate->Wait();
        }
        volume.freeBytes = 3 * kGiB;
        volume.freeKnown = true;
        return true;
    });
    const std::vector<std::string> roots = {"/mnt/stale"};
    const auto texts = [](const std::vector<ListedVolume>& volumes) {
        std::vector<std::string> shown;
        for (const ListedVolume& volume : volumes) {
            shown.push_back(VolumeChoiceText(volume));
        }
        return shown;
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(texts(asker.Gather(roots, steady_clock::now())),
                  std::vector<std::string>{"/mnt/stale - not responding"})
            << round;
    }
    gate->Open();
    EXPECT_EQ(texts(asker.Gather(roots, steady_clock::now() + seconds(20))),
              std::vector<std::string>{"/mnt/stale - 3.00 GB free"});
    EXPECT_EQ(asks->load(), 1);
}

// Each answering volume is waited for by itself, so no time limit decides
// which ones count as answered: the stale one cannot answer until the gate
// opens, the others always have.
TEST(VolumeGatherTest, AVolumeThatHasNotAnsweredIsListedAsNotRespondingInItsPlace)
{
    auto gate = std::make_shared<Gate>();
    GateOpener opener(gate);
    const VolumeProbe probe = [gate](const std::string& root, ListedVolume& volume) {
        if (root == "/mnt/stale") {
            gate->Wait();
            volume.freeBytes = 1;
            volume.freeKnown = true;
            return true;
        }
        if (root == "/etc/hosts") {
            return false;  // no place to scan
        }
        volume.label = root == "/media/card" ? "Card" : "";
        volume.freeBytes = 3 * kGiB;
        volume.freeKnown = root != "/media/card";
        return true;
    };
    std::vector<AskedVolume> asked = AskVolumes({"/", "/mnt/stale", "/etc/hosts", "/media/card"}, probe);
    ASSERT_EQ(asked.size(), 4u);
    for (const AskedVolume& volume : asked) {
        if (volume.rootPath != "/mnt/stale") {
            ASSERT_TRUE(volume.answer.WaitUntil(steady_clock::now() + seconds(20))) << volume.rootPath;
        }
    }
    // The deadline has passed: waiting gives up on the stale one.
    WaitForVolumeAnswers(asked, steady_clock::now());

    std::vector<std::string> texts;
    for (const ListedVolume& volume : CollectVolumes(asked)) {
        texts.push_back(VolumeChoiceText(volume));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"/ - 3.00 GB free", "/mnt/stale - not responding", "/media/card (Card)"}));

    // Its late answer goes nowhere, and its thread ends once the call does.
    gate->Open();
    EXPECT_TRUE(WaitForPendingCalls(steady_clock::now() + seconds(20)));
}

TEST(VolumeGatherTest, APendingCallCanBeGivenUpOnAndWaitedForWithADeadline)
{
    auto gate = std::make_shared<Gate>();
    GateOpener opener(gate);
    PendingCall<int> call([gate] {
        gate->Wait();
        return 7;
    });
    EXPECT_TRUE(call.Started());
    EXPECT_FALSE(call.Answered());
    EXPECT_FALSE(call.WaitUntil(steady_clock::now()));
    EXPECT_FALSE(WaitForPendingCalls(steady_clock::now()));
    gate->Open();
    ASSERT_TRUE(call.WaitUntil(steady_clock::now() + seconds(20)));
    EXPECT_EQ(call.Take(), 7);
    EXPECT_FALSE(call.Started());

    auto second = std::make_shared<Gate>();
    GateOpener secondOpener(second);
    PendingCall<std::string> abandoned([second] {
        second->Wait();
        return std::string(1000, 'x');
    });
    abandoned.Abandon();
    EXPECT_FALSE(abandoned.Answered());
    second->Open();
    EXPECT_TRUE(WaitForPendingCalls(steady_clock::now() + seconds(20)));
}

} // namespace
