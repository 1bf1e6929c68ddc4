#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velmio::runtime {

// Rows [begin, end) that thread `thread` of `threadCount` takes out of `rows`.
struct RowRange {
    std::int64_t begin;
    std::int64_t end;
};
RowRange rowRange(std::int64_t rows, int thread, int threadCount);

// A fixed set of worker threads that run one parallel step at a time. run() hands the
// step to every thread, the caller being thread 0, and returns when all have finished,
// so consecutive run() calls are separated by a barrier. Workers spin briefly between
// steps (a decode step is a few hundred short steps) and then sleep.
// One caller at a time.
class ThreadPool {
public:
    // threadCount 0: one thread per hardware thread.
    explicit ThreadPool(int threadCount = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return threadCount_; }

    // Calls step(thread, threadCount) once on each thread.
    template <class Step> void run(Step&& step)
    {
        dispatch([](void* context, int thread, int count) { (*static_cast<Step*>(context))(thread, count); },
            &step);
    }

private:
    using Invoke = void (*)(void*, int, int);
    void dispatch(Invoke invoke, void* context);
    void workerLoop(int thread);

    int threadCount_;
    std::vector<std::thread> workers_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> remaining_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    Invoke invoke_ = nullptr;
    void* context_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
};

}
