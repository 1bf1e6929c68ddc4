#pragma once

#include "MonotonicClock.h"

#include <mutex>
#include <vector>

// A clock that moves only when a test advances it. Scheduled work runs inside advance(),
// in order of due time; sleeps on worker threads return at once and move the clock on.
class ManualClock final : public MonotonicClock {
public:
    Duration uptime() const override;
    ScheduledWork schedule(Duration delay, std::function<void()> work) override;
    bool sleep(Duration delay, std::stop_token stop) override;

    // Moves the clock forward by `step`, running every piece of work that falls due.
    void advance(Duration step);

    // The delays passed to sleep(), in order.
    std::vector<Duration> sleeps() const;

private:
    struct Entry {
        Duration due;
        std::uint64_t order;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::function<void()> work;
    };

    mutable std::mutex mutex_;
    Duration now_ { std::chrono::hours(1) };
    std::uint64_t nextOrder_ = 0;
    std::vector<Entry> entries_;
    std::vector<Duration> sleeps_;
};
