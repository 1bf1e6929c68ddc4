/*
 * Drives coroutines on the test's main thread: they hand jobs to a SerialExecutor, suspend, and go
 * on once the Qt event loop runs. Waits therefore use QTest::qWaitFor, which processes events
 * while it waits. The lifetime tests compare Counted::live with its value at the start, because a
 * Counted local in a suspended coroutine lives until the frame goes. The last tests get the
 * continuation itself through HandedOut, to call it, copy it or drop it on a chosen thread.
 */
#include "MainTask.h"
#include "TaskProbes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// A small owner whose member coroutines exercise the task machinery.
class Worker : public QObject {
public:
    SerialExecutor executor { "com.velmio.test" };
    std::vector<std::string> steps;
    std::thread::id workerThread;

    MainTask compute(int input)
    {
        steps.push_back("start");
        const int doubled = co_await runOn(executor, [this, input] {
            // Written on the worker and read by the test only after the task has finished, so no
            // lock is needed.
            workerThread = std::this_thread::get_id();
            return input * 2;
        });
        steps.push_back("got " + std::to_string(doubled) + (MainActor::isCurrent() ? " on main" : " elsewhere"));
    }

    MainTask failing()
    {
        try {
            // The job throws on the executor's thread, yet the exception comes out of this
            // co_await, so an ordinary catch handles it.
            co_await runOn(executor, [] { throw std::runtime_error("disk full"); });
        } catch (const std::runtime_error& error) {
            steps.push_back(error.what());
        }
    }

    MainTask cancellable()
    {
        // A thousand rounds with a sleep of a millisecond take at least a second, which leaves the
        // test time to cancel midway.
        for (int i = 0; i < 1000; ++i) {
            co_await MainTask::checkCancellation();
            co_await runOn(executor, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
            steps.push_back("step");
        }
        steps.push_back("ran to the end");
    }

    // The other task is taken by value, so the frame holds its own handle while it waits and the
    // caller's variable may go.
    MainTask awaiting(MainTask other)
    {
        co_await other;
        steps.push_back("other finished");
    }
};

}

TEST(MainTask, RunsAtOnceUntilItSuspendsThenContinuesOnTheMainThread)
{
    Worker worker;
    const MainTask task = worker.compute(21);
    // The event loop has not run since the call, so only the part before the first co_await can
    // have happened.
    EXPECT_EQ(worker.steps, std::vector<std::string> { "start" });
    EXPECT_FALSE(task.isFinished());
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isFinished(); }, 2000));
    EXPECT_EQ(worker.steps.back(), "got 42 on main");
    EXPECT_NE(worker.workerThread, std::this_thread::get_id());
}

TEST(MainTask, AnErrorOnTheExecutorIsRethrownInTheTask)
{
    Worker worker;
    const MainTask task = worker.failing();
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isFinished(); }, 2000));
    EXPECT_EQ(worker.steps, std::vector<std::string> { "disk full" });
}

TEST(MainTask, CancellationEndsTheTaskQuietlyAndWakesItsAwaiters)
{
    Worker worker;
    MainTask task = worker.cancellable();
    const MainTask waiter = worker.awaiting(task);
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.steps.size() >= 3; }, 2000));
    task.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiter.isFinished(); }, 2000));
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(task.isCancelled());
    EXPECT_EQ(worker.steps.back(), "other finished");
    EXPECT_EQ(std::count(worker.steps.begin(), worker.steps.end(), "ran to the end"), 0);
}

TEST(MainTask, AwaitingAFinishedTaskDoesNotSuspend)
{
    Worker worker;
    // A default-constructed task counts as finished. No event loop runs in this test, so the
    // waiter must get to its end within the call.
    const MainTask none;
    const MainTask waiter = worker.awaiting(none);
    EXPECT_TRUE(waiter.isFinished());
    EXPECT_EQ(worker.steps, std::vector<std::string> { "other finished" });
}

TEST(MainTask, ATaskWhoseOwnerIsGoneIsNeverContinuedAndItsFrameIsFreed)
{
    const int before = Counted::live;
    auto gate = std::make_shared<std::promise<void>>();
    MainTask task;
    std::vector<std::string> steps;
    {
        Holder holder;
        task = holder.holding(gate);
        EXPECT_EQ(Counted::live, before + 1);
        // Copied now because the holder and its steps are destroyed at the end of the block.
        steps = holder.steps;
        // The job is still running when its owner goes; the owner's executor waits for it.
        gate->set_value();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return Counted::live == before; }, 2000));
    EXPECT_EQ(steps, std::vector<std::string> { "start" });
    EXPECT_TRUE(task.isFinished());
}

