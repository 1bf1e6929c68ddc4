/*
 * Checks the threading helpers: a serial executor, a monotonic clock with cancellable sleeps and
 * timers, and posting to the main thread. The tests use real threads and short real delays, and
 * bound their waits generously so that a slow machine does not fail them. Work due on the main
 * thread runs only while the test lets Qt process events.
 */
#include "MainActor.h"
#include "MonotonicClock.h"
#include "SerialExecutor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SerialExecutor, RunsJobsOneAtATimeInQueueOrder)
{
    // Neither the vector nor the flag is locked: the jobs must not overlap, and the test reads
    // them only after the destructor has finished the queue.
    std::vector<int> order;
    std::atomic<int> running = 0;
    bool overlapped = false;
    {
        SerialExecutor executor("com.velmio.test");
        for (int i = 0; i < 200; ++i) {
            executor.async([&, i] {
                overlapped |= ++running > 1;
                order.push_back(i);
                --running;
            });
        }
    } // the destructor runs what is queued
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialExecutor, SyncWaitsForEarlierJobsThenItsOwn)
{
    SerialExecutor executor("com.velmio.test");
    std::promise<void> release;
    std::atomic<bool> earlierDone = false;
    executor.async([&] {
        // Holds the first job until the other thread opens it after 20 ms, so a sync that did not
        // wait its turn would see earlierDone still false.
        release.get_future().wait();
        earlierDone = true;
    });
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        release.set_value();
    });
    bool sawEarlier = false;
    bool onExecutor = false;
    executor.sync([&] {
        sawEarlier = earlierDone;
        onExecutor = executor.isCurrent();
    });
    opener.join();
    EXPECT_TRUE(sawEarlier);
    EXPECT_TRUE(onExecutor);
    EXPECT_FALSE(executor.isCurrent());
}

TEST(MonotonicClock, SleepEndsEarlyWhenStopped)
{
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MonotonicClock::system().sleep(30s, stop.get_token()));
    // The bound lies far above the 20 ms stop and far below the full 30 s, so it tells an early
    // end from a finished sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    stopper.join();
    EXPECT_TRUE(MonotonicClock::system().sleep(1ms, std::stop_token()));
}

TEST(MonotonicClock, CancelledOrDroppedScheduledWorkNeverRuns)
{
    // Each piece of work adds a different amount, so the sum tells which ones ran: 1 means only
    // the kept one, 101 the cancelled one as well.
    int runs = 0;
    auto kept = MonotonicClock::system().schedule(1ms, [&] { ++runs; });
    auto cancelled = MonotonicClock::system().schedule(1ms, [&] { runs += 100; });
    cancelled.cancel();
    {
        auto dropped = MonotonicClock::system().schedule(1ms, [&] { runs += 1000; });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 2000));
    // Gives the cancelled and dropped work time to show up if it were still scheduled.
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(kept.isPending());
}

TEST(MainActor, HopsFromWorkersAndDropsWorkForAGoneOwner)
{
    SerialExecutor executor("com.velmio.test");
    auto owner = std::make_unique<QObject>();
    QPointer<QObject> guard(owner.get());
    std::atomic<bool> ranOnMain = false;
    bool ranForGoneOwner = false;
    // The main thread is blocked in sync while both posts are queued, so the owner is destroyed
    // before the guarded one can run.
    executor.sync([&] {
        MainActor::post([&] { ranOnMain = MainActor::isCurrent(); });
        MainActor::post(guard, [&] { ranForGoneOwner = true; });
    });
    owner.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranOnMain.load(); }, 2000));
    // Drains what is still queued, so the check below does not pass merely because the guarded
    // work had not had its turn.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranForGoneOwner);
}
