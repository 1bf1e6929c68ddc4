#include "QuantizedMatrix.h"
#include "kernels/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace velmio::runtime {
namespace {

// Both paths sum in float32, in different orders.
constexpr float tolerance = 1e-5f;

std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& value : values)
        value = normal(random);
    return values;
}

void expectClose(float expected, float got, float scale, const char* what)
{
    EXPECT_LE(std::fabs(expected - got), tolerance * std::max(1.0f, scale))
        << what << ": expected " << expected << ", got " << got;
}

class KernelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!avx2Kernels())
            GTEST_SKIP() << "this CPU has no AVX2+FMA; the scalar kernels serve alone";
    }
    const KernelTable& scalar = scalarKernels();
    const KernelTable& simd = *avx2Kernels();
};

// Lengths below, at and past the 8- and 16-wide steps, so every tail runs.
const std::int64_t lengths[] = {1, 7, 8, 15, 16, 17, 33, 64, 127, 1000};

TEST_F(KernelsTest, VectorKernelsAgreeWithTheScalarReference)
{
    for (auto n : lengths) {
        SCOPED_TRACE("n = " + std::to_string(n));
        auto a = randomValues(static_cast<std::size_t>(n), 1);
        auto b = randomValues(static_cast<std::size_t>(n), 2);
        float scale = static_cast<float>(n);
        expectClose(scalar.dot(a.data(), b.data(), n), simd.dot(a.data(), b.data(), n), scale, "dot");
        expectClose(scalar.sumSquares(a.data(), n), simd.sumSquares(a.data(), n), scale, "sumSquares");

        auto y1 = b;
        auto y2 = b;
        scalar.axpy(0.5f, a.data(), y1.data(), n);
        simd.axpy(0.5f, a.data(), y2.data(), n);
        std::vector<float> z1(a.size()), z2(a.size());
        scalar.scaleByWeight(a.data(), b.data(), 0.25f, z1.data(), n);
        simd.scaleByWeight(a.data(), b.data(), 0.25f, z2.data(), n);
        for (std::size_t i = 0; i < a.size(); ++i) {
            expectClose(y1[i], y2[i], 1.0f, "axpy");
            expectClose(z1[i], z2[i], 1.0f, "scaleByWeight");
        }
    }
}

TEST_F(KernelsTest, QuantizedKernelsAgreeWithTheScalarReference)
{
    struct Shape2 {
        std::int64_t rows;
        std::int64_t cols;
    };
    for (auto [rows, cols] : {Shape2{1, 64}, Shape2{3, 128}, Shape2{17, 192}, Shape2{64, 1024}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        auto weights = randomValues(static_cast<std::size_t>(rows * cols), 3);
        auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
        auto x = randomValues(static_cast<std::size_t>(cols), 4);
        std::vector<float> sums(static_cast<std::size_t>(cols / 64));
        for (std::size_t i = 0; i < x.size(); ++i)
            sums[i / 64] += x[i];

        std::vector<float> y1(static_cast<std::size_t>(rows)), y2(static_cast<std::size_t>(rows));
        scalar.q4Matvec(matrix.blocks(), matrix.blocksPerRow(), x.data(), sums.data(), y1.data(), 0, rows);
        simd.q4Matvec(matrix.blocks(), matrix.blocksPerRow(), x.data(), sums.data(), y2.data(), 0, rows);
        for (std::size_t r = 0; r < y1.size(); ++r)
            expectClose(y1[r], y2[r], static_cast<float>(cols), "q4Matvec");

        std::vector<float> d1(static_cast<std::size_t>(rows * cols)), d2(d1.size());
        scalar.q4Dequantize(matrix.blocks(), matrix.blocksPerRow(), d1.data(), 0, rows);
        simd.q4Dequantize(matrix.blocks(), matrix.blocksPerRow(), d2.data(), 0, rows);
        for (std::size_t i = 0; i < d1.size(); ++i)
            expectClose(d1[i], d2[i], 1.0f, "q4Dequantize");
    }
}

TEST_F(KernelsTest, MatvecRangesThatSplitRowQuadsAgreeWithTheWholeProduct)
{
    // 19 rows: four whole quads and a padded one; ranges start and end inside quads.
    const std::int64_t rows = 19, cols = 128;
    auto weights = randomValues(static_cast<std::size_t>(rows * cols), 7);
    auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
    auto x = randomValues(static_cast<std::size_t>(cols), 8);
    std::vector<float> sums(static_cast<std::size_t>(cols / 64));
    for (std::size_t i = 0; i < x.size(); ++i)
        sums[i / 64] += x[i];
    std::vector<float> whole(static_cast<std::size_t>(rows));
    scalar.q4Matvec(matrix.blocks(), matrix.blocksPerRow(), x.data(), sums.data(), whole.data(), 0, rows);
    struct Range { std::int64_t begin, end; };
    for (auto [begin, end] : {Range{0, 19}, Range{1, 3}, Range{2, 11}, Range{5, 19}, Range{16, 19}}) {
        SCOPED_TRACE("rows " + std::to_string(begin) + ".." + std::to_string(end));
        std::vector<float> y(static_cast<std::size_t>(rows), 0.0f);
        simd.q4Matvec(matrix.blocks(), matrix.blocksPerRow(), x.data(), sums.data(), y.data(), begin, end);
        for (std::int64_t r = begin; r < end; ++r)
            expectClose(whole[static_cast<std::size_t>(r)], y[static_cast<std::size_t>(r)], static_cast<float>(cols),
                "q4Matvec");
    }
}

TEST_F(KernelsTest, MatvecOverARowRangeWritesOnlyThoseRows)
{
    auto weights = randomValues(8 * 64, 5);
    auto matrix = QuantizedMatrix::quantize(weights.data(), 8, 64);
    auto x = randomValues(64, 6);
    float sum = 0;
    for (float v : x)
        sum += v;
    for (const KernelTable* table : {&scalar, &simd}) {
        SCOPED_TRACE(table->name);
        std::vector<float> y(8, -7.0f);
        table->q4Matvec(matrix.blocks(), 1, x.data(), &sum, y.data(), 3, 5);
        EXPECT_EQ(y[2], -7.0f);
        EXPECT_NE(y[3], -7.0f);
        EXPECT_NE(y[4], -7.0f);
        EXPECT_EQ(y[5], -7.0f);
    }
}

}
}
