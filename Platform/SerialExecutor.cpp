/*
 * Passes jobs from calling threads to one worker through a queue guarded by mutex_. async()
 * appends and wakes the worker, and sync() queues a wrapper that fulfils a promise it then waits
 * on. run() takes jobs from the front until stopping_ is set and the queue is empty.
 */
#include "SerialExecutor.h"

#include <cassert>
#include <future>
#include <pthread.h>

SerialExecutor::SerialExecutor(std::string label)
    : label_(std::move(label))
    , thread_([this] { run(); })
{
    // Linux limits thread names to 15 bytes; keep the most specific end of the label.
    const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    // A longer name would be refused: "com.velmio.whisper-recognition" becomes "per-recognition".
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialExecutor::~SerialExecutor()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialExecutor::async(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialExecutor::sync(std::function<void()> job)
{
    assert(!isCurrent() && "sync() on its own executor would wait for itself");
    std::promise<void> done;
    async([&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialExecutor::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialExecutor::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Tests the queue, not stopping_, so jobs still queued at shutdown run first.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so a job may itself call async().
        job();
    }
}
