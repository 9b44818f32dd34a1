#include "tools/tool_worker.h"

#include <system_error>
#include <utility>

bool ToolWorker::Start(std::function<void()> job, std::string& error)
{
    if (Busy()) {
        error = "another task is still running";
        return false;
    }
    Join();  // the last job's thread, which has ended
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    auto body = [this, job = std::move(job)] {
        job();
        std::lock_guard lock(mutex_);
        running_ = false;
        ended_.notify_all();
    };
    try {
        thread_ = launch ? launch(std::move(body)) : std::thread(std::move(body));
        return true;
    } catch (const std::system_error& failure) {
        // No job will ever clear the flag: stay idle rather than show work
        // that never ends.
        std::lock_guard lock(mutex_);
        running_ = false;
        error = failure.what();
        return false;
    }
}

bool ToolWorker::Busy() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool ToolWorker::WaitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return !running_; });
}

void ToolWorker::Join()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}
