#pragma once
// When the frame loop draws, and how long it may sleep in between. Idle, it
// sleeps until the window system has something for it; it draws a few
// frames after each event (hover, popups and key presses take ImGui a frame
// or two to settle), a few frames a second while work runs on other
// threads, and nothing while the window is minimised.

#include <vector>

inline constexpr int kSettleFrames = 3;
// While a scan, an emptying, a trim or a query runs, results may change on
// another thread: the loop looks again this often. Polling keeps the
// engine free of any window call; four looks a second is what the progress
// needs, and an ended scan shows within a quarter of a second.
inline constexpr double kWorkRefreshSeconds = 0.25;
// A tab of live figures (the memory gauge) is looked at again this often
// while nothing else happens.
inline constexpr double kLiveRefreshSeconds = 1.0;

// What may change on screen without any input.
struct Liveliness {
    bool workInFlight = false;  // results may arrive
    bool liveFigures = false;   // the shown tab samples the system
};

class FramePacer {
public:
    // What the loop does next: draw at once after polling, or sleep for
    // events up to `waitSeconds` (negative: without a limit).
    struct Plan {
        bool pollOnly = false;
        double waitSeconds = -1.0;
    };

    Plan NextWait(Liveliness live) const;

    // Something arrived from the window system (input, resize, refresh).
    void EventArrived() { settleFramesLeft_ = kSettleFrames; }
    void SetIconified(bool iconified) { iconified_ = iconified; }

    // Whether to draw after this wake; counts the frame when it says yes.
    bool TakeFrame(Liveliness live);

private:
    int settleFramesLeft_ = kSettleFrames;  // the first frames draw at once
    bool iconified_ = false;
};

// Releases before ImGui 1.87 read a key as down or up once a frame, so a
// key pressed and released between two frames (a quick tap, a key sent by a
// program) is never seen. This holds back releases until a frame has seen
// every key pressed before them down. Keys are the window system's numbers.
class KeyTapKeeper {
public:
    // True when the event should reach the interface now; false when it is
    // a release held back for after the next frame.
    bool Pass(int key, bool pressed);
    // After a frame: the releases held back, in the order they came, to be
    // passed on now.
    std::vector<int> FrameSeen();

private:
    std::vector<int> pressedSinceFrame_;
    std::vector<int> heldReleases_;
};
