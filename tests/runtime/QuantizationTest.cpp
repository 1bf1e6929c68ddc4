/*
 * Checks the 4-bit matrix format from both ends: packed words with scales and biases go in through
 * fromPacked, or float weights through quantize, and values come back through dequantizeRow.
 * Either way a value is its group's bias plus its code times the group's scale. Small hand-made
 * matrices pin down bit order, group width, range check and encoder endpoints, and rows of the
 * tiny model are compared with stored values. The last test uses dequantizeRow as the reference
 * for QuantizedLinear, so it relies on what the tests before it establish.
 */
#include "Half.h"
#include "LoadError.h"
#include "QuantizedMatrix.h"
#include "RuntimeTestSupport.h"
#include "WeightStore.h"
#include "layers/QuantizedLinear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace velmio::runtime {
namespace {

Tensor u32Tensor(const std::vector<std::uint32_t>& words, Shape shape)
{
    Tensor tensor = Tensor::empty(DType::U32, std::move(shape));
    // The length comes from the shape, not from the vector, so `words` has to hold at least as
    // many elements as the shape or the copy reads past its end: {1, 8} needs 8 words, 32 bytes.
    std::memcpy(tensor.mutableBytes(), words.data(), tensor.nbytes());
    return tensor;
}

Tensor f32Tensor(const std::vector<float>& values, Shape shape)
{
    Tensor tensor = Tensor::empty(DType::F32, std::move(shape));
    std::memcpy(tensor.mutableBytes(), values.data(), tensor.nbytes());
    return tensor;
}

std::vector<float> dequantized(const QuantizedMatrix& matrix, std::int64_t row)
{
    // dequantizeRow writes through a bare pointer, so the buffer has to hold one float per column
    // beforehand.
    std::vector<float> values(static_cast<std::size_t>(matrix.cols()));
    matrix.dequantizeRow(row, values.data());
    return values;
}

TEST(QuantizationTest, PackedWordsUnpackLowBitsFirstWithSignedScales)
{
    ThreadPool pool(1);
    struct Case {
        const char* fault;
        std::uint32_t firstWord;
        float scale;
        float bias;
        std::vector<float> expected;
    };
    // Column i of a word sits in bits 4i to 4i + 3, so 0x76543210 starts with code 0 and ends with
    // code 7. In the last row, codes 0 to 3 with scale -0.5 and bias 3 give 3, 2.5, 2 and 1.5: the
    // bias is the value of code 0, here the largest. These scales and biases are exact as half
    // floats, which allows EXPECT_EQ.
    const Case cases[] = {
        {"nibble order / word endianness", 0x76543210u, 1.0f, 0.0f, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"high nibbles", 0xfedcba98u, 1.0f, 0.0f, {8, 9, 10, 11, 12, 13, 14, 15}},
        {"negative scale, bias not the minimum", 0x00003210u, -0.5f, 3.0f, {3.0f, 2.5f, 2.0f, 1.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Eight words of eight codes fill one group of 64 columns. The words after the first stay
        // zero and are not compared.
        std::vector<std::uint32_t> words(8, 0);
        words[0] = c.firstWord;
        auto matrix = QuantizedMatrix::fromPacked(pool, u32Tensor(words, {1, 8}), f32Tensor({c.scale}, {1, 1}),
            f32Tensor({c.bias}, {1, 1}));
        auto row = dequantized(matrix, 0);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(row[i], c.expected[i]) << "element " << i;
    }
}

TEST(QuantizationTest, GroupIndexIsColumnOverSixtyFour)
{
    ThreadPool pool(1);
    std::vector<std::uint32_t> words(16, 0x11111111u);  // 128 codes, all 1
    // With code 1 and bias 0 throughout, a column reads back as the scale of its own group, so
    // columns 63 and 64 show where the second group starts.
    auto matrix = QuantizedMatrix::fromPacked(pool, u32Tensor(words, {1, 16}), f32Tensor({1.0f, 2.0f}, {1, 2}),
        f32Tensor({0.0f, 0.0f}, {1, 2}));
    auto row = dequantized(matrix, 0);
    EXPECT_EQ(row[63], 1.0f);
    EXPECT_EQ(row[64], 2.0f);
}

TEST(QuantizationTest, ScalesOrBiasesBeyondTheHalfFloatRangeAreRefused)
{
    ThreadPool pool(1);
    std::vector<std::uint32_t> words(8, 0x76543210u);
    // One value of each pair lies beyond ±65504 while the other fits, so the scale and the bias
    // are each shown to be checked. As a half float, either would turn into an infinity.
    for (auto [scale, bias] : {std::pair{1e6f, 0.0f}, std::pair{1.0f, -7e4f}}) {
        SCOPED_TRACE(std::to_string(scale) + ", " + std::to_string(bias));
        EXPECT_THROW(QuantizedMatrix::fromPacked(pool, u32Tensor(words, {1, 8}), f32Tensor({scale}, {1, 1}),
                         f32Tensor({bias}, {1, 1})),
            LoadError);
    }
    // The largest half float still fits.
    auto matrix = QuantizedMatrix::fromPacked(pool, u32Tensor(words, {1, 8}), f32Tensor({65504.0f}, {1, 1}),
        f32Tensor({-65504.0f}, {1, 1}));
    // Column 1 holds code 1, so the result is -65504 + 1 * 65504 = 0. Had the two become
    // infinities, it would be NaN.
    EXPECT_EQ(dequantized(matrix, 0)[1], 0.0f);
}

TEST(QuantizationTest, EncoderRepresentsTheLargerEndpointAndZeroExactly)
{
    // Values on a grid over [-1, 2]: the edge is 2 (larger magnitude), so the scale is
    // -0.2 and the bias 2; 2.0 is code 0, 0.0 code 10 and -1.0 code 15.
    std::vector<float> weights(64);
    // j % 16 walks the 16 grid points from -1.0 to 2.0, a step of 3 / 15 = 0.2, four times over,
    // so every code is used.
    for (int j = 0; j < 64; ++j)
        weights[static_cast<std::size_t>(j)] = -1.0f + 0.2f * static_cast<float>(j % 16);
    auto matrix = QuantizedMatrix::quantize(weights.data(), 1, 64);
    const Q4Panel& panel = matrix.panels()[0];
    // The scale is held as a half float: -0.2 to within 2^-11 of itself.
    float scale = f16ToFloat(panel.scales[0]);
    EXPECT_NEAR(scale, -0.2f, 0.2f / 2048);
    EXPECT_EQ(f16ToFloat(panel.biases[0]), 2.0f);
    auto row = dequantized(matrix, 0);
    // Column 15 holds -1 + 15 * 0.2 = 2, which is code 0, so the rounding of the scale does not
    // enter.
    EXPECT_EQ(row[15], 2.0f) << "the edge is exact";
    for (int j = 0; j < 64; ++j) {
        // Code k stands for 2 + k * scale: off the grid by k times the scale's rounding.
        float code = static_cast<float>(15 - j % 16);
        // Codes run against the columns because the scale is negative: column 0 is -1.0 with code
        // 15, column 10 is 1.0 with code 5.
        EXPECT_FLOAT_EQ(row[static_cast<std::size_t>(j)], 2.0f + code * scale) << "element " << j;
        // The largest code multiplies the scale's rounding most, so 15 times that rounding, about
        // 0.0015, bounds every column.
        EXPECT_NEAR(row[static_cast<std::size_t>(j)], weights[static_cast<std::size_t>(j)], 15 * 0.2f / 2048)
            << "element " << j;
    }
}

TEST(QuantizationTest, DequantizedRowsMatchTheGeneratorsNumpyValues)
{
    ThreadPool pool(2);
    WeightStore store(testing::tinyQwen3Folder());
    for (auto [name, rows, cols] : {std::tuple{"model.embed_tokens", 200, 64},
             std::tuple{"model.layers.1.mlp.down_proj", 64, 128}}) {
        SCOPED_TRACE(name);
        std::string prefix = name;
        auto matrix = QuantizedMatrix::fromPacked(pool, store.take(prefix + ".weight"), store.take(prefix + ".scales"),
            store.take(prefix + ".biases"));
        auto expected = testing::referenceFloats("dequantized." + prefix);
        // ASSERT, because these sizes index the reference below and a mismatch would read the
        // wrong values or run past its end.
        ASSERT_EQ(matrix.rows(), rows);
        ASSERT_EQ(matrix.cols(), cols);
        // The reference is stored row after row, so the last embedding row, 199, starts at element
        // 199 * 64 = 12,736.
        for (std::int64_t row : {std::int64_t{0}, std::int64_t{1}, matrix.rows() - 1}) {
            auto got = dequantized(matrix, row);
            for (std::int64_t col = 0; col < cols; ++col)
                ASSERT_NEAR(got[static_cast<std::size_t>(col)], expected[static_cast<std::size_t>(row * cols + col)], 1e-6f)
                    << "row " << row << " column " << col;
        }
    }
}

TEST(QuantizationTest, TheLinearLayerAgreesWithTheDequantizedProductAtEveryThreadSplit)
{
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    // `in` is a multiple of 64, here three groups, because the sums below go group by group and
    // would leave out a remainder.
    const std::int64_t out = 75, in = 192, rows = 9;  // odd counts: uneven thread shares and tiles
    std::vector<float> weights(static_cast<std::size_t>(out * in));
    for (auto& w : weights)
        w = normal(random);
    auto matrix = std::make_shared<const QuantizedMatrix>(QuantizedMatrix::quantize(weights.data(), out, in));
    QuantizedLinear linear(matrix);
    Tensor x = Tensor::empty(DType::F32, {rows, in});
    for (std::int64_t i = 0; i < x.size(); ++i)
        x.data<float>()[i] = normal(random);

    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE("threads = " + std::to_string(threads));
        ThreadPool pool(threads);
        Tensor batched = linear.forward(pool, x);
        // Row 2 alone takes the single-row path, so its output is compared below when r is 2.
        Tensor matvec = linear.forward(pool, x.slice(2, 3));
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t o = 0; o < out; ++o) {
                // The stored weights are the reference, not the random ones they were encoded
                // from, so the loss of the encoding does not count against the layer.
                auto row = dequantized(*matrix, o);
                const float* input = x.data<float>() + r * in;
                // A batch (the prompt path) rounds each input to 1/127 of its 32-block's
                // largest magnitude, a single row (decode) to 1/32767 of its 64-group's: at
                // most half of that per input, weighted by |w|, plus float32 sums.
                double expected = 0, batchBound = 1e-4, rowBound = 1e-4;
                for (std::int64_t g = 0; g < in / 64; ++g) {
                    double largest[2] = {0, 0};
                    // This pass has to finish before the next one, which scales its bounds by the
                    // maxima. k % 64 / 32 picks the half of the group: k = 100 gives 36 / 32 = 1,
                    // the second block.
                    for (std::int64_t k = g * 64; k < (g + 1) * 64; ++k)
                        largest[k % 64 / 32] = std::max(largest[k % 64 / 32], std::fabs(static_cast<double>(input[k])));
                    for (std::int64_t k = g * 64; k < (g + 1) * 64; ++k) {
                        double w = row[static_cast<std::size_t>(k)];
                        expected += w * input[k];
                        // With a block maximum of 2, a batch step is 2 / 127, about 0.0157, so one
                        // input may shift the sum by up to 0.0079 times |w|.
                        batchBound += std::fabs(w) * largest[k % 64 / 32] / 127.0 / 2.0;
                        rowBound += std::fabs(w) * std::max(largest[0], largest[1]) / 32767.0 / 2.0;
                    }
                }
                float got = batched.data<float>()[r * out + o];
                ASSERT_NEAR(got, expected, batchBound) << "row " << r << " output " << o;
                if (r == 2) {
                    ASSERT_NEAR(matvec.data<float>()[o], expected, rowBound) << "a single row, output " << o;
                }
            }
        }
    }
}

}
}