TEST(MainTask, AJobQueuedOnALongerLivedExecutorOutlivesTheFrameItWasQueuedFrom)
{
    SerialExecutor shared("com.velmio.test-shared");
    std::promise<void> gate;
    // Holds up the serial executor, so the job from run() stays queued until the gate opens.
    shared.async([&] { gate.get_future().wait(); });

    class Owner : public QObject {
    public:
        explicit Owner(SerialExecutor& executor)
            : executor_(executor)
        {
        }
        MainTask run(std::shared_ptr<int> value)
        {
            const Counted held;
            // The lambda copies the shared pointer, so the job can still read the int after the
            // frame and its parameter are gone.
            auto reading = runOn(executor_, [value] { return *value; });
            const int got = co_await reading;
            result = got;
        }
        int result = 0;

    private:
        SerialExecutor& executor_;
    };

    const int before = Counted::live;
    auto value = std::make_shared<int>(7);
    const std::weak_ptr<int> captured = value;
    auto owner = std::make_unique<Owner>(shared);
    // The pointer is moved in so that the test keeps only the weak one; a shared one left here
    // would keep it from expiring.
    const MainTask task = owner->run(std::move(value));
    // The owner goes while the job is still queued. Only then is the gate opened, and sync returns
    // once the jobs queued before it have run.
    owner.reset();
    gate.set_value();
    shared.sync([] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Counted::live == before; }, 2000));
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(captured.expired()) << "the job released what it captured";
}

TEST(MainTask, TheAwaiterOfADroppedTaskIsWokenAndAnAwaiterWithoutOwnerIsFreedToo)
{
    const int before = Counted::live;
    auto gate = std::make_shared<std::promise<void>>();
    Holder survivor;
    MainTask waiter;
    {
        Holder gone;
        const MainTask dropped = gone.holding(gate);
        waiter = survivor.awaiting(dropped);
        // Opened inside the block: the owner waits for its job when destroyed, and the job waits
        // for the gate.
        gate->set_value();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiter.isFinished(); }, 2000));
    EXPECT_EQ(survivor.steps, std::vector<std::string> { "other finished" });
    EXPECT_EQ(Counted::live, before);
}

namespace {

// A suspension point whose continuation is handed to the test, which calls or drops it.
struct HandedOut {
    std::function<void()>& continuation;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<MainTask::promise_type> task) const
    {
        continuation = task.promise().resumption(task);
    }
    void await_resume() const noexcept { }
};

// A task that waits twice at a HandedOut point; the test holds both continuations.
class HandedOutContinuations : public ::testing::Test {
protected:
    static MainTask waitingTwice(
        std::function<void()>& first, std::function<void()>& second, std::vector<std::string>& steps)
    {
        const Counted held;
        const HandedOut firstWait { first };
        co_await firstWait;
        steps.push_back("first");
        const HandedOut secondWait { second };
        co_await secondWait;
        steps.push_back("second");
    }

    const int before = Counted::live;
    std::function<void()> first;
    std::function<void()> second;
    std::vector<std::string> steps;
    // Declared last because members are initialised in order: the live count is read before the
    // frame exists, and the coroutine already stores its first continuation while this line runs.
    const MainTask task = waitingTwice(first, second, steps);
};

}

TEST_F(HandedOutContinuations, OneDroppedUncalledOnTheMainThreadFreesTheFrameAtOnce)
{
    ASSERT_EQ(Counted::live, before + 1);
    // Destroys the only copy of the continuation. No events are processed before the checks, so
    // the frame must be freed within this assignment.
    first = nullptr;
    EXPECT_EQ(Counted::live, before);
    EXPECT_EQ(Counted::lastGoneOn, std::this_thread::get_id());
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(steps.empty());
}

TEST_F(HandedOutContinuations, OneDroppedOnAWorkerFreesTheFrameOnTheMainThread)
{
    std::thread([dropped = std::move(first)] { }).join();
    EXPECT_EQ(Counted::live, before + 1) << "not destroyed on the worker";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Counted::live == before; }, 2000));
    EXPECT_EQ(Counted::lastGoneOn, std::this_thread::get_id());
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(steps.empty());
}

TEST_F(HandedOutContinuations, CopiesOfOneThatRanLeaveTheFrameAlone)
{
    std::function<void()> copy = first;
    std::thread([this] { first(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !steps.empty(); }, 2000));
    // These copies belong to the first suspension, which is over; dropping them must not free a
    // frame that now waits at the second.
    first = nullptr;
    copy = nullptr;
    EXPECT_EQ(Counted::live, before + 1) << "waiting at its second suspension";
    EXPECT_FALSE(task.isFinished());
    second();
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isFinished(); }, 2000));
    EXPECT_EQ(steps, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ(Counted::live, before);
}
