/*
 * Checks the storage layer under the model code: tensor views and their strides, half-precision
 * decoding, the cache that recycles tensor buffers, and the thread pool that splits rows among
 * threads. The cache is a shared object, so its tests clear it, measure active bytes against a
 * starting value and put the old limit back at the end. The pool tests count visits per row or
 * thread, which exposes skipped and repeated work alike.
 */
#include "BufferCache.h"
#include "Half.h"
#include "Ops.h"
#include "Tensor.h"
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace velmio::runtime {
namespace {

TEST(TensorTest, ShapesStridesAndViews)
{
    Tensor t = Tensor::zeros(DType::F32, {3, 4, 5});
    EXPECT_EQ(t.size(), 60);
    EXPECT_EQ(t.nbytes(), 240u);
    EXPECT_EQ(t.strides(), std::vector<std::int64_t>({20, 5, 1}));
    EXPECT_EQ(t.dim(-1), 5);
    // Flat index 25 is element [1, 1, 0], as 1 * 20 + 1 * 5 + 0 = 25. The views below find this
    // value again through their own offsets.
    t.data<float>()[25] = 7.0f;

    // Without an axis the slice is along the first dimension. It starts at flat index 20, so the
    // marked value is at 25 - 20 = 5.
    Tensor rows = t.slice(1, 3);
    EXPECT_EQ(rows.shape(), Shape({2, 4, 5}));
    EXPECT_EQ(rows.data<float>()[5], 7.0f) << "slices share storage";
    Tensor flat = rows.reshaped({8, 5});
    EXPECT_EQ(flat.data<float>()[5], 7.0f);
    EXPECT_TRUE(flat.isContiguous());

    // Here the arguments are axis, begin and end. The view's data starts one float into the
    // tensor, so its offset 24 is the tensor's offset 25.
    Tensor columns = t.slice(2, 1, 3);
    EXPECT_EQ(columns.shape(), Shape({3, 4, 2}));
    EXPECT_EQ(columns.strides(), t.strides()) << "an inner slice keeps the strides of its storage";
    EXPECT_FALSE(columns.isContiguous());
    EXPECT_EQ(columns.data<float>()[24], 7.0f) << "element [1, 0, 0] of the view is [1, 0, 1] of the tensor";

    for (DType dtype : {DType::F32, DType::F16, DType::BF16, DType::U32, DType::I64}) {
        Tensor typed = Tensor::empty(dtype, {2, 3});
        EXPECT_EQ(typed.nbytes(), 6 * elementSize(dtype)) << name(dtype);
        EXPECT_EQ(dtypeFromName(name(dtype)), dtype);
    }
    // An unknown name yields an empty result rather than an error.
    EXPECT_FALSE(dtypeFromName("F64"));
}

TEST(TensorTest, HalfPrecisionConversions)
{
    struct Case {
        const char* what;
        std::uint16_t bits;
        float f16;
        float bf16;
    };
    // The same bits are decoded both ways. 0x3f80 has the f16 exponent of 1 and a fraction of 896
    // / 1024, giving 1.875, while as bf16 it is the upper half of the float 1.0. 0x0001 is 2^-24
    // as f16 and 2^-133 as bf16.
    const Case cases[] = {
        {"f16 one", 0x3c00, 1.0f, 0.0078125f},
        {"minus two", 0xc000, -2.0f, -2.0f},
        {"smallest f16 subnormal", 0x0001, 5.9604645e-8f, 9.1835e-41f},
        {"bf16 one", 0x3f80, 1.875f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(f16ToFloat(c.bits), c.f16);
        // The tolerance matters only for the subnormal, where floats are about 1.4e-45 apart and
        // the expected literal is rounded. For the other values it amounts to an exact match.
        EXPECT_NEAR(bf16ToFloat(c.bits), c.bf16, 1e-44f);
    }
    // All exponent bits set means infinity with a zero fraction and NaN with any other.
    EXPECT_TRUE(std::isinf(f16ToFloat(0x7c00)));
    EXPECT_TRUE(std::isnan(f16ToFloat(0x7e00)));
}

TEST(TensorTest, ToFloat32ReadsUnalignedHalfViews)
{
    // One byte of offset makes every 16-bit value unaligned.
    auto bytes = std::make_shared<std::vector<std::byte>>(5);
    // Four bytes of values after one byte of offset fill the 5-byte buffer exactly.
    std::uint16_t values[2] = {0x3f80, 0xc000};  // bf16 1, -2
    std::memcpy(bytes->data() + 1, values, 4);
    Tensor view = Tensor::view(DType::BF16, {2}, bytes, bytes->data() + 1);
    EXPECT_FALSE(view.isWritable());
    Tensor converted = toFloat32(view);
    EXPECT_EQ(converted.data<float>()[0], 1.0f);
    EXPECT_EQ(converted.data<float>()[1], -2.0f);
}

TEST(BufferCacheTest, FreedBuffersAreReusedWithinTheLimitAndClearEmptiesTheCache)
{
    BufferCache& cache = BufferCache::shared();
    std::size_t oldLimit = cache.limit();
    // Emptied first, so that the byte counts below come from this test's own buffers.
    cache.clear();
    cache.setLimit(1 << 20);
    std::size_t activeBefore = cache.activeBytes();
    const std::byte* first;
    {
        // 1024 floats of 4 bytes make the 4096 bytes expected below. The buffer enters the cache
        // when the scope ends, which is why the tensors here sit in blocks of their own.
        Tensor t = Tensor::empty(DType::F32, {1024});
        first = t.bytes();
        EXPECT_EQ(cache.activeBytes(), activeBefore + 4096);
    }
    EXPECT_EQ(cache.cacheBytes(), 4096u);
    {
        Tensor again = Tensor::empty(DType::F32, {1024});
        EXPECT_EQ(again.bytes(), first) << "same size comes from the cache";
        EXPECT_EQ(cache.cacheBytes(), 0u);
    }
    {
        Tensor large = Tensor::empty(DType::F32, {1 << 19});  // 2 MiB, over the limit
    }
    EXPECT_EQ(cache.cacheBytes(), 4096u) << "a buffer over the limit goes back to the system";
    cache.setLimit(1000);
    EXPECT_EQ(cache.cacheBytes(), 0u) << "lowering the limit trims";
    // Raised again because a limit of 1000 would restrict what the next step may cache.
    cache.setLimit(1 << 20);
    { Tensor t = Tensor::empty(DType::F32, {16}); }
    EXPECT_GT(cache.cacheBytes(), 0u);
    cache.clear();
    EXPECT_EQ(cache.cacheBytes(), 0u);
    // The peak includes the 2 MiB tensor although it is long freed. It is a lower bound because
    // earlier tests may have pushed the peak higher.
    EXPECT_GE(cache.peakBytes(), activeBefore + (2u << 20));
    cache.setLimit(oldLimit);
}

TEST(BufferCacheTest, LargeBuffersOnHugePagesAreAlignedToThemAndGoBackToTheSystem)
{
    BufferCache& cache = BufferCache::shared();
    std::size_t oldLimit = cache.limit();
    cache.clear();
    // 64 MiB leaves ample room for the 10 MiB buffer, so its absence from the cache later is due
    // to the huge pages and not to the limit.
    cache.setLimit(std::size_t(64) << 20);
    std::size_t activeBefore = cache.activeBytes();
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    {
        // The extra 64 bytes make the size no multiple of a huge page. The active count must still
        // grow by the requested size, not by one rounded up to whole pages.
        Tensor weights = Tensor::empty(DType::U32, {static_cast<std::int64_t>((5 * hugePage + 64) / 4)}, PageSize::huge);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(weights.bytes()) % hugePage, 0u);
        EXPECT_EQ(cache.activeBytes(), activeBefore + 5 * hugePage + 64);
        // Writing the full length shows that the tail beyond the fifth huge page is usable memory
        // too.
        std::memset(weights.mutableBytes(), 0x5a, weights.nbytes());
        EXPECT_EQ(weights.bytes()[weights.nbytes() - 1], std::byte{0x5a});
    }
    EXPECT_EQ(cache.activeBytes(), activeBefore);
    EXPECT_EQ(cache.cacheBytes(), 0u) << "a model's buffer is not kept for reuse";
    {
        // Too small to fill huge pages: an ordinary, cached buffer.
        Tensor small = Tensor::empty(DType::U32, {16384}, PageSize::huge);
    }
    // 16384 values of 4 bytes are 65536 bytes, far below one 2 MiB page.
    EXPECT_EQ(cache.cacheBytes(), 65536u);
    cache.clear();
    cache.setLimit(oldLimit);
}

// Under the leak checker of the sanitizer build, buffers still cached at exit (or lost by a
// tensor that outlives the cache) make the child's exit fail.
TEST(BufferCacheTest, ExitReturnsCachedBuffersAndTensorsOutlivingTheCacheStillFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, the cache not yet made
    // The child must leave through std::exit, which runs the registered handler and the static
    // destructors. Code 3 reports that nothing was cached, in which case the exit would prove
    // nothing; _Exit skips the handlers.
    EXPECT_EXIT(
        {
            static Tensor* outliving = nullptr;
            // Registered before the cache exists, so it runs after the cache is destroyed.
            std::atexit([] { delete outliving; });
            outliving = new Tensor(Tensor::empty(DType::F32, {256}));
            { Tensor cached = Tensor::empty(DType::F32, {1024}); }
            if (BufferCache::shared().cacheBytes() == 0)
                std::_Exit(3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Ranges must follow each other without a gap from 0 to the row count, and none may exceed rows /
// threads + 1: 7 rows over 3 threads allow at most 3 each. With fewer rows than threads some
// ranges are empty.
TEST(ThreadPoolTest, RowRangesCoverEveryRowOnce)
{
    for (std::int64_t rows : {0, 1, 7, 64, 1001}) {
        for (int threads : {1, 3, 8}) {
            std::int64_t next = 0;
            for (int thread = 0; thread < threads; ++thread) {
                auto [begin, end] = rowRange(rows, thread, threads);
                EXPECT_EQ(begin, next) << rows << " rows, thread " << thread << " of " << threads;
                EXPECT_LE(end - begin, rows / threads + 1);
                next = end;
            }
            EXPECT_EQ(next, rows);
        }
    }
}

TEST(ThreadPoolTest, EveryThreadRunsEachStepAndStepsDoNotOverlap)
{
    ThreadPool pool(4);
    // Plain integers suffice because a thread writes only its own slot, and they are read after
    // the last run() has returned. The shared counter has to be atomic.
    std::vector<int> counts(4, 0);
    std::atomic<int> finishedInStep{0};
    for (int step = 0; step < 2000; ++step) {
        finishedInStep = 0;
        pool.run([&](int thread, int threadCount) {
            EXPECT_EQ(threadCount, 4);
            ++counts[static_cast<std::size_t>(thread)];
            ++finishedInStep;
        });
        ASSERT_EQ(finishedInStep.load(), 4) << "run() returns only after every thread finished";
    }
    // The count per step alone could hide one index running twice in place of another; the totals
    // per index rule that out.
    EXPECT_EQ(counts, std::vector<int>(4, 2000));
}

TEST(ThreadPoolTest, ChunkedRunsCoverEveryRowOnce)
{
    for (int threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        for (std::int64_t rows : {0, 1, 5, 64, 1001}) {
            for (std::int64_t chunk : {1, 4, 16, 2000}) {
                SCOPED_TRACE(std::to_string(rows) + " rows, chunks of " + std::to_string(chunk) + ", "
                    + std::to_string(threads) + " threads");
                std::vector<std::atomic<int>> visits(static_cast<std::size_t>(rows));
                // With 0 rows the callback must not run at all, since an empty range fails the
                // first check. A chunk of 2000 is larger than any row count here, so the end has
                // to be clipped to the rows.
                pool.runChunks(rows, chunk, [&](std::int64_t begin, std::int64_t end) {
                    EXPECT_LT(begin, end);
                    EXPECT_LE(end - begin, chunk);
                    for (std::int64_t row = begin; row < end; ++row)
                        ++visits[static_cast<std::size_t>(row)];
                });
                for (std::int64_t row = 0; row < rows; ++row)
                    ASSERT_EQ(visits[static_cast<std::size_t>(row)].load(), 1) << "row " << row;

                // With the thread index: a valid one, never two chunks on one index at once
                // (what per-thread scratch relies on), every row once.
                std::vector<std::atomic<bool>> busy(static_cast<std::size_t>(threads));
                pool.runChunks(rows, chunk, [&](int thread, std::int64_t begin, std::int64_t end) {
                    ASSERT_GE(thread, 0);
                    ASSERT_LT(thread, threads);
                    // exchange returns the previous value, so true means that another chunk is
                    // still running on this thread index. The flag is cleared once the rows are
                    // done.
                    EXPECT_FALSE(busy[static_cast<std::size_t>(thread)].exchange(true)) << "thread " << thread;
                    for (std::int64_t row = begin; row < end; ++row)
                        ++visits[static_cast<std::size_t>(row)];
                    busy[static_cast<std::size_t>(thread)] = false;
                });
                // The visits carry over from the first run, so one more visit per row makes 2.
                for (std::int64_t row = 0; row < rows; ++row)
                    ASSERT_EQ(visits[static_cast<std::size_t>(row)].load(), 2) << "row " << row;
            }
        }
    }
}

TEST(ThreadPoolTest, StepsAfterTheWorkersFellAsleepStillReachEveryThread)
{
    ThreadPool pool(4);
    for (int step = 0; step < 20; ++step) {
        // Idle well past the spinning phase, so that workers and caller wait on the futex.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::atomic<int> ran{0};
        pool.run([&](int thread, int) {
            // One slow thread makes the others finish first, so run() has to wait for it.
            // Returning early would leave the count at 3 and let the late thread touch a variable
            // of a finished iteration.
            if (thread == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ++ran;
        });
        ASSERT_EQ(ran.load(), 4) << "step " << step;
    }
}

}
}
