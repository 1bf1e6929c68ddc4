#pragma once

#include "Tensor.h"

#include <cstdint>

// Normal random numbers from a generator of the calling thread, seeded from the
// operating system the first time the thread draws.
namespace velmio::runtime::ops {

// F32 samples of N(0, stddev²); all zeros (and no draw) for stddev 0.
Tensor randn(Shape shape, float stddev);
// Reseeds the calling thread's generator, so that tests can repeat a draw.
void seedThreadRandom(std::uint64_t seed);

}
