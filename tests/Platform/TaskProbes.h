#pragma once

#include "MainTask.h"

#include <QObject>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Counts its live instances, so a test sees whether a task frame that held one was freed,
// and on which thread the last one went.
struct Counted {
    static inline int live = 0;
    static inline std::thread::id lastGoneOn;
    Counted() { ++live; }
    Counted(const Counted&) { ++live; }
    ~Counted()
    {
        --live;
        lastGoneOn = std::this_thread::get_id();
    }
};

// An owner of tasks that hold a Counted while they wait: on a job that waits for a gate, or
// on another task. It has an executor of its own, or uses one that outlives it.
class Holder : public QObject {
public:
    Holder()
        : ownExecutor_(std::make_unique<SerialExecutor>("com.velmio.test"))
        , executor_(*ownExecutor_)
    {
    }
    explicit Holder(SerialExecutor& executor)
        : executor_(executor)
    {
    }

    std::vector<std::string> steps;

    MainTask holding(std::shared_ptr<std::promise<void>> gate)
    {
        const Counted held;
        steps.push_back("start");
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
    std::unique_ptr<SerialExecutor> ownExecutor_;
    SerialExecutor& executor_;
};
