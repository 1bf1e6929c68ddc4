#include "Half.h"
#include "QuantizedMatrix.h"
#include "kernels/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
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

// A SIMD variant of the kernels, each tested against the scalar reference.
struct Variant {
    const char* name;
    const KernelTable* (*table)();
};

const Variant variants[] = {{"avx2", avx2Kernels}, {"avxvnni", avxVnniKernels}, {"avx512", avx512Kernels}};

class KernelsTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().table())
            GTEST_SKIP() << "this CPU has no " << GetParam().name << " kernels";
    }
    const KernelTable& scalar = scalarKernels();
    // The scalar table stands in only where the variant is missing and the test is skipped.
    const KernelTable& simd = GetParam().table() ? *GetParam().table() : scalarKernels();
};

INSTANTIATE_TEST_SUITE_P(Variants, KernelsTest, ::testing::ValuesIn(variants),
    [](const ::testing::TestParamInfo<Variant>& tested) { return std::string(tested.param.name); });

// Lengths below, at and past the 8- and 16-wide steps, so every tail runs.
const std::int64_t lengths[] = {1, 7, 8, 15, 16, 17, 33, 64, 127, 1000};

TEST_P(KernelsTest, VectorKernelsAgreeWithTheScalarReference)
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

TEST_P(KernelsTest, SoftmaxAgreesWithTheScalarReference)
{
    for (auto n : lengths) {
        SCOPED_TRACE("n = " + std::to_string(n));
        auto values = randomValues(static_cast<std::size_t>(n) + 5, 10);
        for (std::size_t i = 0; i < values.size(); i += 3)
            values[i] *= 40.0f;  // scores far below the largest reach the clamped range
        auto expected = values, got = values;
        scalar.softmaxPrefix(expected.data(), n, n + 5);
        simd.softmaxPrefix(got.data(), n, n + 5);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(expected[i], got[i], 1e-6f * std::max(1.0f, expected[i])) << "value " << i;
        for (std::size_t i = static_cast<std::size_t>(n); i < values.size(); ++i)
            EXPECT_EQ(got[i], 0.0f) << "masked value " << i;
    }
}

TEST_P(KernelsTest, SiluGateAgreesWithTheScalarReference)
{
    for (auto n : lengths) {
        SCOPED_TRACE("n = " + std::to_string(n));
        auto gate = randomValues(static_cast<std::size_t>(n), 21);
        auto up = randomValues(static_cast<std::size_t>(n), 22);
        // Gates far past where e^-g overflows or underflows a float, and zero.
        const float extremes[] = {-200.0f, -88.0f, -30.0f, 0.0f, 30.0f, 88.0f, 200.0f};
        for (std::size_t i = 0; i < gate.size(); i += 5)
            gate[i] = extremes[(i / 5) % std::size(extremes)];
        std::vector<float> expected(gate.size()), got(gate.size());
        scalar.siluGate(gate.data(), up.data(), expected.data(), n);
        simd.siluGate(gate.data(), up.data(), got.data(), n);
        for (std::size_t i = 0; i < gate.size(); ++i) {
            ASSERT_TRUE(std::isfinite(got[i])) << "value " << i << " of gate " << gate[i];
            EXPECT_NEAR(expected[i], got[i], 1e-6f * std::max(1.0f, std::fabs(expected[i]))) << "gate " << gate[i];
        }
    }
}

// Arguments of the elementwise exponentials: the edges of float (zero of both signs,
// subnormals, the largest finite values, infinities, NaN), where e^x over- and underflows,
// and a dense sweep of the range that carries the values; 1001 of them, so that vector
// tails run too.
std::vector<float> exponentialArguments()
{
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> values = {0.0f, -0.0f, 1e-40f, -1e-40f, 1e-30f, -1e-30f, 1e-7f, -1e-7f, 1e-3f, -1e-3f, 88.0f,
        -88.0f, 89.0f, -89.0f, 103.0f, -103.0f, 105.0f, -105.0f, 1e10f, -1e10f, std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), infinity, -infinity, std::numeric_limits<float>::quiet_NaN()};
    while (values.size() < 1001)
        values.push_back(-12.0f + 24.0f * static_cast<float>(values.size()) / 1001.0f);
    return values;
}

// |got - expected| within `relative` of |expected| plus `subnormalSteps` of the smallest
// subnormal (for results below the normal range); NaN and infinities exactly where
// expected has them.
void expectWithin(double expected, float got, double relative, double subnormalSteps, float argument,
    const char* what)
{
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << what << "(" << argument << ") = " << got << ", not NaN";
        return;
    }
    if (std::isinf(expected) || std::fabs(expected) > std::numeric_limits<float>::max()) {
        EXPECT_EQ(static_cast<double>(got), expected > 0 ? HUGE_VAL : -HUGE_VAL) << what << "(" << argument << ")";
        return;
    }
    EXPECT_LE(std::fabs(static_cast<double>(got) - expected),
        relative * std::fabs(expected) + subnormalSteps * std::numeric_limits<float>::denorm_min())
        << what << "(" << argument << "): expected " << expected << ", got " << got;
}

