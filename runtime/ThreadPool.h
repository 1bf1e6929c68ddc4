#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmio::runtime {

// Rows [begin, end) that thread `thread` of `threadCount` takes out of `rows`.
struct RowRange {
    std::int64_t begin;
    std::int64_t end;
};
RowRange rowRange(std::int64_t rows, int thread, int threadCount);

// A fixed set of worker threads that run one parallel step at a time. run() hands the
// step to every thread index, the caller being thread 0, and returns when all have
// finished, so consecutive run() calls are separated by a barrier. A worker claims its
// own index when it wakes; the caller, done with index 0, runs every index no worker
// has claimed yet, so a step never waits for a worker the system has not scheduled.
// Waiting threads (workers between steps, the caller for workers inside a step) spin
// briefly, which covers the gaps inside a decode step, and then sleep on a futex, so
// that idle or preempted threads leave the cores to whoever can use them.
// One caller at a time.
class ThreadPool {
public:
    // threadCount 0: one thread per CPU the process may use (cpus::availableCpus).
    explicit ThreadPool(int threadCount = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return threadCount_; }

    // Calls step(thread, threadCount) once for each thread index, each call on one thread.
    template <class Step> void run(Step&& step)
    {
        dispatch([](void* context, int thread, int count) { (*static_cast<Step*>(context))(thread, count); },
            &step);
    }

    // Calls work(begin, end) over ranges that cover [0, rows) once. Each thread starts
    // on its own rowRange() share, taking `chunk` rows at a time from the front so that
    // it streams through memory in order; a thread that runs out takes chunks from the
    // back of the others' shares, so a thread the system delays holds up little.
    // work may also take the thread index first, work(thread, begin, end), for per-thread
    // scratch.
    template <class Work> void runChunks(std::int64_t rows, std::int64_t chunk, Work&& work)
    {
        auto call = [&](int thread, std::int64_t begin, std::int64_t end) {
            if constexpr (std::is_invocable_v<Work&, int, std::int64_t, std::int64_t>)
                work(thread, begin, end);
            else
                work(begin, end);
        };
        chunk = std::max<std::int64_t>(chunk, 1);
        if (threadCount_ == 1 || rows <= chunk) {
            for (std::int64_t begin = 0; begin < rows; begin += chunk)
                call(0, begin, std::min(rows, begin + chunk));
            return;
        }
        shareRows(rows);
        run([&](int thread, int threadCount) {
            for (int k = 0; k < threadCount; ++k) {
                Share& share = shares_[static_cast<std::size_t>((thread + k) % threadCount)];
                while (auto range = k == 0 ? share.takeFront(chunk) : share.takeBack(chunk))
                    call(thread, range->begin, range->end);
            }
        });
    }

private:
    using Invoke = void (*)(void*, int, int);
    void dispatch(Invoke invoke, void* context);
    void workerLoop(int thread);
    void shareRows(std::int64_t rows);

    // The rows of one thread's share not yet taken: begin in the low 32 bits, end in
    // the high 32 bits, so that its owner and a thief can claim rows with one CAS.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> rows{0};
        std::optional<RowRange> takeFront(std::int64_t count);
        std::optional<RowRange> takeBack(std::int64_t count);
    };

    // Each counter that threads write has a cache line of its own.
    template <class T> struct alignas(64) Padded {
        std::atomic<T> value{};
    };

    int threadCount_;
    std::vector<std::thread> workers_;
    // Bumped by the caller to publish a step (or the stop); workers wait on it.
    Padded<std::uint32_t> generation_;
    // Per thread index, the last generation whose step that index was claimed for.
    std::unique_ptr<Padded<std::uint32_t>[]> claimed_;
    // Indexes that workers claimed and finished in the current step; the caller waits on it.
    Padded<std::uint32_t> finished_;
    std::unique_ptr<Share[]> shares_;
    Padded<std::uint32_t> sleepingWorkers_;
    std::atomic<bool> callerSleeping_{false};
    std::atomic<bool> stopping_{false};
    Invoke invoke_ = nullptr;
    void* context_ = nullptr;
};

}
