#include "MainTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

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
            workerThread = std::this_thread::get_id();
            return input * 2;
        });
        steps.push_back("got " + std::to_string(doubled) + (MainActor::isCurrent() ? " on main" : " elsewhere"));
    }

    MainTask failing()
    {
        try {
            co_await runOn(executor, [] { throw std::runtime_error("disk full"); });
        } catch (const std::runtime_error& error) {
            steps.push_back(error.what());
        }
    }

    MainTask cancellable()
    {
        for (int i = 0; i < 1000; ++i) {
            co_await MainTask::checkCancellation();
            co_await runOn(executor, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
            steps.push_back("step");
        }
        steps.push_back("ran to the end");
    }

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
    const MainTask none;
    const MainTask waiter = worker.awaiting(none);
    EXPECT_TRUE(waiter.isFinished());
    EXPECT_EQ(worker.steps, std::vector<std::string> { "other finished" });
}

TEST(MainTask, ATaskWhoseOwnerIsGoneIsNeverContinued)
{
    auto worker = std::make_unique<Worker>();
    const MainTask task = worker->compute(1);
    worker->executor.sync([] {});
    auto survivor = std::move(worker->steps);
    worker.reset();
    QTest::qWait(20);
    EXPECT_FALSE(task.isFinished());
    EXPECT_EQ(survivor, std::vector<std::string> { "start" });
}