// gelu in double: x / 2 (1 + tanh u) written as x / (1 + e^(-2u)), the same function, which
// keeps its digits in the negative tail where 1 + tanh u cancels even in double.
double geluReference(float x)
{
    double v = x;
    double u = 0.7978845608028654 * (v + 0.044715 * v * v * v);
    return std::isinf(v) && v < 0 ? std::nan("") : v / (1.0 + std::exp(-2.0 * u));
}

// The vector GELU computes 2u in float, with three roundings and two rounded constants, so
// within 2.5 |2u| 2^-23 of itself, which e^-|2u| carries on; e^ and the division add a few
// units in the last place: the relative error stays below (4 + 3 |2u|) 2^-23, 4.8e-7 at
// x = 0 and 1.8e-5 at x = -8, where the result is -3e-21. Below x = -10 e^(2u) is
// subnormal, within one subnormal step, and the result within |x| steps.
TEST_P(KernelsTest, GeluMatchesTheDoublePrecisionFunctionAtEveryEdge)
{
    auto x = exponentialArguments();
    std::vector<float> out(x.size());
    simd.geluTanh(x.data(), out.data(), static_cast<std::int64_t>(x.size()));
    auto inPlace = x;
    simd.geluTanh(inPlace.data(), inPlace.data(), static_cast<std::int64_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        double u = 0.7978845608028654 * (x[i] + 0.044715 * x[i] * x[i] * x[i]);
        double bound = (4.0 + 3.0 * std::fabs(2.0 * u)) * 0x1p-23;
        expectWithin(geluReference(x[i]), out[i], std::isfinite(bound) ? bound : 0x1p-22,
            std::max(1.0, std::fabs(static_cast<double>(x[i]))), x[i], "gelu");
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(inPlace[i])) << "in place, " << x[i];
    }
}

// Rows whose scores lie far apart (beyond where e^x underflows a float), masked scores of
// -infinity, equal scores and large ones; each row's own float differences s - max, as
// the kernels take them, then e^ and the sum in double. A row's n float terms add within
// n 2^-24 of their sum, e^ takes two units in the last place more.
TEST_P(KernelsTest, SoftmaxMatchesTheDoublePrecisionFunctionAtEveryEdge)
{
    const float infinity = std::numeric_limits<float>::infinity();
    auto spread = exponentialArguments();
    std::vector<std::vector<float>> rows = {{0.0f}, {-infinity, 3.0f, -infinity}, {5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f,
        5.0f, 5.0f, 5.0f}, {1e4f, 1e4f - 1.0f, 1e4f - 90.0f, 1e4f - 110.0f, -1e30f, -infinity, 1e4f - 0.5f},
        {88.0f, -88.0f, 0.0f, 20.0f, -103.0f, 87.0f, 1e-40f, -1e-40f, 50.0f, 60.0f, 70.0f, 80.0f, -20.0f}};
    std::vector<float> sweep;
    for (float value : spread) {
        if (std::isfinite(value) && std::fabs(value) < 1e9f)
            sweep.push_back(value);
    }
    rows.push_back(sweep);
    for (const auto& row : rows) {
        SCOPED_TRACE("row of " + std::to_string(row.size()));
        auto got = row;
        got.push_back(7.0f);
        simd.softmaxPrefix(got.data(), static_cast<std::int64_t>(row.size()), static_cast<std::int64_t>(got.size()));
        float largest = *std::max_element(row.begin(), row.end());
        double sum = 0;
        for (float value : row)
            sum += std::exp(static_cast<double>(value - largest));
        double bound = (8.0 + static_cast<double>(row.size())) * 0x1p-24;
        for (std::size_t i = 0; i < row.size(); ++i)
            expectWithin(std::exp(static_cast<double>(row[i] - largest)) / sum, got[i], bound, 1.0, row[i], "softmax");
        EXPECT_EQ(got.back(), 0.0f) << "the masked tail";
    }
}

std::vector<Q16Block> q16Activations(const std::vector<float>& x, std::int64_t xRows, std::int64_t cols,
    const KernelTable& table)
{
    std::vector<Q16Block> blocks(static_cast<std::size_t>(xRows * cols / 64));
    table.q16Quantize(x.data(), xRows, cols / 64, blocks.data());
    return blocks;
}

std::vector<Q8Block> q8Activations(const std::vector<float>& x, std::int64_t xRows, std::int64_t cols,
    const KernelTable& table)
{
    std::vector<Q8Block> blocks(static_cast<std::size_t>(xRows * cols / 64));
    table.q8Quantize(x.data(), xRows, cols / 64, blocks.data());
    return blocks;
}

// A weight as the panels hold it, from their fields alone: scale * code + bias, exactly.
struct HeldWeight {
    double scale;
    double bias;
    int code;
    double value() const { return scale * code + bias; }
};

