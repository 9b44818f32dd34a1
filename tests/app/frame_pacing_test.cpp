#include <vector>

#include <gtest/gtest.h>

#include "app/frame_pacing.h"

namespace {

// Wakes the loop the way it runs: plans its wait, then asks whether to draw.
int FramesDrawnOverWakes(FramePacer& pacer, bool workInFlight, int wakes)
{
    int drawn = 0;
    for (int wake = 0; wake < wakes; ++wake) {
        drawn += pacer.TakeFrame(workInFlight) ? 1 : 0;
    }
    return drawn;
}

TEST(FramePacerTest, IdleItSleepsWithoutLimitOnceTheFramesAfterAnEventAreDrawn)
{
    FramePacer pacer;
    // The first frames draw at once, without waiting for an event.
    EXPECT_TRUE(pacer.NextWait(false).pollOnly);
    EXPECT_EQ(FramesDrawnOverWakes(pacer, false, 10), kSettleFrames);
    const FramePacer::Plan idle = pacer.NextWait(false);
    EXPECT_FALSE(idle.pollOnly);
    EXPECT_LT(idle.waitSeconds, 0.0);

    pacer.EventArrived();
    EXPECT_TRUE(pacer.NextWait(false).pollOnly);
    EXPECT_EQ(FramesDrawnOverWakes(pacer, false, 10), kSettleFrames);
}

TEST(FramePacerTest, WhileWorkRunsItLooksAFewTimesASecond)
{
    FramePacer pacer;
    FramesDrawnOverWakes(pacer, false, kSettleFrames);
    const FramePacer::Plan busy = pacer.NextWait(true);
    EXPECT_FALSE(busy.pollOnly);
    EXPECT_GT(busy.waitSeconds, 0.1);
    EXPECT_LE(busy.waitSeconds, 0.5);
    EXPECT_EQ(FramesDrawnOverWakes(pacer, true, 4), 4);
}

TEST(FramePacerTest, MinimisedItDrawsNothingAndSleepsUntilRestored)
{
    FramePacer pacer;
    pacer.SetIconified(true);
    pacer.EventArrived();
    for (const bool work : {false, true}) {
        const FramePacer::Plan plan = pacer.NextWait(work);
        EXPECT_FALSE(plan.pollOnly);
        EXPECT_EQ(FramesDrawnOverWakes(pacer, work, 5), 0);
    }
    pacer.SetIconified(false);
    pacer.EventArrived();
    EXPECT_EQ(FramesDrawnOverWakes(pacer, false, 10), kSettleFrames);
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
