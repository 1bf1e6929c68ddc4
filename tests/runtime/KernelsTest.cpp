#include "QuantizedMatrix.h"
#include "kernels/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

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

std::vector<Q16Block> quantizedActivations(const std::vector<float>& x, std::int64_t xRows, std::int64_t cols,
    const KernelTable& table)
{
    std::vector<Q16Block> blocks(static_cast<std::size_t>(xRows * cols / 64));
    table.q16Quantize(x.data(), xRows, cols / 64, blocks.data());
    return blocks;
}

TEST_P(KernelsTest, ActivationQuantizationAgreesWithTheScalarReferenceAndKeepsTheValues)
{
    auto x = randomValues(3 * 192, 9);
    x[5] = 0.0f;
    std::fill(x.begin() + 64, x.begin() + 128, 0.0f);  // an all-zero group
    auto reference = quantizedActivations(x, 3, 192, scalar);
    auto got = quantizedActivations(x, 3, 192, simd);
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

TEST_P(KernelsTest, QuantizedKernelsAgreeWithTheScalarReference)
{
    struct Case {
        std::int64_t rows;
        std::int64_t cols;
        std::int64_t xRows;
    };
    // Odd weight rows leave a padded quad; odd activation rows leave a tile tail; 21
    // activation rows cross the kernel's activation chunk.
    for (auto [rows, cols, xRows] : {Case{1, 64, 1}, Case{3, 128, 2}, Case{17, 192, 3}, Case{64, 1024, 1},
             Case{23, 128, 21}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " times " + std::to_string(xRows) + " rows");
        auto weights = randomValues(static_cast<std::size_t>(rows * cols), 3);
        auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
        auto x = randomValues(static_cast<std::size_t>(xRows * cols), 4);
        auto blocks = quantizedActivations(x, xRows, cols, scalar);

        std::vector<float> y1(static_cast<std::size_t>(rows * xRows)), y2(y1.size());
        scalar.q4Matmul(matrix.quads(), matrix.blocksPerRow(), blocks.data(), xRows, y1.data(), rows, 0, rows);
        simd.q4Matmul(matrix.quads(), matrix.blocksPerRow(), blocks.data(), xRows, y2.data(), rows, 0, rows);
        for (std::size_t r = 0; r < y1.size(); ++r)
            expectClose(y1[r], y2[r], static_cast<float>(cols), "q4Matmul");

        std::vector<float> d1(static_cast<std::size_t>(rows * cols)), d2(d1.size());
        scalar.q4Dequantize(matrix.quads(), matrix.blocksPerRow(), d1.data(), 0, rows);
        simd.q4Dequantize(matrix.quads(), matrix.blocksPerRow(), d2.data(), 0, rows);
        for (std::size_t i = 0; i < d1.size(); ++i)
            expectClose(d1[i], d2[i], 1.0f, "q4Dequantize");
    }
}

TEST_P(KernelsTest, SplitCodesRebuildEveryCodeAndTheDecodeKernelAgreesWithTheMatmul)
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
    // Padded quads, ranges that start and end inside quads, long rows.
    for (auto [rows, cols, begin, end] : {Case{1, 64, 0, 1}, Case{19, 192, 0, 19}, Case{19, 128, 2, 11},
             Case{19, 128, 5, 19}, Case{64, 1024, 0, 64}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " rows " + std::to_string(begin) + ".." +
            std::to_string(end));
        auto matrix = QuantizedMatrix::quantize(randomValues(static_cast<std::size_t>(rows * cols), 14).data(), rows, cols);
        auto blocks = quantizedActivations(randomValues(static_cast<std::size_t>(cols), 15), 1, cols, scalar);
        for (int k = 0; k < 64; ++k)
            blocks[0].codes[k] = special[k % std::size(special)];
        std::vector<Q16Split> split(blocks.size());
        simd.q16Split(blocks.data(), static_cast<std::int64_t>(blocks.size()), split.data());
        std::vector<float> whole(static_cast<std::size_t>(rows));
        scalar.q4Matmul(matrix.quads(), matrix.blocksPerRow(), blocks.data(), 1, whole.data(), rows, 0, rows);
        for (const KernelTable* table : {&scalar, &simd}) {
            SCOPED_TRACE(table->name);
            std::vector<float> y(whole.size(), -7.0f);
            table->q4Decode(matrix.quads(), matrix.blocksPerRow(), blocks.data(), split.data(), y.data(), begin, end);
            for (std::int64_t r = 0; r < rows; ++r) {
                auto index = static_cast<std::size_t>(r);
                if (r >= begin && r < end)
                    expectClose(whole[index], y[index], static_cast<float>(cols), "q4Decode");
                else
                    EXPECT_EQ(y[index], -7.0f) << "row " << r << " outside the range was written";
            }
        }
    }
}

TEST_P(KernelsTest, MatmulRangesThatSplitRowQuadsAgreeWithTheWholeProduct)
{
    // 19 rows: four whole quads and a padded one; ranges start and end inside quads.
    const std::int64_t rows = 19, cols = 128, xRows = 3;
    auto weights = randomValues(static_cast<std::size_t>(rows * cols), 7);
    auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
    auto blocks = quantizedActivations(randomValues(static_cast<std::size_t>(xRows * cols), 8), xRows, cols, scalar);
    std::vector<float> whole(static_cast<std::size_t>(rows * xRows));
    scalar.q4Matmul(matrix.quads(), matrix.blocksPerRow(), blocks.data(), xRows, whole.data(), rows, 0, rows);
    struct Range { std::int64_t begin, end; };
    for (const KernelTable* table : {&scalar, &simd}) {
        for (auto [begin, end] : {Range{0, 19}, Range{1, 3}, Range{2, 11}, Range{5, 19}, Range{16, 19}}) {
            SCOPED_TRACE(std::string(table->name) + " rows " + std::to_string(begin) + ".." + std::to_string(end));
            std::vector<float> y(whole.size(), -7.0f);
            table->q4Matmul(matrix.quads(), matrix.blocksPerRow(), blocks.data(), xRows, y.data(), rows, begin, end);
            for (std::int64_t i = 0; i < xRows; ++i) {
                for (std::int64_t r = 0; r < rows; ++r) {
                    auto index = static_cast<std::size_t>(i * rows + r);
                    if (r >= begin && r < end) {
                        expectClose(whole[index], y[index], static_cast<float>(cols), "q4Matmul");
                    } else {
                        EXPECT_EQ(y[index], -7.0f) << "row " << r << " outside the range was written";
                    }
                }
            }
        }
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
