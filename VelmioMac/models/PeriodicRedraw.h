#pragma once

#include "MonotonicClock.h"

#include <functional>

// Calls `redraw` once a second on `clock` while running, on the main actor: for texts that
// change with time alone, such as a download's speed.
class PeriodicRedraw {
public:
    PeriodicRedraw(MonotonicClock& clock, std::function<void()> redraw);
    PeriodicRedraw(const PeriodicRedraw&) = delete;
    PeriodicRedraw& operator=(const PeriodicRedraw&) = delete;

    // Starting counts the first second from now; stopping drops the pending redraw.
    void setRunning(bool running);
    [[nodiscard]] bool running() const { return next_.isPending(); }

private:
    void scheduleNext();

    MonotonicClock& clock_;
    std::function<void()> redraw_;
    ScheduledWork next_;
};
