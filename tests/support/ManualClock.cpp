/*
 * Keeps time as a number under a mutex and queued work as a list. advance() takes out the earliest
 * due entry, sets the time to its due moment and runs it, until nothing is due by the target.
 */
#include "ManualClock.h"

#include <algorithm>

MonotonicClock::Duration ManualClock::uptime() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

ScheduledWork ManualClock::schedule(Duration delay, std::function<void()> work)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    entries_.push_back({ now_ + delay, nextOrder_++, cancelled, std::move(work) });
    return ScheduledWork(cancelled);
}

bool ManualClock::sleep(Duration delay, std::stop_token stop)
{
    std::lock_guard lock(mutex_);
    // Recorded even when a stop was requested, though the clock then stays put.
    sleeps_.push_back(delay);
    if (stop.stop_requested())
        return false;
    now_ += delay;
    return true;
}

void ManualClock::advance(Duration step)
{
    const Duration target = uptime() + step;
    for (;;) {
        Entry next;
        {
            std::lock_guard lock(mutex_);
            auto due = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            if (due == entries_.end() || due->due > target) {
                now_ = std::max(now_, target);
                return;
            }
            next = std::move(*due);
            entries_.erase(due);
            now_ = std::max(now_, next.due);
        }
        // Runs without the lock, so work may call schedule(); what it adds within the target runs
        // in this same advance().
        if (!next.cancelled->exchange(true))
            next.work();
    }
}

std::vector<MonotonicClock::Duration> ManualClock::sleeps() const
{
    std::lock_guard lock(mutex_);
    return sleeps_;
}
