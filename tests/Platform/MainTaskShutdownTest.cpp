#include "MainTask.h"
#include "TaskProbes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <coroutine>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

// Each case makes and ends its own application, as a program does at its start and end. A
// task waits on a job held by a gate, and a second task waits for the first.
class MainTaskShutdown : public ::testing::Test {
protected:
    static std::unique_ptr<QCoreApplication> makeApplication()
    {
        static int argc = 1;
        static char name[] = "MainTaskShutdownTest";
        static char* argv[] = { name, nullptr };
        return std::make_unique<QCoreApplication>(argc, argv);
    }

    void expectBothFreedWithoutContinuing() const
    {
        EXPECT_EQ(Counted::live, 0);
        EXPECT_TRUE(task.isFinished());
        EXPECT_TRUE(waiter.isFinished());
        EXPECT_EQ(holder.steps, std::vector<std::string> { "start" });
    }

    std::unique_ptr<QCoreApplication> application = makeApplication();
    SerialExecutor executor { "com.velmio.test" };
    Holder holder { executor };
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
    const MainTask task = holder.holding(gate);
    const MainTask waiter = holder.awaiting(task);
};

}

TEST_F(MainTaskShutdown, TasksWhoseContinuationIsQueuedWhenTheApplicationEndsAreFreed)
{
    EXPECT_EQ(Counted::live, 2);
    gate->set_value();
    executor.sync([] {}); // the continuation is queued on the main thread's loop, which never runs it
    application.reset();
    expectBothFreedWithoutContinuing();
    EXPECT_EQ(Counted::lastGoneOn, std::this_thread::get_id());
}

TEST_F(MainTaskShutdown, TasksStillWaitingOnAJobWhenTheApplicationEndsAreFreedThenAndTheJobEndsLater)
{
    EXPECT_EQ(Counted::live, 2);
    application.reset();
    expectBothFreedWithoutContinuing();
    EXPECT_EQ(Counted::lastGoneOn, std::this_thread::get_id());
    gate->set_value();
    executor.sync([] {}); // its continuation has no frame left to reach
    EXPECT_EQ(Counted::live, 0);
}

namespace {

// Samples that arrive later, shared by the task that waits for them and whoever delivers
// them; the continuation waits in it, so the waiting frame and it hold each other.
struct Delivery {
    const Counted held;
    std::function<void()> continuation;

    auto arrival()
    {
        struct Awaiter {
            Delivery& delivery;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<MainTask::promise_type> task) const
            {
                delivery.continuation = task.promise().resumption(task);
            }
            void await_resume() const noexcept { }
        };
        return Awaiter { *this };
    }
};

MainTask waitingFor(std::shared_ptr<Delivery> delivery)
{
    const Counted held;
    auto arrival = delivery->arrival();
    co_await arrival;
}

}

TEST_F(MainTaskShutdown, ATaskThatHoldsItsOwnContinuationIsFreedWhenTheApplicationEnds)
{
    gate->set_value();
    application.reset();
    application = makeApplication(); // the sweep is set up again for the second application
    const int before = Counted::live;
    const MainTask waiting = waitingFor(std::make_shared<Delivery>());
    EXPECT_EQ(Counted::live, before + 2);
    application.reset();
    EXPECT_EQ(Counted::live, before);
    EXPECT_TRUE(waiting.isFinished());
}
