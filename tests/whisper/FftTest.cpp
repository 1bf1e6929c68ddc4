// The mixed-radix transform against the defining sum, over lengths with small, repeated and
// large prime factors.
#include "Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

class FftTest : public testing::TestWithParam<int> { };

TEST_P(FftTest, AgreesWithTheDefiningSum)
{
    const int n = GetParam();
    // Seeding with the length gives each length its own input, the same on every run.
    std::mt19937 generator(static_cast<unsigned>(n));
    std::normal_distribution<double> normal;
    std::vector<std::complex<double>> input(static_cast<std::size_t>(n));
    for (auto& value : input)
        value = { normal(generator), normal(generator) };
    std::vector<std::complex<double>> output(static_cast<std::size_t>(n));
    whisper::Fft(n).transform(input.data(), output.data());
    for (int k = 0; k < n; ++k) {
        std::complex<double> expected = 0;
        // The turn count is reduced before it becomes a double: for n = 1000 and j = k = 999 the
        // product 998001 leaves 1, so the angle is a thousandth of a turn and not 998 turns whose
        // rounding would blur the expected sum.
        for (int j = 0; j < n; ++j)
            expected += input[std::size_t(j)] * std::polar(1.0, -2.0 * std::numbers::pi * double(long(j) * k % n) / n);
        EXPECT_LT(std::abs(output[std::size_t(k)] - expected), 1e-9 * n) << "bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftTest, testing::Values(1, 2, 7, 12, 400, 401, 512, 1000));

}
