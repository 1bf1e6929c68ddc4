#pragma once

#include <cstdint>
#include <vector>

namespace velmio::runtime::testing {

// Largest absolute difference over the largest reference magnitude, per position. The
// keys and values are stored as half floats (11-bit significands, relative rounding up
// to 2^-11), which the float32 path had no need of; the logits still stay this close.
constexpr double relativeTolerance = 1e-3;
// Kullback-Leibler divergence of the model's next-token distribution from the
// reference's, in nats, per position.
constexpr double divergenceTolerance = 1e-5;

// KL(softmax(expected) || softmax(got)) in float64.
double divergence(const float* expected, const float* got, std::int64_t vocabulary);

// Expects one position's logits within both tolerances of the reference's.
void expectLogitsMatch(const float* got, const float* expected, std::int64_t position, std::int64_t vocabulary);
// The same against row `position` of a reference [positions, vocabulary].
void expectLogitsMatch(const float* got, const std::vector<float>& reference, std::int64_t position,
    std::int64_t vocabulary);

std::int32_t argmax(const float* logits, std::int64_t count);

}
