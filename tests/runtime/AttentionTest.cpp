/*
 * Compares attention over a half-float ring cache with a plain double-precision calculation over
 * the full history, then checks when such a ring can still serve a changed prompt. In each step
 * the keys and values are written to every layer, attention reads them at the current offset, and
 * only then does the cache advance. The expected side keeps every position, so a slot overwritten
 * too early or read in the wrong order shows up as a different output.
 */
#include "Half.h"
#include "KVCache.h"
#include "kernels/Kernels.h"
#include "layers/Attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

namespace velmio::runtime {
namespace {

// Two query heads share each key/value head: heads 0 and 1 use 0, heads 2 and 3 use 1. Query rows
// are therefore 32 values wide and key rows 16.
constexpr int heads = 4;
constexpr int kvHeads = 2;
constexpr int headDim = 8;
constexpr float scale = 0.5f;

// Gives the reference the same rounding as the cache. Near 1, a half float can be off by about
// 0.0005, far more than the 1e-5 the outputs are compared with, so unrounded inputs would fail the
// test.
float halfRounded(float value)
{
    std::uint16_t bits;
    scalarKernels().toHalf(&value, &bits, 1);
    return f16ToFloat(bits);
}

// The generator is passed by reference so that successive calls continue one sequence and keys,
// values and queries differ.
Tensor randomRows(std::mt19937& random, std::int64_t rows, std::int64_t width)
{
    std::normal_distribution<float> normal;
    Tensor t = Tensor::empty(DType::F32, {rows, width});
    for (std::int64_t i = 0; i < t.size(); ++i)
        t.data<float>()[i] = normal(random);
    return t;
}

// Float64 attention of query row `row` (at `position`) over every earlier key of the
// history [positions, kvHeads * headDim] within `window` positions (0: all of them).
std::vector<double> expectedRow(const Tensor& q, std::int64_t row, std::int64_t position,
    const std::vector<float>& keys, const std::vector<float>& values, std::int64_t window)
{
    std::vector<double> out(heads * headDim, 0.0);
    // The window includes the query's own position: at position 12 with a window of 10 the oldest
    // key is 3, which makes ten keys. Early positions clamp to 0.
    std::int64_t oldest = window > 0 ? std::max<std::int64_t>(0, position - window + 1) : 0;
    for (int head = 0; head < heads; ++head) {
        int kv = head / (heads / kvHeads);
        std::vector<double> scores;
        double largest = -INFINITY;
        for (std::int64_t j = oldest; j <= position; ++j) {
            double s = 0;
            for (int d = 0; d < headDim; ++d)
                s += double(q.data<float>()[row * heads * headDim + head * headDim + d])
                    * keys[static_cast<std::size_t>((j * kvHeads + kv) * headDim + d)];
            scores.push_back(scale * s);
            largest = std::max(largest, scores.back());
        }
        // Subtracting the largest score keeps every exponent at or below 0, so exp cannot
        // overflow, and the ratios stay the same. The assignment inside the sum replaces each
        // score by its exponential, which the loop below divides by the total.
        double total = 0;
        for (double& s : scores)
            total += (s = std::exp(s - largest));
        for (std::int64_t j = oldest; j <= position; ++j) {
            double weight = scores[static_cast<std::size_t>(j - oldest)] / total;
            for (int d = 0; d < headDim; ++d)
                out[static_cast<std::size_t>(head * headDim + d)]
                    += weight * values[static_cast<std::size_t>((j * kvHeads + kv) * headDim + d)];
        }
    }
    return out;
}

TEST(AttentionTest, AWindowsRingGivesTheOutputsOfTheWholeHistoryMaskedByTheWindow)
{
    // Layer 0 keeps a ring for its window of 10: steps of up to 5 positions, 14 slots.
    // Layer 1 sees the whole context. Steps of 4 or more queries take the matrix path,
    // shorter ones the half-float kernels; 60 positions wrap the ring several times.
    constexpr std::int64_t window = 10;
    // The steps add up to 61 positions. That is more than four times the 14 slots of layer 0, as
    // checked at the end, yet fits the 64 of layer 1, whose full history therefore stays
    // available.
    const std::vector<std::int64_t> steps = {5, 1, 4, 2, 5, 3, 1, 5, 4, 1, 1, 5, 2, 5, 5, 4, 3, 5};
    for (int threads : {1, 3}) {
        SCOPED_TRACE("threads = " + std::to_string(threads));
        ThreadPool pool(threads);
        AttentionScratch scratch;
        KVCache cache({.layers = 2, .kvHeads = kvHeads, .headDim = headDim, .capacity = 64,
            .layerWindows = {window, 0}});
        ASSERT_EQ(cache.stepLimit(), 5);
        // The first query of a step needs the 9 positions before it, and a step adds up to 5 more,
        // so 9 + 5 = 14 slots keep a write from overwriting a key still in use.
        ASSERT_EQ(cache.slotCount(0), 14);
        ASSERT_EQ(cache.slotCount(1), 64);
        std::mt19937 random(7);
        std::vector<float> keys, values;  // every position's, as the cache rounds them
        for (std::int64_t rows : steps) {
            SCOPED_TRACE("step of " + std::to_string(rows) + " at " + std::to_string(cache.offset()));
            ASSERT_TRUE(cache.canAppend(rows));
            Tensor k = randomRows(random, rows, kvHeads * headDim);
            Tensor v = randomRows(random, rows, kvHeads * headDim);
            Tensor q = randomRows(random, rows, heads * headDim);
            for (std::int64_t i = 0; i < k.size(); ++i) {
                keys.push_back(halfRounded(k.data<float>()[i]));
                values.push_back(halfRounded(v.data<float>()[i]));
            }
            for (int layer : {0, 1})
                cache.write(layer, k, v);
            for (int layer : {0, 1}) {
                Tensor out = attention(pool, q, cache, layer,
                    {.heads = heads, .kvHeads = kvHeads, .headDim = headDim, .scale = scale, .scratch = &scratch});
                for (std::int64_t row = 0; row < rows; ++row) {
                    // The offset is still the first position of this step, because the cache
                    // advances only after both layers have been read.
                    auto expected = expectedRow(q, row, cache.offset() + row, keys, values, cache.window(layer));
                    for (std::size_t d = 0; d < expected.size(); ++d)
                        ASSERT_NEAR(out.data<float>()[row * heads * headDim + static_cast<std::int64_t>(d)],
                            expected[d], 1e-5)
                            << "layer " << layer << ", row " << row << ", value " << d;
                }
            }
            std::vector<std::int32_t> tokens(static_cast<std::size_t>(rows), 0);
            cache.advance(tokens);
        }
        EXPECT_GT(cache.offset(), 4 * cache.slotCount(0));
        EXPECT_FALSE(cache.canAppend(6)) << "a step longer than the ring allows";
    }
}

TEST(AttentionTest, AWindowsRingOffersReuseOnlyWhileItHoldsThePositionsBeforeTheCut)
{
    // Window 8: steps of up to 4, a ring of 11 slots.
    KVCache cache({.layers = 1, .kvHeads = 1, .headDim = 2, .capacity = 64, .layerWindows = {8}});
    // One tensor serves as both keys and values, since this test looks only at which positions the
    // ring holds.
    Tensor kv = Tensor::empty(DType::F32, {1, 2});
    std::vector<std::int32_t> tokens;
    for (std::int32_t token = 0; token < 30; ++token) {
        cache.write(0, kv, kv);
        cache.advance(std::span(&token, 1));
        tokens.push_back(token);
    }
    std::vector<std::int32_t> prompt = tokens;
    struct Case {
        std::int64_t divergesAt;
        std::int64_t reusable;
    };
    // Cutting back 4 positions leaves the 7 before the cut in the ring; 5 would not.
    for (auto [divergesAt, reusable] : {Case{30, 30}, Case{26, 26}, Case{25, 0}, Case{3, 0}}) {
        // After 30 tokens the ring holds positions 19 to 29. Cutting at 26 needs 19 to 25, which
        // are there; cutting at 25 needs 18, which has been overwritten, so nothing is reusable.
        SCOPED_TRACE("diverging at " + std::to_string(divergesAt));
        prompt = tokens;
        // The cached tokens are 0 to 29, so 99 matches none of them. For the case of 30 no token
        // changes, and the prompt merely continues past the cache.
        if (divergesAt < 30)
            prompt[static_cast<std::size_t>(divergesAt)] = 99;
        prompt.push_back(99);
        EXPECT_EQ(cache.reusablePrefix(prompt), reusable);
    }
    cache.truncate(26);
    EXPECT_EQ(cache.offset(), 26);
}

}
}
