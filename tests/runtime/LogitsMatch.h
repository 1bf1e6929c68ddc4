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

struct LogitsTolerance {
    double relative;    // as relativeTolerance
    double divergence;  // as divergenceTolerance
};
// The tolerances above: the decode path's (one row at a time, 16-bit activations).
constexpr LogitsTolerance decodeTolerance{relativeTolerance, divergenceTolerance};
// Logits of a prompt step, or of decode steps over the keys and values a prompt step
// cached: its linear layers take 8-bit activations in blocks of 32 (Q8Block), each off
// by up to 1/254 of its block's largest magnitude, about 0.5% RMS of a layer's outputs.
// Measured on the tiny models (every kernel variant, 1 to 4 threads), the worst position's
// relative error and divergence: Qwen3 0.0232 and 0.00117, Gemma 4 0.0387 and 0.00154,
// Idefics3 0.0243 and 0.00099 (means 0.008-0.02 and 0.0002-0.0006). With the floats' own
// sum for the weights' bias in place of the codes' (see Q8Block) they were 0.068-0.13 and
// 0.006-0.021. On random Qwen3 weights against a float64 reference, bench/runtime/
// accuracy_vs_llama_cpp gives a mean divergence of 3.75e-3 over 40 positions and 5.080e-3 over
// 3,000, as llama.cpp's own 8-bit activations do on the same weights (4.18e-3 and 5.083e-3).
constexpr LogitsTolerance promptTolerance{0.04, 0.002};

// Expects one position's logits within both tolerances of the reference's.
void expectLogitsMatch(const float* got, const float* expected, std::int64_t position, std::int64_t vocabulary,
    const LogitsTolerance& tolerance = decodeTolerance);
// The same against row `position` of a reference [positions, vocabulary].
void expectLogitsMatch(const float* got, const std::vector<float>& reference, std::int64_t position,
    std::int64_t vocabulary, const LogitsTolerance& tolerance = decodeTolerance);

std::int32_t argmax(const float* logits, std::int64_t count);

}
