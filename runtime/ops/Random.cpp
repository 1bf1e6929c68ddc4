/*
 * Fills tensors with normal samples from one lazily built generator per thread, so threads share
 * no random state and need no lock.
 */
#include "Random.h"

#include <random>

namespace velmio::runtime::ops {

namespace {

std::mt19937_64& threadGenerator()
{
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

}

Tensor randn(Shape shape, float stddev)
{
    if (stddev == 0.0f)
        return Tensor::zeros(DType::F32, std::move(shape));
    Tensor tensor = Tensor::empty(DType::F32, std::move(shape));
    // Built per call, so no spare sample outlives it and a reseed fully determines the next draw.
    std::normal_distribution<float> normal(0.0f, stddev);
    float* values = tensor.data<float>();
    auto& generator = threadGenerator();
    for (std::int64_t i = 0, count = tensor.size(); i < count; ++i)
        values[i] = normal(generator);
    return tensor;
}

void seedThreadRandom(std::uint64_t seed)
{
    threadGenerator().seed(seed);
}

}