HeldWeight heldWeight(const QuantizedMatrix& matrix, std::int64_t row, std::int64_t col)
{
    const Q4Panel& panel = matrix.panels()[q4PanelIndex(row, col / 64, matrix.blocksPerRow())];
    auto lane = static_cast<int>(row % q4RowsPerPanel);
    auto j = static_cast<int>(col % 64);
    int code = j < 32 ? panel.byte(lane, j) & 0x0f : panel.byte(lane, j - 32) >> 4;
    return {f16ToFloat(panel.scales[lane]), f16ToFloat(panel.biases[lane]), code};
}

float q8Value(const Q8Block& block, int k)
{
    return block.scales[k / 32] * static_cast<float>(block.codes[k]);
}

// What bounds the scalar 8-bit product of weight row r and activation row i, in double:
// the exact product of the held weights with the original activations, and the two parts
// of the bound derived at ScalarPromptProductStaysWithinTheBoundOfItsBlocks.
struct ProductBound {
    double exact;
    double quantization;  // sum over blocks of (d / 2) * sum over the block of |w|
    double magnitude;     // sum over k of (|scale| * code + |bias|) * |dequantized x_k|
};

ProductBound productBound(const QuantizedMatrix& matrix, std::int64_t r, const std::vector<float>& x,
    const std::vector<Q8Block>& blocks, std::int64_t i)
{
    ProductBound bound{0, 0, 0};
    const std::int64_t cols = matrix.cols();
    for (std::int64_t k = 0; k < cols; ++k) {
        HeldWeight w = heldWeight(matrix, r, k);
        const Q8Block& block = blocks[static_cast<std::size_t>(i * matrix.blocksPerRow() + k / 64)];
        double xk = x[static_cast<std::size_t>(i * cols + k)];
        bound.exact += w.value() * xk;
        bound.quantization += block.scales[k % 64 / 32] / 2.0 * std::fabs(w.value());
        bound.magnitude += (std::fabs(w.scale) * w.code + std::fabs(w.bias)) * std::fabs(q8Value(block, static_cast<int>(k % 64)));
    }
    return bound;
}

constexpr double floatEpsilon = 1.0 / (1 << 24);  // float32's unit roundoff, 2^-24

// Two float32 evaluations of the same integer sums (SIMD and scalar) differ by at most
// the sum of their rounding errors: each at most (groups + 8) roundings of the whole
// magnitude (the scalar one's derivation at ScalarPromptProductStaysWithinTheBoundOfItsBlocks;
// a SIMD one rounds once per group in each lane, then sums 8 lanes and the bias).
void expectSameProduct(float expected, float got, const ProductBound& bound, std::int64_t groups, const char* what)
{
    double limit = 2.0 * static_cast<double>(groups + 8) * floatEpsilon * bound.magnitude + 1e-30;
    EXPECT_LE(std::fabs(static_cast<double>(expected) - got), limit)
        << what << ": expected " << expected << ", got " << got;
}

TEST_P(KernelsTest, ActivationQuantizationAgreesWithTheScalarReferenceAndKeepsTheValues)
{
    auto x = randomValues(3 * 192, 9);
    x[5] = 0.0f;
    std::fill(x.begin() + 64, x.begin() + 128, 0.0f);  // an all-zero group
    auto reference = q16Activations(x, 3, 192, scalar);
    auto got = q16Activations(x, 3, 192, simd);
    for (std::size_t g = 0; g < reference.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        EXPECT_EQ(reference[g].scale, got[g].scale);
        expectClose(reference[g].sum, got[g].sum, 64.0f, "sum");
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(reference[g].codes[k], got[g].codes[k]) << "code " << k;
            float value = x[g * 64 + static_cast<std::size_t>(k)];
            EXPECT_NEAR(got[g].scale * got[g].codes[k], value, got[g].scale * 0.5f + 1e-12f) << "code " << k;
        }
    }
}

