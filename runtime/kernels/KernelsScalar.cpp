/*
 * Computes in plain loops the table's vector, quantization, activation, softmax, half-float and
 * matrix kernels. Quantized products run in two stages: activations are turned into integer codes
 * with scales and a sum, then rows of 4-bit weights are multiplied as integers and scaled back to
 * float. The prompt product takes Q8 blocks directly, while the one-row product also needs the Q16
 * codes split into bytes beforehand. The functions keep no state between calls and write into
 * caller-sized buffers; they are reached through one constant table.
 */
#include "Kernels.h"

#include "../Half.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmio::runtime {

namespace {

float dot(const float* a, const float* b, std::int64_t n)
{
    float sum = 0.0f;
    for (std::int64_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Adds to y instead of overwriting it, so y must already hold values; attendFew uses this with
// alpha 1 to fold in the second run of slots.
void axpy(float alpha, const float* x, float* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += alpha * x[i];
}

float sumSquares(const float* x, std::int64_t n)
{
    float sum = 0.0f;
    for (std::int64_t i = 0; i < n; ++i)
        sum += x[i] * x[i];
    return sum;
}

void scaleByWeight(const float* x, const float* weight, float scale, float* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] = x[i] * scale * weight[i];
}

// Row `row`'s share of a group: its codes, scale and bias.
struct GroupOfRow {
    const Q4Panel& panel;
    int lane;
    float scale;
    float bias;

    // Only row modulo 16 is used here, so the caller must pass the panel that holds the row: with
    // 5 blocks per row, row 18 and block 2 need panel 1 * 5 + 2 = 7, and the lane is 2. The lane
    // must stay declared before scale and bias, whose initializers read it.
    GroupOfRow(const Q4Panel& group, std::int64_t row)
        : panel(group)
        , lane(static_cast<int>(row % q4RowsPerPanel))
        , scale(f16ToFloat(group.scales[lane]))
        , bias(f16ToFloat(group.biases[lane]))
    {
    }
    // Codes j and j + 32.
    int low(int j) const { return panel.byte(lane, j) & 0x0f; }
    // The byte is unsigned, so the shift brings in zeros and the code stays in 0 to 15: byte 0xa3
    // gives low 3 and high 10.
    int high(int j) const { return panel.byte(lane, j) >> 4; }
};

// The activation rows must lie back to back, blocksPerRow * 64 floats each, because one running
// index covers the groups of all rows.
void q16Quantize(const float* x, std::int64_t xRows, std::int64_t blocksPerRow, Q16Block* out)
{
    for (std::int64_t g = 0; g < xRows * blocksPerRow; ++g) {
        const float* values = x + g * q4GroupSize;
        float largest = 0.0f;
        float sum = 0.0f;
        for (int k = 0; k < q4GroupSize; ++k) {
            largest = std::max(largest, std::fabs(values[k]));
            sum += values[k];
        }
        // A group of zeros has no largest value to divide by; inverse 0 then gives codes of 0, and
        // the scale is 0 too.
        float inverse = largest > 0.0f ? static_cast<float>(q16LargestCode) / largest : 0.0f;
        out[g].scale = largest / static_cast<float>(q16LargestCode);
        out[g].sum = sum;
        for (int k = 0; k < q4GroupSize; ++k)
            out[g].codes[k] = static_cast<std::int16_t>(
                std::clamp(std::nearbyint(values[k] * inverse), -float{q16LargestCode}, float{q16LargestCode}));
    }
}

// |value * inverse| <= 127 * (1 + 2^-24)^2 < 127.5: the rounded codes need no clamp.
void q8Quantize(const float* x, std::int64_t xRows, std::int64_t blocksPerRow, Q8Block* out)
{
    for (std::int64_t g = 0; g < xRows * blocksPerRow; ++g) {
        float sum = 0.0f;
        for (int h = 0; h < q4GroupSize / q8BlockSize; ++h) {
            const float* values = x + g * q4GroupSize + h * q8BlockSize;
            std::int8_t* codes = out[g].codes + h * q8BlockSize;
            float largest = 0.0f;
            for (int k = 0; k < q8BlockSize; ++k)
                largest = std::max(largest, std::fabs(values[k]));
            float inverse = largest > 0.0f ? static_cast<float>(q8LargestCode) / largest : 0.0f;
            float scale = largest / static_cast<float>(q8LargestCode);
            std::int32_t codeSum = 0;
            for (int k = 0; k < q8BlockSize; ++k) {
                // Halves go to the even code in the default rounding mode. With a largest
                // magnitude of 254, inverse is 0.5 and scale 2, so 51 becomes 25.5, then code 26,
                // and counts as 52 in the sum.
                codes[k] = static_cast<std::int8_t>(std::nearbyint(values[k] * inverse));
                codeSum += codes[k];
            }
            out[g].scales[h] = scale;
            sum += scale * static_cast<float>(codeSum);
        }
        out[g].sum = sum;
    }
}

// Exact integer sums per 32-block, then their scales.
void q4Matmul(const Q4Panel* panels, std::int64_t blocksPerRow, const Q8Block* x, std::int64_t xRows, float* y,
    std::int64_t yStride, std::int64_t rowBegin, std::int64_t rowEnd)
{
    // Each 32-block has its own scale, so the two nibble halves need separate integer sums. Either
    // reaches at most 32 * 15 * 127 = 60960 in magnitude, which int32 holds and float represents
    // exactly.
    constexpr int half = q4BytesPerRow;
    static_assert(half == q8BlockSize, "low nibbles are the first 32-block, high nibbles the second");
    for (std::int64_t i = 0; i < xRows; ++i) {
        for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
            float sum = 0.0f;
            for (std::int64_t b = 0; b < blocksPerRow; ++b) {
                GroupOfRow block(panels[q4PanelIndex(row, b, blocksPerRow)], row);
                const Q8Block& input = x[i * blocksPerRow + b];
                std::int32_t firstDot = 0;
                std::int32_t secondDot = 0;
                for (int j = 0; j < half; ++j) {
                    firstDot += block.low(j) * input.codes[j];
                    secondDot += block.high(j) * input.codes[j + half];
                }
                float codeDot = input.scales[0] * static_cast<float>(firstDot) + input.scales[1] * static_cast<float>(secondDot);
                sum += block.scale * codeDot + block.bias * input.sum;
            }
            // Indexed by the absolute row, not from rowBegin, so calls over disjoint row ranges
            // can fill one output.
            y[i * yStride + row] = sum;
        }
    }
}

void q16Split(const Q16Block* x, std::int64_t blocks, Q16Split* out)
{
    for (std::int64_t g = 0; g < blocks; ++g) {
        for (int k = 0; k < q4GroupSize; ++k) {
            // Code -1 splits into high -1 and low 255, since 256 * -1 + 255 = -1; the lowest code,
            // -32767, gives -128 and 1, so high fits a signed byte.
            int code = x[g].codes[k];
            out[g].high[k] = static_cast<std::int8_t>(code >> 8);  // floor(code / 256)
            out[g].low[k] = static_cast<std::uint8_t>(code & 0xff);
        }
    }
}

// Multiplies a single activation row. The codes come from split, while x supplies only scale and
// sum, so split must have been made from the same blocks by q16Split.
void q4Decode(const Q4Panel* panels, std::int64_t blocksPerRow, const Q16Block* x, const Q16Split* split, float* y,
    std::int64_t rowBegin, std::int64_t rowEnd)
{
    constexpr int half = q4BytesPerRow;
    auto code = [](const Q16Split& s, int k) { return 256 * s.high[k] + s.low[k]; };
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        float sum = 0.0f;
        for (std::int64_t b = 0; b < blocksPerRow; ++b) {
            GroupOfRow block(panels[q4PanelIndex(row, b, blocksPerRow)], row);
            // One sum serves the whole group because a Q16 block has a single scale. Its magnitude
            // stays within 64 * 15 * 32767 = 31456320, far inside int32.
            std::int32_t codeDot = 0;
            for (int j = 0; j < half; ++j)
                codeDot += block.low(j) * code(split[b], j) + block.high(j) * code(split[b], j + half);
            sum += block.scale * (x[b].scale * static_cast<float>(codeDot)) + block.bias * x[b].sum;
        }
        y[row] = sum;
    }
}

