#pragma once
// Waiting on a condition with a deadline, never on a timer.

#include <chrono>
#include <thread>

// Polls `condition` until it holds or `deadline` has passed; true when it
// held.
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