TEST_P(KernelsTest, EightBitQuantizationAgreesWithTheScalarReferenceAndKeepsTheValues)
{
    const std::int64_t xRows = 5, cols = 256;
    auto x = randomValues(static_cast<std::size_t>(xRows * cols), 19);
    std::fill(x.begin() + 64, x.begin() + 128, 0.0f);  // an all-zero group
    std::fill(x.begin() + 256, x.begin() + 288, 0.0f);  // an all-zero block beside a live one
    x[300] = 3.0e4f;  // one huge value: the rest of its block rounds to few codes
    for (std::size_t k = 384; k < 416; ++k)
        x[k] *= 1e-4f;
    x[400] = -1.0e-3f;  // a negative largest value in a block of small ones
    // A block whose largest value is 127, so that codes are the values rounded: ties
    // round to even.
    x[1216] = 127.0f;
    for (std::size_t k = 1217; k < 1248; ++k)
        x[k] = static_cast<float>(static_cast<int>(k % 16) - 8) + 0.5f;
    auto reference = q8Activations(x, xRows, cols, scalar);
    auto got = q8Activations(x, xRows, cols, simd);
    for (std::size_t g = 0; g < reference.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        float codeSum = 0.0f, magnitude = 0.0f;
        for (int h = 0; h < 2; ++h) {
            EXPECT_EQ(reference[g].scales[h], got[g].scales[h]) << "block " << h;
            float largest = 0.0f;
            std::int32_t codes = 0;
            for (int k = 32 * h; k < 32 * h + 32; ++k) {
                largest = std::max(largest, std::fabs(x[g * 64 + static_cast<std::size_t>(k)]));
                codes += got[g].codes[k];
            }
            EXPECT_EQ(got[g].scales[h], largest / 127.0f) << "block " << h;
            codeSum += got[g].scales[h] * static_cast<float>(codes);
            magnitude += std::fabs(got[g].scales[h] * static_cast<float>(codes));
        }
        // The sum of the dequantized codes (see Q8Block), not of the floats, to a rounding
        // or two (a SIMD variant may fuse the last multiply-add).
        EXPECT_NEAR(got[g].sum, codeSum, 3.0f * magnitude / (1 << 24));
        EXPECT_NEAR(reference[g].sum, got[g].sum, 3.0f * magnitude / (1 << 24));
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(reference[g].codes[k], got[g].codes[k]) << "code " << k;
            EXPECT_LE(std::abs(got[g].codes[k]), 127) << "code " << k;
            float value = x[g * 64 + static_cast<std::size_t>(k)];
            float scale = got[g].scales[k / 32];
            EXPECT_LE(std::fabs(q8Value(got[g], k) - value), scale * 0.5f * (1.0f + 1.0f / 16384)) << "code " << k;
        }
    }
    EXPECT_EQ(got[1].scales[0], 0.0f);
    EXPECT_EQ(got[1].sum, 0.0f);
    EXPECT_EQ(got[4].scales[0], 0.0f);
    EXPECT_EQ(got[4].codes[300 - 256], 127);
    EXPECT_EQ(got[6].codes[400 - 384], -127);
    EXPECT_EQ(got[4].scales[1], 3.0e4f / 127.0f);
    EXPECT_EQ(got[19].codes[1], -6) << "-6.5 rounds to even";
    EXPECT_EQ(got[19].codes[2], -6) << "-5.5 rounds to even";
    EXPECT_EQ(got[19].codes[10], 2) << "2.5 rounds to even";
}

// Weights whose every group has negative scales: the larger endpoint of each is positive.
std::vector<float> positiveLeaningWeights(std::size_t count, unsigned seed)
{
    auto values = randomValues(count, seed);
    for (std::size_t k = 0; k < count; k += 64)
        values[k + 7] = 6.0f;
    return values;
}

TEST_P(KernelsTest, PromptProductAgreesWithTheScalarReferenceAtEveryTail)
{
    // Weight rows that leave a padded panel; activation rows that leave every tile's tail
    // (tiles of 3 and 6); one to many blocks per row.
    const std::int64_t rowCounts[] = {1, 3, 15, 16, 17, 33};
    const std::int64_t blockCounts[] = {1, 2, 3, 5, 16};
    const std::int64_t xRowCounts[] = {2, 3, 4, 5, 6, 7, 8, 9, 13, 17};
    for (bool negativeScales : {false, true}) {
        for (auto rows : rowCounts) {
            for (auto blocksPerRow : blockCounts) {
                const std::int64_t cols = blocksPerRow * 64;
                auto weights = negativeScales ? positiveLeaningWeights(static_cast<std::size_t>(rows * cols), 3)
                                              : randomValues(static_cast<std::size_t>(rows * cols), 3);
                auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
                if (negativeScales) {
                    for (std::int64_t r = 0; r < rows; ++r)
                        ASSERT_LT(heldWeight(matrix, r, 0).scale, 0.0) << "row " << r;
                }
                for (auto xRows : xRowCounts) {
                    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " times " + std::to_string(xRows) +
                        " rows" + (negativeScales ? ", negative scales" : ""));
                    auto x = randomValues(static_cast<std::size_t>(xRows * cols), 4);
                    x[static_cast<std::size_t>(cols + 3)] = 500.0f;  // a huge value in row 1
                    if (xRows > 2)
                        std::fill_n(x.begin() + 2 * cols, 32, 0.0f);  // an all-zero block in row 2
                    // Each variant's own quantization: the codes are the reference's, the sums
                    // may differ by a rounding.
                    auto blocks = q8Activations(x, xRows, cols, scalar);
                    auto simdBlocks = q8Activations(x, xRows, cols, simd);
                    std::vector<float> y1(static_cast<std::size_t>(rows * xRows)), y2(y1.size());
                    scalar.q4Matmul(matrix.panels(), blocksPerRow, blocks.data(), xRows, y1.data(), rows, 0, rows);
                    simd.q4Matmul(matrix.panels(), blocksPerRow, simdBlocks.data(), xRows, y2.data(), rows, 0, rows);
                    for (std::int64_t i = 0; i < xRows; ++i) {
                        for (std::int64_t r = 0; r < rows; ++r) {
                            SCOPED_TRACE("activation row " + std::to_string(i) + ", weight row " + std::to_string(r));
                            auto index = static_cast<std::size_t>(i * rows + r);
                            expectSameProduct(y1[index], y2[index], productBound(matrix, r, x, blocks, i), blocksPerRow,
                                "q4Matmul");
                        }
                    }
                }
            }
        }
    }
}

