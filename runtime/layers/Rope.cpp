/*
 * Encodes positions by rotating pairs of values inside each head. The constructor fixes one
 * frequency per pair; apply() hands chunks of rows to the pool, and applyToRows() computes a row's
 * sines and cosines once and uses them for each of its heads.
 */
#include "Rope.h"

#include "../Assert.h"

#include <cmath>

namespace velmio::runtime {

RotaryEmbedding::RotaryEmbedding(int dims, double theta)
    : RotaryEmbedding(dims, theta, dims / 2)
{
}

RotaryEmbedding::RotaryEmbedding(int dims, double theta, int rotatedPairs)
    : dims_(dims)
{
    VELMIO_ASSERT(dims > 0 && dims % 2 == 0 && rotatedPairs >= 0 && rotatedPairs <= dims / 2);
    // A frequency of 0 gives angle 0, cosine 1 and sine 0, which leaves the pair unchanged without
    // a branch in the loop. With dims = 8 and theta = 10000, pair 1 gets 10000^(-0.25) = 0.1.
    for (int i = 0; i < dims / 2; ++i)
        frequencies_.push_back(i < rotatedPairs ? std::pow(theta, -2.0 * i / dims) : 0.0);
}

void RotaryEmbedding::apply(ThreadPool& pool, Tensor& x, int heads, std::int64_t firstPosition) const
{
    VELMIO_ASSERT(x.rank() == 2 && x.dim(1) == static_cast<std::int64_t>(heads) * dims_);
    constexpr std::int64_t rowsPerChunk = 8;
    float* values = x.data<float>();
    pool.runChunks(x.dim(0), rowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
        applyToRows(values, heads, firstPosition, begin, end);
    });
}

void RotaryEmbedding::applyToRows(float* values, int heads, std::int64_t firstPosition, std::int64_t begin,
    std::int64_t end) const
{
    int half = dims_ / 2;
    // Local to the call, so chunks running on different threads don't share them.
    std::vector<float> cosines(static_cast<std::size_t>(half));
    std::vector<float> sines(static_cast<std::size_t>(half));
    for (std::int64_t row = begin; row < end; ++row) {
        auto position = static_cast<double>(firstPosition + row);
        for (int i = 0; i < half; ++i) {
            double angle = position * frequencies_[static_cast<std::size_t>(i)];
            cosines[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(angle));
            sines[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(angle));
        }
        for (int head = 0; head < heads; ++head) {
            float* v = values + (row * heads + head) * dims_;
            for (int i = 0; i < half; ++i) {
                // Both values are read before either is written, since each result needs the two
                // old ones.
                float a = v[i];
                float b = v[i + half];
                v[i] = a * cosines[static_cast<std::size_t>(i)] - b * sines[static_cast<std::size_t>(i)];
                v[i + half] = b * cosines[static_cast<std::size_t>(i)] + a * sines[static_cast<std::size_t>(i)];
            }
        }
    }
}

}
