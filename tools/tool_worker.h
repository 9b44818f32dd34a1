#pragma once
// One background job at a time for a tool tab (measuring or emptying the
// Cleanup locations, the working-set trim). The job runs on its own thread
// and never touches the interface library: it leaves what it finds where
// its owner's frame picks it up. The owner asks Busy() each frame, and
// takes the job's last results in once it reads false. The thread is
// joined before another starts and when the worker goes, so an owner that
// wants its job to end early asks it to stop first.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class ToolWorker {
public:
    // How a thread is made; tests put one in that refuses.
    using Launch = std::function<std::thread(std::function<void()>)>;

    ToolWorker() = default;
    ~ToolWorker() { Join(); }
    ToolWorker(const ToolWorker&) = delete;
    ToolWorker& operator=(const ToolWorker&) = delete;

    // Runs `job` on a new thread unless a job still runs. False, with
    // `error` saying why, when the thread could not be started: then nothing
    // runs and the worker stays idle.
    bool Start(std::function<void()> job, std::string& error);

    // Started and not yet ended. Whatever the job wrote before it ended is
    // visible to the thread that reads false here.
    bool Busy() const;

    // Waits for the running job to end, at most until `deadline`; true when
    // no job runs.
    bool WaitUntilIdle(std::chrono::steady_clock::time_point deadline);

    // Waits for the job, however long it takes, and collects its thread.
    void Join();

    Launch launch;  // empty: an ordinary std::thread

private:
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
};