TEST_P(KernelsTest, PromptProductRangesThatSplitPanelsAgreeWithTheWholeProduct)
{
    // 37 rows: two whole panels and a padded one; ranges start and end inside panels.
    const std::int64_t rows = 37, cols = 128, xRows = 7;
    auto weights = randomValues(static_cast<std::size_t>(rows * cols), 7);
    auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
    auto x = randomValues(static_cast<std::size_t>(xRows * cols), 8);
    auto blocks = q8Activations(x, xRows, cols, scalar);
    std::vector<float> whole(static_cast<std::size_t>(rows * xRows));
    scalar.q4Matmul(matrix.panels(), matrix.blocksPerRow(), blocks.data(), xRows, whole.data(), rows, 0, rows);
    struct Range { std::int64_t begin, end; };
    for (const KernelTable* table : {&scalar, &simd}) {
        for (auto [begin, end] : {Range{0, 37}, Range{1, 3}, Range{2, 21}, Range{5, 37}, Range{16, 32}, Range{33, 37}}) {
            SCOPED_TRACE(std::string(table->name) + " rows " + std::to_string(begin) + ".." + std::to_string(end));
            std::vector<float> y(whole.size(), -7.0f);
            table->q4Matmul(matrix.panels(), matrix.blocksPerRow(), blocks.data(), xRows, y.data(), rows, begin, end);
            for (std::int64_t i = 0; i < xRows; ++i) {
                for (std::int64_t r = 0; r < rows; ++r) {
                    auto index = static_cast<std::size_t>(i * rows + r);
                    if (r >= begin && r < end) {
                        expectSameProduct(whole[index], y[index], productBound(matrix, r, x, blocks, i),
                            matrix.blocksPerRow(), "q4Matmul");
                    } else {
                        EXPECT_EQ(y[index], -7.0f) << "row " << r << " outside the range was written";
                    }
                }
            }
        }
    }
}

// The scalar reference against the float64 product of the held weights w and the original
// activations x. With d the scale of a block (largest |x| / 127, rounded), a code
// q = round(x * (127 / largest)) dequantizes to d * q, off from x by e, |e| <= d / 2 * (1 +
// 763 * 2^-24) (the three float roundings of the inverse, the product and d each move it
// by at most 2^-24 relative, 127 codes' worth). The reference takes the integer sums
// exactly and, since Q8Block's sum is that of the dequantized codes, computes exactly
// sum of w_k * d * q_k, up to float32 rounding; so
//   |reference - w · x| <= sum over k of |w_k| |e_k| + rounding
//                       <= (1 + 2^-14) sum over blocks of (d / 2) sum over the block of |w_k|
//                          + (groups + 4) * 2^-24 * M,
// M = sum over k of (|scale| * code_k + |bias|) * |d * q_k|: a group's term takes at most 4
// roundings of that magnitude (d * sums, their sum, times scale and bias, the sum of the two)
// and the running sum one per group.
TEST(KernelsScalarTest, ScalarPromptProductStaysWithinTheBoundOfItsBlocks)
{
    const std::int64_t rows = 13, xRows = 3;
    for (std::int64_t blocksPerRow : {1, 4, 32}) {
        const std::int64_t cols = blocksPerRow * 64;
        for (bool negativeScales : {false, true}) {
            SCOPED_TRACE(std::to_string(cols) + " columns" + (negativeScales ? ", negative scales" : ""));
            auto weights = negativeScales ? positiveLeaningWeights(static_cast<std::size_t>(rows * cols), 23)
                                          : randomValues(static_cast<std::size_t>(rows * cols), 23);
            auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
            auto x = randomValues(static_cast<std::size_t>(xRows * cols), 24);
            x[40] = 1.0e3f;  // one huge value
            std::fill_n(x.begin() + cols, 32, 0.0f);  // an all-zero block
            auto blocks = q8Activations(x, xRows, cols, scalarKernels());
            std::vector<float> y(static_cast<std::size_t>(rows * xRows));
            scalarKernels().q4Matmul(matrix.panels(), blocksPerRow, blocks.data(), xRows, y.data(), rows, 0, rows);
            double worst = 0.0;  // the largest error as a share of its bound
            for (std::int64_t i = 0; i < xRows; ++i) {
                for (std::int64_t r = 0; r < rows; ++r) {
                    ProductBound bound = productBound(matrix, r, x, blocks, i);
                    double limit = (1.0 + 1.0 / 16384) * bound.quantization
                        + static_cast<double>(blocksPerRow + 4) * floatEpsilon * bound.magnitude;
                    double error = std::fabs(y[static_cast<std::size_t>(i * rows + r)] - bound.exact);
                    EXPECT_LE(error, limit) << "activation row " << i << ", weight row " << r;
                    worst = std::max(worst, error / limit);
                }
            }
            // Rounding errors mostly cancel: far under the bound, yet not zero.
            EXPECT_GT(worst, 0.0);
        }
    }
}

