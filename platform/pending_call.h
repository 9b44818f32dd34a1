#pragma once
// A call that may never return, run where nobody has to wait for it.
//
// A mount whose server has stopped answering (a stopped FUSE daemon, a
// network share gone away) blocks every status or space call on it in the
// kernel, for good, and a thread blocked there can be neither cancelled nor
// joined. So each call runs on a thread of its own that is detached at once.
// Whoever asked may look whether it has answered, or wait for it up to a
// deadline, and may give up on it at any time: the thread then finishes (or
// never does) on its own, writing only into the state it shares with this
// handle, never into the asker's.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace pending_call_detail {

// How many calls are running. Never destroyed: a call may still be running
// while the process ends.
struct Census {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};

inline Census& TheCensus()
{
    static Census* census = new Census;
    return *census;
}

inline void CountCall(int change)
{
    Census& census = TheCensus();
    std::lock_guard lock(census.mutex);
    census.running += change;
    census.changed.notify_all();
}

} // namespace pending_call_detail

// Waits until no call started by any PendingCall is still running, or until
// `deadline`; true when none is. Lets a program that is ending tell whether
// it leaves a call stuck behind it.
inline bool WaitForPendingCalls(std::chrono::steady_clock::time_point deadline)
{
    pending_call_detail::Census& census = pending_call_detail::TheCensus();
    std::unique_lock lock(census.mutex);
    return census.changed.wait_until(lock, deadline, [&] { return census.running == 0; });
}

template <typename Result>
class PendingCall {
public:
    // No call: Started() is false.
    PendingCall() = default;

    // Starts `call` on a detached thread of its own. When the system refuses
    // a thread the call never answers, as one that hangs.
    explicit PendingCall(std::function<Result()> call) : shared_(std::make_shared<Shared>())
    {
        pending_call_detail::CountCall(1);
        try {
            std::thread([shared = shared_, call = std::move(call)]() mutable {
                Result result = call();
                {
                    std::lock_guard lock(shared->mutex);
                    shared->result = std::move(result);
                    shared->answered.notify_all();
                }
                // What the call owned goes before it counts as ended.
                call = nullptr;
                shared.reset();
                pending_call_detail::CountCall(-1);
            }).detach();
        } catch (const std::system_error&) {
            pending_call_detail::CountCall(-1);
        }
    }

    bool Started() const { return shared_ != nullptr; }

    bool Answered() const
    {
        if (!shared_) {
            return false;
        }
        std::lock_guard lock(shared_->mutex);
        return shared_->result.has_value();
    }

    // Waits until the call has answered or `deadline` has passed; true when
    // it has answered.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const
    {
        if (!shared_) {
            return false;
        }
        std::unique_lock lock(shared_->mutex);
        return shared_->answered.wait_until(lock, deadline, [&] { return shared_->result.has_value(); });
    }

    // The answer, once Answered() said true; the handle is then empty.
    Result Take()
    {
        std::optional<Result> result;
        {
            std::lock_guard lock(shared_->mutex);
            result = std::move(shared_->result);
        }
        shared_.reset();
        return std::move(*result);
    }

    // Gives up on the call: whatever it answers later goes nowhere.
    void Abandon() { shared_.reset(); }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Result> result;
    };
    std::shared_ptr<Shared> shared_;
};
