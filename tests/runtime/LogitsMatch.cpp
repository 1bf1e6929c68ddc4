/*
 * Compares a model's logits with a reference one position at a time and reports mismatches as
 * non-fatal GoogleTest failures. A row is judged twice: by the divergence between the two softmax
 * distributions, then by its worst absolute error relative to the row's largest reference
 * magnitude. The vector overload only locates the row and forwards to the pointer one.
 */
#include "LogitsMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmio::runtime::testing {

double divergence(const float* expected, const float* got, std::int64_t vocabulary)
{
    auto logSumExp = [vocabulary](const float* logits) {
        // Subtracting the maximum makes the largest exponent 0, so the sum is at least 1; a raw
        // exp(800) would overflow a double.
        double top = *std::max_element(logits, logits + vocabulary);
        double sum = 0;
        for (std::int64_t v = 0; v < vocabulary; ++v)
            sum += std::exp(logits[v] - top);
        return top + std::log(sum);
    };
    double expectedNorm = logSumExp(expected), gotNorm = logSumExp(got);
    double total = 0;
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        double logP = expected[v] - expectedNorm;
        total += std::exp(logP) * (logP - (got[v] - gotNorm));
    }
    return total;
}

void expectLogitsMatch(const float* got, const float* expected, std::int64_t position, std::int64_t vocabulary,
    const LogitsTolerance& tolerance)
{
    // A NaN in got fails here, since it makes the divergence NaN; the error > worst comparison
    // below skips it.
    EXPECT_LE(divergence(expected, got, vocabulary), tolerance.divergence) << "position " << position;
    double largest = 0, worst = 0;
    std::int64_t worstIndex = 0;
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        largest = std::max(largest, std::fabs(static_cast<double>(expected[v])));
        double error = std::fabs(static_cast<double>(got[v]) - expected[v]);
        if (error > worst) {
            worst = error;
            worstIndex = v;
        }
    }
    // Expected 20 and 0.01 against got 20 and 0.02 gives 0.01 / 20 = 0.0005, although the small
    // logit is off by 100%.
    EXPECT_LE(worst / largest, tolerance.relative)
        << "position " << position << ", logit " << worstIndex << ": expected " << expected[worstIndex] << ", got "
        << got[worstIndex] << ", relative error " << worst / largest;
}

void expectLogitsMatch(const float* got, const std::vector<float>& reference, std::int64_t position,
    std::int64_t vocabulary, const LogitsTolerance& tolerance)
{
    expectLogitsMatch(got, reference.data() + position * vocabulary, position, vocabulary, tolerance);
}

std::int32_t argmax(const float* logits, std::int64_t count)
{
    // On a tie the lowest index wins.
    return static_cast<std::int32_t>(std::max_element(logits, logits + count) - logits);
}

}
