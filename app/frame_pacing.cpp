#include "app/frame_pacing.h"

#include <algorithm>

FramePacer::Plan FramePacer::NextWait(Liveliness live) const
{
    if (iconified_) {
        return Plan{false, -1.0};
    }
    if (settleFramesLeft_ > 0) {
        return Plan{true, 0.0};
    }
    if (live.workInFlight) {
        return Plan{false, kWorkRefreshSeconds};
    }
    if (live.liveFigures) {
        return Plan{false, kLiveRefreshSeconds};
    }
    return Plan{false, -1.0};
}

bool FramePacer::TakeFrame(Liveliness live)
{
    if (iconified_) {
        return false;
    }
    if (settleFramesLeft_ > 0) {
        --settleFramesLeft_;
        return true;
    }
    // A timed wake: the results or the figures may have moved.
    return live.workInFlight || live.liveFigures;
}

bool KeyTapKeeper::Pass(int key, bool pressed)
{
    if (pressed) {
        pressedSinceFrame_.push_back(key);
        // Pressed again before its release reached the interface: that
        // release no longer stands.
        std::erase(heldReleases_, key);
        return true;
    }
    // Any release waits while a press has not been seen by a frame, and
    // releases keep their order: that frame sees the keys as they were held
    // together. A program sending Ctrl+= lets Ctrl go before "="; seen
    // apart, the frame would find "=" without Ctrl.
    if (!pressedSinceFrame_.empty() || !heldReleases_.empty()) {
        heldReleases_.push_back(key);
        return false;
    }
    return true;
}

std::vector<int> KeyTapKeeper::FrameSeen()
{
    pressedSinceFrame_.clear();
    std::vector<int> due;
    due.swap(heldReleases_);
    return due;
}
