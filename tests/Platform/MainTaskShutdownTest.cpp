#include "MainTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Each case makes and ends its own application, as a program does at its start and end.

namespace {

struct Counted {
    static inline int live = 0;
    static inline std::thread::id lastGoneOn;
    Counted() { ++live; }
    ~Counted()
    {
        --live;
        lastGoneOn = std::this_thread::get_id();
    }
};

class Holder : public QObject {
public:
    explicit Holder(SerialExecutor& executor)
        : executor_(executor)
    {
    }
    std::vector<std::string> steps;

    MainTask holding(std::shared_ptr<std::promise<void>> gate)
    {
        const Counted held;
        auto waiting = runOn(executor_, [gate] { gate->get_future().wait(); });
        co_await waiting;
        steps.push_back("continued");
    }

    MainTask awaiting(MainTask other)
    {
        const Counted held;
        co_await other;
        steps.push_back("other finished");
    }

private:
    SerialExecutor& executor_;
};

std::unique_ptr<QCoreApplication> makeApplication()
{
    static int argc = 1;
    static char name[] = "MainTaskShutdownTest";
    static char* argv[] = { name, nullptr };
    return std::make_unique<QCoreApplication>(argc, argv);
}

}

TEST(MainTaskShutdown, TasksWhoseContinuationIsQueuedWhenTheApplicationEndsAreFreed)
{
    auto application = makeApplication();
    SerialExecutor executor("com.velmio.test");
    Holder holder(executor);
    auto gate = std::make_shared<std::promise<void>>();
    const MainTask task = holder.holding(gate);
    const MainTask waiter = holder.awaiting(task);
    ASSERT_EQ(Counted::live, 2);
    gate->set_value();
    executor.sync([] {}); // the continuation is queued on the main thread's loop, which never runs it
    application.reset();
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(Counted::lastGoneOn, std::this_thread::get_id());
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(waiter.isFinished());
    EXPECT_TRUE(holder.steps.empty());
}

TEST(MainTaskShutdown, ATaskContinuedOnlyAfterTheApplicationEndedIsFreedWhereItsJobEnds)
{
    auto application = makeApplication();
    SerialExecutor executor("com.velmio.test");
    Holder holder(executor);
    auto gate = std::make_shared<std::promise<void>>();
    const MainTask task = holder.holding(gate);
    const MainTask waiter = holder.awaiting(task);
    application.reset();
    ASSERT_EQ(Counted::live, 2);
    std::thread::id executorThread;
    executor.async([&executorThread] { executorThread = std::this_thread::get_id(); });
    gate->set_value();
    executor.sync([] {});
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(Counted::lastGoneOn, executorThread);
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(waiter.isFinished());
    EXPECT_TRUE(holder.steps.empty());
}
