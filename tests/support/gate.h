#pragma once
// A call that stands for one into a file system that does not answer: it
// waits until the test opens the gate, whatever else happens meanwhile.
// Shared-owned, so a thread still waiting when a test ends finds it alive.

#include <condition_variable>
#include <memory>
#include <mutex>

class Gate {
public:
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Opens the gate however the test ends, so that nothing waits on it for ever.
class GateOpener {
public:
    explicit GateOpener(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~GateOpener() { gate_->Open(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

private:
    std::shared_ptr<Gate> gate_;
};
