#include "ThreadPool.h"

#include "Assert.h"

#include <chrono>
#include <immintrin.h>

namespace velmio::runtime {

namespace {

constexpr auto spinBeforeSleep = std::chrono::milliseconds(2);

}

RowRange rowRange(std::int64_t rows, int thread, int threadCount)
{
    VELMIO_ASSERT(threadCount > 0 && thread >= 0 && thread < threadCount);
    std::int64_t share = rows / threadCount;
    std::int64_t extra = rows % threadCount;
    std::int64_t begin = thread * share + std::min<std::int64_t>(thread, extra);
    return {begin, begin + share + (thread < extra ? 1 : 0)};
}

ThreadPool::ThreadPool(int threadCount)
    : threadCount_(threadCount > 0 ? threadCount : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
{
    for (int thread = 1; thread < threadCount_; ++thread)
        workers_.emplace_back([this, thread] { workerLoop(thread); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void ThreadPool::dispatch(Invoke invoke, void* context)
{
    if (threadCount_ == 1) {
        invoke(context, 0, 1);
        return;
    }
    VELMIO_ASSERT(remaining_.load() == 0);
    invoke_ = invoke;
    context_ = context;
    remaining_.store(threadCount_ - 1);
    // Publish first, then look for sleepers; a worker registers as sleeper before its
    // last look at the generation, so one of the two always sees the other.
    generation_.fetch_add(1);
    if (sleepers_.load() > 0) {
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }
    invoke(context, 0, threadCount_);
    while (remaining_.load(std::memory_order_acquire) != 0)
        _mm_pause();
}

void ThreadPool::workerLoop(int thread)
{
    std::uint64_t seen = 0;
    for (;;) {
        auto spinStart = std::chrono::steady_clock::now();
        int spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen) {
            _mm_pause();
            if (++spins % 1024 == 0 && std::chrono::steady_clock::now() - spinStart > spinBeforeSleep) {
                std::unique_lock lock(mutex_);
                sleepers_.fetch_add(1);
                wake_.wait(lock, [&] { return generation_.load() != seen; });
                sleepers_.fetch_sub(1);
            }
        }
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load())
            return;
        invoke_(context_, thread, threadCount_);
        remaining_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}