void q4Dequantize(const Q4Panel* panels, std::int64_t blocksPerRow, float* out, std::int64_t rowBegin,
    std::int64_t rowEnd)
{
    constexpr int half = q4BytesPerRow;
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        // Output starts at rowBegin's values, unlike the products, which index y by absolute row.
        float* outRow = out + (row - rowBegin) * blocksPerRow * q4GroupSize;
        for (std::int64_t b = 0; b < blocksPerRow; ++b) {
            GroupOfRow block(panels[q4PanelIndex(row, b, blocksPerRow)], row);
            float* values = outRow + b * q4GroupSize;
            for (int j = 0; j < half; ++j) {
                values[j] = block.scale * static_cast<float>(block.low(j)) + block.bias;
                values[j + half] = block.scale * static_cast<float>(block.high(j)) + block.bias;
            }
        }
    }
}

// A strongly negative gate makes the exponential infinite, and the quotient then goes to zero
// instead of overflowing.
void siluGate(const float* gate, const float* up, float* out, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void geluTanh(const float* x, float* out, std::int64_t n)
{
    constexpr float root2OverPi = 0.7978845608028654f;
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = 0.5f * x[i] * (1.0f + std::tanh(root2OverPi * (x[i] + 0.044715f * x[i] * x[i] * x[i])));
}

// Normalizes the first count entries and zeroes the rest up to length, so attendMany can multiply
// full-width rows while entries beyond a query's view add nothing. count must be at least 1,
// because the maximum is read through an iterator.
void softmaxPrefix(float* row, std::int64_t count, std::int64_t length)
{
    float maximum = *std::max_element(row, row + count);
    float sum = 0.0f;
    for (std::int64_t i = 0; i < count; ++i) {
        // Subtracting the maximum makes the largest exponent 0, so finite scores cannot overflow
        // and the sum is at least about 1: scores of 1000 and 1000 become 1 and 1, then 0.5 each.
        row[i] = std::exp(row[i] - maximum);
        sum += row[i];
    }
    float inverse = 1.0f / sum;
    for (std::int64_t i = 0; i < count; ++i)
        row[i] *= inverse;
    std::fill(row + count, row + length, 0.0f);
}

std::uint16_t halfFromFloat(float value)
{
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude > 0x7f800000u)
        return sign | 0x7e00u;  // NaN stays NaN (quiet)
    if (magnitude >= 0x477ff000u)
        return sign | 0x7c00u;  // 65520 and above round to infinity
    if (magnitude < 0x38800000u) {
        // Below 2^-14: a subnormal half in units of 2^-24 (the scaling is exact).
        float units = std::bit_cast<float>(magnitude) * 16777216.0f;
        // Rounding up to 1024 units gives 0x400, which is already the encoding of the smallest
        // normal half, so the carry needs no special case.
        return sign | static_cast<std::uint16_t>(std::nearbyint(units));
    }
    // Rounds to nearest with ties to even: the added amount carries into bit 13 when the dropped
    // 13 bits exceed half, or equal half and the kept part is odd. 0x3f801000 ends as 0x3c00, and
    // 0x3f803000 as 0x3c02. Subtracting 0x38000000 moves the exponent bias from 127 to 15.
    std::uint32_t rounded = magnitude + 0xfffu + ((magnitude >> 13) & 1u);
    return sign | static_cast<std::uint16_t>((rounded - 0x38000000u) >> 13);
}