// Q8Block's sum is that of the dequantized codes: the rounding errors then multiply the
// weights (centred on zero) rather than scale * code (all of one sign, from the group's
// endpoint). Measured here on 256 rows x 2048 columns of normal weights and activations:
// RMS error 0.25 with the codes' sum against 0.71 with the floats' (the product's own RMS
// is 46.4).
TEST(KernelsScalarTest, TheDequantizedSumGivesTheMoreAccurateProduct)
{
    const std::int64_t rows = 256, cols = 2048, xRows = 4;
    auto matrix = QuantizedMatrix::quantize(randomValues(static_cast<std::size_t>(rows * cols), 31).data(), rows, cols);
    auto x = randomValues(static_cast<std::size_t>(xRows * cols), 32);
    auto blocks = q8Activations(x, xRows, cols, scalarKernels());
    auto floatSums = blocks;
    for (std::size_t g = 0; g < floatSums.size(); ++g) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < 64; ++k)
            sum += x[g * 64 + k];
        floatSums[g].sum = sum;
    }
    std::vector<float> withCodes(static_cast<std::size_t>(rows * xRows)), withFloats(withCodes.size());
    scalarKernels().q4Matmul(matrix.panels(), matrix.blocksPerRow(), blocks.data(), xRows, withCodes.data(), rows, 0, rows);
    scalarKernels().q4Matmul(matrix.panels(), matrix.blocksPerRow(), floatSums.data(), xRows, withFloats.data(), rows, 0, rows);
    double codesSquared = 0.0, floatsSquared = 0.0, productSquared = 0.0;
    for (std::int64_t i = 0; i < xRows; ++i) {
        for (std::int64_t r = 0; r < rows; ++r) {
            double exact = productBound(matrix, r, x, blocks, i).exact;
            auto index = static_cast<std::size_t>(i * rows + r);
            codesSquared += (withCodes[index] - exact) * (withCodes[index] - exact);
            floatsSquared += (withFloats[index] - exact) * (withFloats[index] - exact);
            productSquared += exact * exact;
        }
    }
    double count = static_cast<double>(rows * xRows);
    RecordProperty("rms_error_codes_sum", std::to_string(std::sqrt(codesSquared / count)));
    RecordProperty("rms_error_floats_sum", std::to_string(std::sqrt(floatsSquared / count)));
    RecordProperty("rms_product", std::to_string(std::sqrt(productSquared / count)));
    EXPECT_LT(codesSquared, 0.5 * floatsSquared);
}

