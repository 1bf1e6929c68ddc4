#include "ThreadPool.h"

#include "Assert.h"
#include "AvailableCpus.h"

#include <chrono>
#include <immintrin.h>
#include <limits>

namespace velmio::runtime {

namespace {

// How long a worker spins for the next step before it sleeps: long enough to bridge the
// caller's serial work between the steps of one token (norms, rotary positions, cache
// writes: microseconds), short enough that a pool idle between tokens or on a crowded
// machine soon gives up its cores.
constexpr auto workerSpin = std::chrono::microseconds(200);
// How long the caller spins for workers that are inside their part of the step.
constexpr auto callerSpin = std::chrono::microseconds(500);

// Spins until done() holds or `limit` has passed; returns done().
template <class Done> bool spinUntil(std::chrono::microseconds limit, Done&& done)
{
    auto start = std::chrono::steady_clock::now();
    for (int spins = 1;; ++spins) {
        if (done())
            return true;
        _mm_pause();
        if (spins % 64 == 0 && std::chrono::steady_clock::now() - start > limit)
            return done();
    }
}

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
    : threadCount_(threadCount > 0 ? threadCount : cpus::availableCpus().count)
    , claimed_(std::make_unique<Padded<std::uint32_t>[]>(static_cast<std::size_t>(threadCount_)))
    , shares_(std::make_unique<Share[]>(static_cast<std::size_t>(threadCount_)))
{
    for (int thread = 1; thread < threadCount_; ++thread)
        workers_.emplace_back([this, thread] { workerLoop(thread); });
}

namespace {

std::uint64_t packRows(std::int64_t begin, std::int64_t end)
{
    return static_cast<std::uint64_t>(begin) | static_cast<std::uint64_t>(end) << 32;
}

RowRange unpackRows(std::uint64_t rows)
{
    return {static_cast<std::int64_t>(rows & 0xffffffffu), static_cast<std::int64_t>(rows >> 32)};
}

}

std::optional<RowRange> ThreadPool::Share::takeFront(std::int64_t count)
{
    std::uint64_t seen = rows.load(std::memory_order_relaxed);
    for (;;) {
        auto [begin, end] = unpackRows(seen);
        if (begin >= end)
            return std::nullopt;
        std::int64_t taken = std::min(end, begin + count);
        if (rows.compare_exchange_weak(seen, packRows(taken, end), std::memory_order_relaxed))
            return RowRange{begin, taken};
    }
}

std::optional<RowRange> ThreadPool::Share::takeBack(std::int64_t count)
{
    std::uint64_t seen = rows.load(std::memory_order_relaxed);
    for (;;) {
        auto [begin, end] = unpackRows(seen);
        if (begin >= end)
            return std::nullopt;
        std::int64_t kept = std::max(begin, end - count);
        if (rows.compare_exchange_weak(seen, packRows(begin, kept), std::memory_order_relaxed))
            return RowRange{kept, end};
    }
}

// Written before the step is published, which orders these stores before any take.
void ThreadPool::shareRows(std::int64_t rows)
{
    VELMIO_ASSERT(rows >= 0 && rows <= std::numeric_limits<std::int32_t>::max());
    for (int thread = 0; thread < threadCount_; ++thread) {
        auto [begin, end] = rowRange(rows, thread, threadCount_);
        shares_[static_cast<std::size_t>(thread)].rows.store(packRows(begin, end), std::memory_order_relaxed);
    }
}

ThreadPool::~ThreadPool()
{
    stopping_.store(true);
    generation_.value.fetch_add(1);
    generation_.value.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

// The sleep hand-offs pair a store with a load on each side (a sleeper registers, then
// looks at the word it waits on; the waker changes that word, then looks for sleepers),
// all sequentially consistent, so at least one side sees the other and no wake-up is lost.
// Index t is claimed for step g by moving claimed_[t] from g - 1 to g: every index is
// claimed in every step, so exactly one thread wins, and a worker that still holds an
// older generation fails and skips.
void ThreadPool::dispatch(Invoke invoke, void* context)
{
    if (threadCount_ == 1) {
        invoke(context, 0, 1);
        return;
    }
    invoke_ = invoke;
    context_ = context;
    finished_.value.store(0, std::memory_order_relaxed);
    std::uint32_t step = generation_.value.fetch_add(1) + 1;
    if (sleepingWorkers_.value.load() > 0)
        generation_.value.notify_all();
    invoke(context, 0, threadCount_);
    std::uint32_t claimedByWorkers = 0;
    for (int thread = 1; thread < threadCount_; ++thread) {
        std::uint32_t previous = step - 1;
        if (claimed_[static_cast<std::size_t>(thread)].value.compare_exchange_strong(previous, step))
            invoke(context, thread, threadCount_);
        else
            ++claimedByWorkers;
    }
    auto allFinished = [&] { return finished_.value.load(std::memory_order_acquire) == claimedByWorkers; };
    if (spinUntil(callerSpin, allFinished))
        return;
    callerSleeping_.store(true);
    for (std::uint32_t done = finished_.value.load(); done != claimedByWorkers; done = finished_.value.load())
        finished_.value.wait(done);
    callerSleeping_.store(false, std::memory_order_relaxed);
}

void ThreadPool::workerLoop(int thread)
{
    std::uint32_t seen = 0;
    auto& claim = claimed_[static_cast<std::size_t>(thread)].value;
    for (;;) {
        if (!spinUntil(workerSpin, [&] { return generation_.value.load(std::memory_order_acquire) != seen; })) {
            sleepingWorkers_.value.fetch_add(1);
            while (generation_.value.load() == seen)
                generation_.value.wait(seen);
            sleepingWorkers_.value.fetch_sub(1);
        }
        seen = generation_.value.load(std::memory_order_acquire);
        if (stopping_.load())
            return;
        std::uint32_t previous = seen - 1;
        if (!claim.compare_exchange_strong(previous, seen))
            continue;
        invoke_(context_, thread, threadCount_);
        finished_.value.fetch_add(1);
        if (callerSleeping_.load())
            finished_.value.notify_one();
    }
}

}
