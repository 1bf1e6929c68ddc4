// The shared layer norm and scaled softmax against float64 references, on widths with a tail
// after any 8-wide step and with more rows than threads.
#include "ThreadPool.h"
#include "layers/Norm.h"
#include "layers/Softmax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace velmio::runtime {
namespace {

constexpr double tolerance = 2e-5;  // relative to the row's largest magnitude

// Values are drawn in storage order from the caller's generator, so they depend on the seed and on
// the draws before them: adding or reordering a case changes the data of the later ones.
Tensor randomTensor(std::mt19937& random, std::vector<std::int64_t> shape, float mean, float spread)
{
    std::normal_distribution<float> normal(mean, spread);
    Tensor t = Tensor::empty(DType::F32, shape);
    for (std::int64_t i = 0; i < t.size(); ++i)
        t.data<float>()[i] = normal(random);
    return t;
}

TEST(NormSoftmaxTest, LayerNormMatchesTheFloat64Formula)
{
    struct Case {
        const char* shape;
        std::int64_t rows, width;
        float mean;  // a large mean shows a variance taken as E[x²] − E[x]²
    };
    // 37 is four steps of 8 with 5 left over. At mean 300 the squares are near 90,000, where
    // neighbouring float32 values are 2^-7 apart, too coarse for a variance of about 1 taken as a
    // difference of averages.
    const Case cases[] = {{"one row", 1, 8, 0.0f}, {"odd width", 5, 37, 0.5f}, {"far from zero", 9, 64, 300.0f}};
    ThreadPool pool(3);
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        Tensor x = randomTensor(random, {c.rows, c.width}, c.mean, 1.0f);
        Tensor weight = randomTensor(random, {c.width}, 1.0f, 0.2f);
        Tensor bias = randomTensor(random, {c.width}, 0.0f, 0.2f);
        Tensor y = layerNorm(pool, x, weight, bias, 1e-5f);
        for (std::int64_t row = 0; row < c.rows; ++row) {
            const float* v = x.data<float>() + row * c.width;
            double mean = 0, squares = 0;
            for (std::int64_t i = 0; i < c.width; ++i)
                mean += v[i];
            mean /= static_cast<double>(c.width);
            // A second pass over the finished mean avoids subtracting two large averages.
            for (std::int64_t i = 0; i < c.width; ++i)
                squares += (v[i] - mean) * (v[i] - mean);
            // Epsilon goes inside the root, and the sum is divided by the width, not by the width
            // less one.
            double inverse = 1.0 / std::sqrt(squares / static_cast<double>(c.width) + 1e-5);
            for (std::int64_t i = 0; i < c.width; ++i) {
                double expected = (v[i] - mean) * inverse * weight.data<float>()[i] + bias.data<float>()[i];
                // EXPECT_NEAR compares absolutely, so the bound is 8e-5 whatever the size of the
                // element.
                EXPECT_NEAR(y.data<float>()[row * c.width + i], expected, tolerance * 4)
                    << "row " << row << " column " << i;
            }
        }
    }
}

TEST(NormSoftmaxTest, ScaledSoftmaxMatchesTheFloat64Formula)
{
    struct Case {
        const char* shape;
        std::vector<std::int64_t> dims;
        float scale;
    };
    // A single key has to come out as 1 whatever its score, since it is divided by itself.
    const Case cases[] = {{"single key", {3, 1}, 0.5f}, {"odd width over heads", {2, 5, 37}, 0.125f},
        {"large scores", {4, 64}, 8.0f}};
    ThreadPool pool(3);
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        Tensor scores = randomTensor(random, c.dims, 0.0f, 4.0f);
        // The call overwrites the scores, so the reference is worked out from this copy.
        std::vector<float> before(scores.data<float>(), scores.data<float>() + scores.size());
        softmaxScaledInPlace(pool, scores, c.scale);
        std::int64_t width = c.dims.back();
        // All dimensions but the last count as rows: {2, 5, 37} holds 370 values, which makes 10
        // rows.
        for (std::int64_t row = 0; row < scores.size() / width; ++row) {
            const float* v = before.data() + row * width;
            // Subtracting the largest score cancels out in the quotient and keeps the exponents at
            // or below 0, with one term equal to 1. Without it, a score of 12 at scale 8 would
            // need exp(96), beyond the float32 range.
            double largest = v[0], total = 0;
            for (std::int64_t i = 1; i < width; ++i)
                largest = std::max<double>(largest, v[i]);
            for (std::int64_t i = 0; i < width; ++i)
                total += std::exp((v[i] - largest) * c.scale);
            for (std::int64_t i = 0; i < width; ++i)
                EXPECT_NEAR(scores.data<float>()[row * width + i], std::exp((v[i] - largest) * c.scale) / total,
                    tolerance)
                    << "row " << row << " column " << i;
        }
    }
}

}
}