TEST_P(KernelsTest, WeightDequantizationAgreesWithTheScalarReference)
{
    for (auto [rows, cols] : {std::pair<std::int64_t, std::int64_t>{1, 64}, {17, 192}, {64, 1024}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        auto matrix = QuantizedMatrix::quantize(randomValues(static_cast<std::size_t>(rows * cols), 3).data(), rows, cols);
        std::vector<float> d1(static_cast<std::size_t>(rows * cols)), d2(d1.size());
        scalar.q4Dequantize(matrix.panels(), matrix.blocksPerRow(), d1.data(), 0, rows);
        simd.q4Dequantize(matrix.panels(), matrix.blocksPerRow(), d2.data(), 0, rows);
        for (std::size_t i = 0; i < d1.size(); ++i)
            expectClose(d1[i], d2[i], 1.0f, "q4Dequantize");
    }
}

TEST_P(KernelsTest, SplitCodesRebuildEveryCodeAndTheDecodeKernelAgreesWithTheScalarReference)
{
    // The extremes of both bytes: -32768 and 32767, and codes whose low byte is 0 or 255.
    Q16Block edges{};
    const std::int16_t special[] = {-32768, 32767, -32767, -256, -255, -1, 0, 1, 255, 256, 32512, -129};
    for (int k = 0; k < 64; ++k)
        edges.codes[k] = special[k % std::size(special)];
    for (const KernelTable* table : {&scalar, &simd}) {
        Q16Split split{};
        table->q16Split(&edges, 1, &split);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(256 * split.high[k] + split.low[k], edges.codes[k]) << table->name << " code " << k;
    }

    struct Case {
        std::int64_t rows;
        std::int64_t cols;
        std::int64_t begin;
        std::int64_t end;
    };
    // Padded panels, ranges that start and end inside panels, long rows.
    for (auto [rows, cols, begin, end] : {Case{1, 64, 0, 1}, Case{37, 192, 0, 37}, Case{37, 128, 2, 21},
             Case{37, 128, 5, 37}, Case{37, 128, 16, 32}, Case{64, 1024, 0, 64}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " rows " + std::to_string(begin) + ".." +
            std::to_string(end));
        auto matrix = QuantizedMatrix::quantize(randomValues(static_cast<std::size_t>(rows * cols), 14).data(), rows, cols);
        auto x = randomValues(static_cast<std::size_t>(cols), 15);
        auto blocks = q16Activations(x, 1, cols, scalar);
        std::vector<Q16Split> split(blocks.size());
        simd.q16Split(blocks.data(), static_cast<std::int64_t>(blocks.size()), split.data());
        std::vector<float> whole(static_cast<std::size_t>(rows));
        scalar.q4Decode(matrix.panels(), matrix.blocksPerRow(), blocks.data(), split.data(), whole.data(), 0, rows);
        // The 16-bit codes keep the scalar decode that of the float product: each code is off
        // by at most half its group's step, scale / 2 (to 2^-10, the roundings of the step and
        // the product), and float32 rounds each group's terms at most 4 times, the bias's sum
        // of 64 floats 63 times and the running sum once a group.
        const double groups = static_cast<double>(cols / 64);
        for (std::int64_t r = 0; r < rows; ++r) {
            double exact = 0.0, limit = 0.0;
            for (std::int64_t k = 0; k < cols; ++k) {
                HeldWeight w = heldWeight(matrix, r, k);
                double xk = x[static_cast<std::size_t>(k)];
                exact += w.value() * xk;
                limit += (1.0 + 1.0 / 1024) * (std::fabs(w.value()) * blocks[static_cast<std::size_t>(k / 64)].scale / 2.0
                    + (groups + 68) * floatEpsilon * (std::fabs(w.scale) * w.code + std::fabs(w.bias)) * std::fabs(xk));
            }
            EXPECT_NEAR(whole[static_cast<std::size_t>(r)], exact, limit) << "row " << r;
        }
        for (const KernelTable* table : {&scalar, &simd}) {
            SCOPED_TRACE(table->name);
            std::vector<float> y(whole.size(), -7.0f);
            table->q4Decode(matrix.panels(), matrix.blocksPerRow(), blocks.data(), split.data(), y.data(), begin, end);
            for (std::int64_t r = 0; r < rows; ++r) {
                auto index = static_cast<std::size_t>(r);
                if (r >= begin && r < end)
                    expectClose(whole[index], y[index], static_cast<float>(cols), "q4Decode");
                else
                    EXPECT_EQ(y[index], -7.0f) << "row " << r << " outside the range was written";
            }
        }
        // The split codes' extremes, through every variant's decode.
        for (int k = 0; k < 64; ++k)
            blocks[0].codes[k] = special[k % std::size(special)];
        simd.q16Split(blocks.data(), static_cast<std::int64_t>(blocks.size()), split.data());
        std::vector<float> edgeWhole(whole.size()), edgeSimd(whole.size());
        scalar.q4Decode(matrix.panels(), matrix.blocksPerRow(), blocks.data(), split.data(), edgeWhole.data(), 0, rows);
        simd.q4Decode(matrix.panels(), matrix.blocksPerRow(), blocks.data(), split.data(), edgeSimd.data(), 0, rows);
        for (std::size_t r = 0; r < whole.size(); ++r)
            expectClose(edgeWhole[r], edgeSimd[r], static_cast<float>(cols), "q4Decode at the codes' extremes");
    }
}

TEST_P(KernelsTest, HalfConversionsAgreeWithTheScalarReference)
{
    // Normal values, halves' rounding ties, subnormals, the largest half, overflow and zeros.
    std::vector<float> x = randomValues(37, 11);
    for (float special : {0.0f, -0.0f, 1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f, 6.0e-8f, -3.0e-6f, 1.0e-9f,
             65504.0f, 65519.0f, 65520.0f, -1.0e6f, 0.1f})
        x.push_back(special);
    auto n = static_cast<std::int64_t>(x.size());
    std::vector<std::uint16_t> h1(x.size()), h2(x.size());
    scalar.toHalf(x.data(), h1.data(), n);
    simd.toHalf(x.data(), h2.data(), n);
    std::vector<float> back1(x.size()), back2(x.size());
    scalar.fromHalf(h1.data(), back1.data(), n);
    simd.fromHalf(h1.data(), back2.data(), n);
    for (std::size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(x[i]));
        EXPECT_EQ(h1[i], h2[i]);
        EXPECT_EQ(back1[i], back2[i]);
        if (std::fabs(x[i]) < 65504.0f) {
            EXPECT_LE(std::fabs(back1[i] - x[i]), std::max(std::fabs(x[i]) / 2048.0f, 3.0e-8f));
        }
    }
    EXPECT_EQ(h1[x.size() - 4], 0x7bffu) << "65519 rounds to the largest half";
    EXPECT_EQ(h1[x.size() - 3], 0x7c00u) << "65520 rounds to infinity";
}

