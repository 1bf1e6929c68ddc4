/*
 * Keeps a mutex-guarded count of holds and acts on its edges: going from 0 to 1 stops the current
 * idle period's token, and returning to 0 opens a new period and wakes the waiters.
 */
#include "ForegroundWork.h"

ForegroundWork::Hold::Hold(ForegroundWork& work)
    : work_(work)
{
    const std::scoped_lock lock(work_.mutex_);
    if (work_.holds_++ == 0)
        work_.idlePeriod_.request_stop();
}

ForegroundWork::Hold::~Hold()
{
    {
        const std::scoped_lock lock(work_.mutex_);
        if (--work_.holds_ > 0)
            return;
        // A stopped source can't be reset, so each idle period gets a fresh one.
        work_.idlePeriod_ = std::stop_source();
    }
    work_.idle_.notify_all();
}

ForegroundWork& ForegroundWork::shared()
{
    static ForegroundWork work;
    return work;
}

std::optional<std::stop_token> ForegroundWork::waitUntilIdle(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, stop, [this] { return holds_ == 0; });
    // A requested stop wins even when no hold is left.
    if (stop.stop_requested())
        return std::nullopt;
    return idlePeriod_.get_token();
}
