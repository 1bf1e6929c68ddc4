#include "MainTask.h"
#include "TaskProbes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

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

TEST_F(MainTaskShutdown, ATaskContinuedOnlyAfterTheApplicationEndedIsFreedWhereItsJobEnds)
{
    application.reset();
    EXPECT_EQ(Counted::live, 2);
    std::thread::id executorThread;
    executor.async([&executorThread] { executorThread = std::this_thread::get_id(); });
    gate->set_value();
    executor.sync([] {});
    expectBothFreedWithoutContinuing();
    EXPECT_EQ(Counted::lastGoneOn, executorThread);
}
