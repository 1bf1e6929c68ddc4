#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

// A pending piece of main-actor work started by MonotonicClock::schedule(). Destroying or
// cancelling the handle before the delay ends means the work never runs.
class ScheduledWork {
public:
    ScheduledWork() = default;
    explicit ScheduledWork(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled))
    {
    }
    ScheduledWork(ScheduledWork&&) noexcept = default;
    ScheduledWork& operator=(ScheduledWork&& other) noexcept
    {
        cancel();
        cancelled_ = std::move(other.cancelled_);
        return *this;
    }
    ~ScheduledWork() { cancel(); }

    void cancel()
    {
        if (cancelled_)
            cancelled_->store(true);
    }
    [[nodiscard]] bool isPending() const { return cancelled_ && !cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Time since an arbitrary fixed point that never jumps (system uptime), and the timers
// and sleeps measured on it. Injected so that debounces and pauses are tested without
// real waiting.
class MonotonicClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~MonotonicClock() = default;

    [[nodiscard]] virtual Duration uptime() const = 0;
    [[nodiscard]] double uptimeSeconds() const { return std::chrono::duration<double>(uptime()).count(); }

    // Runs `work` on the main actor once `delay` has passed. Call from the main thread.
    [[nodiscard]] virtual ScheduledWork schedule(Duration delay, std::function<void()> work) = 0;

    // Blocks the calling worker thread for `delay`; returns false, early, when `stop` is requested.
    virtual bool sleep(Duration delay, std::stop_token stop) = 0;

    static MonotonicClock& system();
};