TEST_P(KernelsTest, HalfAttentionKernelsAgreeWithTheScalarReference)
{
    for (int queries : {1, 2, 5}) {
        for (int headDim : {8, 36, 128}) {
            SCOPED_TRACE(std::to_string(queries) + " queries, head size " + std::to_string(headDim));
            const std::int64_t slots = 13;
            auto keysFloat = randomValues(static_cast<std::size_t>(slots * headDim), 12);
            std::vector<std::uint16_t> keys(keysFloat.size());
            scalar.toHalf(keysFloat.data(), keys.data(), static_cast<std::int64_t>(keys.size()));
            auto q = randomValues(static_cast<std::size_t>(queries * headDim), 13);
            std::vector<float> s1(static_cast<std::size_t>(queries * slots)), s2(s1.size());
            scalar.halfScores(q.data(), queries, headDim, keys.data(), slots, headDim, 0.25f, s1.data(), slots);
            simd.halfScores(q.data(), queries, headDim, keys.data(), slots, headDim, 0.25f, s2.data(), slots);
            for (std::size_t i = 0; i < s1.size(); ++i)
                expectClose(s1[i], s2[i], static_cast<float>(headDim), "halfScores");

            std::vector<float> o1(static_cast<std::size_t>(queries * headDim)), o2(o1.size());
            scalar.halfWeightedSum(s1.data(), queries, slots, keys.data(), slots, headDim, o1.data(), headDim);
            simd.halfWeightedSum(s1.data(), queries, slots, keys.data(), slots, headDim, o2.data(), headDim);
            for (std::size_t i = 0; i < o1.size(); ++i)
                expectClose(o1[i], o2[i], static_cast<float>(slots) * 4.0f, "halfWeightedSum");
        }
    }
}

TEST_P(KernelsTest, FloatProductAgreesWithTheScalarReferenceAtEveryTailAndWritesOnlyItsOutput)
{
    const float untouched = -1234.5f;
    for (std::int64_t m : {1, 5, 6, 7, 13}) {
        for (std::int64_t n : {1, 15, 16, 17, 31, 32, 33, 70}) {
            for (std::int64_t k : {1, 3, 128, 257, 600}) {
                SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(k) + " times " + std::to_string(k) + " x "
                    + std::to_string(n));
                // Rows farther apart than their lengths: the gaps must be neither read into the
                // product nor written.
                const std::int64_t lda = k + 3, ldb = n + 5, ldc = n + 2;
                auto a = randomValues(static_cast<std::size_t>(m * lda), 21);
                auto b = randomValues(static_cast<std::size_t>(k * ldb), 22);
                std::vector<float> expected(static_cast<std::size_t>(m * ldc), untouched), got(expected);
                scalar.floatMatmul(m, n, k, 0.5f, a.data(), lda, b.data(), ldb, expected.data(), ldc);
                simd.floatMatmul(m, n, k, 0.5f, a.data(), lda, b.data(), ldb, got.data(), ldc);
                for (std::int64_t i = 0; i < m; ++i) {
                    for (std::int64_t j = 0; j < ldc; ++j) {
                        auto at = static_cast<std::size_t>(i * ldc + j);
                        if (j < n)
                            expectClose(expected[at], got[at], static_cast<float>(k), "floatMatmul");
                        else
                            EXPECT_EQ(got[at], untouched) << "row " << i << " written past its end";
                    }
                }
            }
        }
    }
}

}
}

namespace velmio::runtime {
namespace {

TEST(KernelSelection, VelmioCpuCapsTheChoiceAtTheWidestVariantThisCpuHas)
{
    const KernelTable* widest = avx512Kernels()   ? avx512Kernels()
        : avxVnniKernels()                         ? avxVnniKernels()
        : avx2Kernels()                            ? avx2Kernels()
                                                   : &scalarKernels();
    const KernelTable* upToVnni = avxVnniKernels() ? avxVnniKernels() : avx2Kernels() ? avx2Kernels() : &scalarKernels();
    const struct {
        const char* cap;
        const KernelTable* chosen;
    } cases[] = {
        {nullptr, widest},
        {"", widest},
        {"avx512", widest},
        {"avxvnni", upToVnni},
        {"avx2", avx2Kernels() ? avx2Kernels() : &scalarKernels()},
        {"scalar", &scalarKernels()},
        {"AVX2", widest},  // not a variant's name: ignored
        {"sse", widest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(&kernelsNoWiderThan(c.cap), c.chosen) << (c.cap ? c.cap : "(unset)");
    EXPECT_EQ(&kernels(), &kernelsNoWiderThan(std::getenv("VELMIO_CPU")));
}

}
}