void toHalf(const float* x, std::uint16_t* out, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = halfFromFloat(x[i]);
}

void fromHalf(const std::uint16_t* x, float* out, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = f16ToFloat(x[i]);
}

void halfScores(const float* q, int queries, std::int64_t qStride, const std::uint16_t* keys, std::int64_t slots,
    int headDim, float scale, float* scores, std::int64_t scoreStride)
{
    for (int j = 0; j < queries; ++j) {
        for (std::int64_t s = 0; s < slots; ++s) {
            float sum = 0.0f;
            for (int d = 0; d < headDim; ++d)
                sum += q[j * qStride + d] * f16ToFloat(keys[s * headDim + d]);
            // Rows of scores are scoreStride apart, so attendFew can fill one run of slots at a
            // time into its own columns of the same rows.
            scores[j * scoreStride + s] = scale * sum;
        }
    }
}

void halfWeightedSum(const float* weights, int queries, std::int64_t weightStride, const std::uint16_t* values,
    std::int64_t slots, int headDim, float* out, std::int64_t outStride)
{
    for (int j = 0; j < queries; ++j) {
        float* o = out + j * outStride;
        // Clears the output first, so a second call would discard the first one's result;
        // attendFew therefore sends later runs to a separate buffer and adds them.
        std::fill(o, o + headDim, 0.0f);
        for (std::int64_t s = 0; s < slots; ++s) {
            float w = weights[j * weightStride + s];
            for (int d = 0; d < headDim; ++d)
                o[d] += w * f16ToFloat(values[s * headDim + d]);
        }
    }
}

// Row-major product of an m by k and a k by n matrix that overwrites c, with strides counted in
// floats. c must not overlap a or b, whose elements are still read after the first results are
// written.
void floatMatmul(std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
    const float* b, std::int64_t ldb, float* c, std::int64_t ldc)
{
    for (std::int64_t i = 0; i < m; ++i) {
        for (std::int64_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (std::int64_t t = 0; t < k; ++t)
                sum += a[i * lda + t] * b[t * ldb + j];
            c[i * ldc + j] = alpha * sum;
        }
    }
}

// Designated initializers must follow the order in which KernelTable declares its members.
constexpr KernelTable table = {
    .name = "scalar",
    .dot = dot,
    .axpy = axpy,
    .sumSquares = sumSquares,
    .scaleByWeight = scaleByWeight,
    .q16Quantize = q16Quantize,
    .q8Quantize = q8Quantize,
    .q4Matmul = q4Matmul,
    .q16Split = q16Split,
    .q4Decode = q4Decode,
    .q4Dequantize = q4Dequantize,
    .siluGate = siluGate,
    .geluTanh = geluTanh,
    .softmaxPrefix = softmaxPrefix,
    .toHalf = toHalf,
    .fromHalf = fromHalf,
    .halfScores = halfScores,
    .halfWeightedSum = halfWeightedSum,
    .floatMatmul = floatMatmul,
};

}

// The table has static storage, so the reference stays valid for the whole run.
const KernelTable& scalarKernels()
{
    return table;
}

}
