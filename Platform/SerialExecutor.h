#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One thread with a job queue: jobs run one at a time in the order they were queued.
// Stands in for a serial dispatch queue; `label` is the queue's name (for example
// "com.velmio.persistence").
class SerialExecutor {
public:
    explicit SerialExecutor(std::string label);
    // Runs every job already queued, then stops the thread.
    ~SerialExecutor();

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void async(std::function<void()> job);
    // Blocks until every job queued before it and then `job` itself have run.
    // Must not be called from the executor's own thread.
    void sync(std::function<void()> job);

    [[nodiscard]] bool isCurrent() const;
    [[nodiscard]] const std::string& label() const { return label_; }

private:
    void run();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};
