/*
 * Chains one-shot timers a second apart, so cancelling the pending one stops the repetition.
 */
#include "PeriodicRedraw.h"

#include <chrono>

PeriodicRedraw::PeriodicRedraw(MonotonicClock& clock, std::function<void()> redraw)
    : clock_(clock)
    , redraw_(std::move(redraw))
{
}

void PeriodicRedraw::setRunning(bool running)
{
    if (running == this->running())
        return;
    if (running)
        scheduleNext();
    else
        next_.cancel();
}

void PeriodicRedraw::scheduleNext()
{
    next_ = clock_.schedule(std::chrono::seconds(1), [this] {
        // Done before the callback, so that the callback can itself stop the chain.
        scheduleNext();
        redraw_();
    });
}
