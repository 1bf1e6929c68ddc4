/*
 * Reads the steady clock, runs delayed work through Qt timers and sleeps interruptibly; a flag
 * shared with each handle decides whether a timer's work still runs.
 */
#include "MonotonicClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace {

class SystemClock final : public MonotonicClock {
public:
    Duration uptime() const override
    {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }

    ScheduledWork schedule(Duration delay, std::function<void()> work) override
    {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(),
            [cancelled, work = std::move(work)] {
                // A cancelled handle has already set the flag; setting it here ends isPending()
                // before the work starts.
                if (!cancelled->exchange(true))
                    work();
            });
        return ScheduledWork(cancelled);
    }

    bool sleep(Duration delay, std::stop_token stop) override
    {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate stays false, so the wait ends on timeout or stop; the second test tells
        // the two apart.
        return !wake.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
    }
};

}

MonotonicClock& MonotonicClock::system()
{
    static SystemClock clock;
    return clock;
}
