#pragma once

#include "MainTask.h"
#include "MonotonicClock.h"

#include <coroutine>

// `co_await` (from a named local) suspends the running main-actor task for `delay` on `clock`.
inline auto sleepFor(MonotonicClock& clock, MonotonicClock::Duration delay)
{
    struct Awaiter {
        MonotonicClock& clock;
        MonotonicClock::Duration delay;
        ScheduledWork wake;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<MainTask::promise_type> task)
        {
            wake = clock.schedule(delay, task.promise().resumption(task));
        }
        void await_resume() const noexcept { }
    };
    return Awaiter { clock, delay, {} };
}
