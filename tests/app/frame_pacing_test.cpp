#include <vector>

#include <gtest/gtest.h>

#include "app/frame_pacing.h"

namespace {

// Wakes the loop the way it runs: plans its wait, then asks whether to draw.
constexpr Liveliness kIdle{};
constexpr Liveliness kWorking{true, false};
constexpr Liveliness kLiveTab{false, true};

int FramesDrawnOverWakes(FramePacer& pacer, Liveliness live, int wakes)
{
    int drawn = 0;
    for (int wake = 0; wake < wakes; ++wake) {
        drawn += pacer.TakeFrame(live) ? 1 : 0;
    }
    return drawn;
}

TEST(FramePacerTest, IdleItSleepsWithoutLimitOnceTheFramesAfterAnEventAreDrawn)
{
    FramePacer pacer;
    // The first frames draw at once, without waiting for an event.
    EXPECT_TRUE(pacer.NextWait(kIdle).pollOnly);
    EXPECT_EQ(FramesDrawnOverWakes(pacer, kIdle, 10), kSettleFrames);
    const FramePacer::Plan idle = pacer.NextWait(kIdle);
    EXPECT_FALSE(idle.pollOnly);
    EXPECT_LT(idle.waitSeconds, 0.0);

    pacer.EventArrived();
    EXPECT_TRUE(pacer.NextWait(kIdle).pollOnly);
    EXPECT_EQ(FramesDrawnOverWakes(pacer, kIdle, 10), kSettleFrames);
}

TEST(FramePacerTest, WhileWorkRunsItLooksAFewTimesASecond)
{
    FramePacer pacer;
    FramesDrawnOverWakes(pacer, kIdle, kSettleFrames);
    const FramePacer::Plan busy = pacer.NextWait(kWorking);
    EXPECT_FALSE(busy.pollOnly);
    EXPECT_GT(busy.waitSeconds, 0.1);
    EXPECT_LE(busy.waitSeconds, 0.5);
    EXPECT_EQ(FramesDrawnOverWakes(pacer, kWorking, 4), 4);
}

TEST(FramePacerTest, ATabOfLiveFiguresIsDrawnAgainOnceASecond)
{
    FramePacer pacer;
    FramesDrawnOverWakes(pacer, kIdle, kSettleFrames);
    EXPECT_DOUBLE_EQ(pacer.NextWait(kLiveTab).waitSeconds, kLiveRefreshSeconds);
    EXPECT_TRUE(pacer.TakeFrame(kLiveTab));
    // Work in flight looks sooner.
    EXPECT_DOUBLE_EQ(pacer.NextWait(Liveliness{true, true}).waitSeconds, kWorkRefreshSeconds);
}

TEST(FramePacerTest, MinimisedItDrawsNothingAndSleepsUntilRestored)
{
    FramePacer pacer;
    pacer.SetIconified(true);
    pacer.EventArrived();
    for (const Liveliness live : {kIdle, kWorking, kLiveTab}) {
        const FramePacer::Plan plan = pacer.NextWait(live);
        EXPECT_FALSE(plan.pollOnly);
        EXPECT_LT(plan.waitSeconds, 0.0);
        EXPECT_EQ(FramesDrawnOverWakes(pacer, live, 5), 0);
    }
    pacer.SetIconified(false);
    pacer.EventArrived();
    EXPECT_EQ(FramesDrawnOverWakes(pacer, kIdle, 10), kSettleFrames);
}

TEST(KeyTapKeeperTest, AReleaseBeforeAnyFrameSawThePressWaitsForOne)
{
    constexpr int kCtrl = 341;
    constexpr int kEqual = 61;
    constexpr int kSpace = 32;
    KeyTapKeeper keeper;
    // Held down across a frame: its release passes at once.
    EXPECT_TRUE(keeper.Pass(kSpace, true));
    EXPECT_TRUE(keeper.FrameSeen().empty());
    EXPECT_TRUE(keeper.Pass(kSpace, false));

    // Ctrl+= tapped between two frames, as a program sends it: both presses
    // pass, both releases wait, and come after the frame in their order.
    EXPECT_TRUE(keeper.Pass(kCtrl, true));
    EXPECT_TRUE(keeper.Pass(kEqual, true));
    EXPECT_FALSE(keeper.Pass(kEqual, false));
    EXPECT_FALSE(keeper.Pass(kCtrl, false));
    EXPECT_EQ(keeper.FrameSeen(), (std::vector<int>{kEqual, kCtrl}));
    EXPECT_TRUE(keeper.FrameSeen().empty());

    // Ctrl seen down by a frame, then "=" pressed, and Ctrl let go before
    // "=" (as xdotool sends it): Ctrl's release waits too, so the next
    // frame sees Ctrl+=.
    EXPECT_TRUE(keeper.Pass(kCtrl, true));
    EXPECT_TRUE(keeper.FrameSeen().empty());
    EXPECT_TRUE(keeper.Pass(kEqual, true));
    EXPECT_FALSE(keeper.Pass(kCtrl, false));
    EXPECT_FALSE(keeper.Pass(kEqual, false));
    EXPECT_EQ(keeper.FrameSeen(), (std::vector<int>{kCtrl, kEqual}));

    // Pressed again before the held release went: the key is down.
    EXPECT_TRUE(keeper.Pass(kEqual, true));
    EXPECT_FALSE(keeper.Pass(kEqual, false));
    EXPECT_TRUE(keeper.Pass(kEqual, true));
    EXPECT_TRUE(keeper.FrameSeen().empty());
}

} // namespace
