/*
 * Builds 4-bit matrices in a panel layout, where one panel holds the same group of 64 columns for
 * several neighbouring rows. fromPacked repacks codes from weight files, quantize computes them
 * from floats, and stacked copies them out of other matrices. All three get their storage from the
 * private constructor, then find a group's panel with q4PanelIndex and its lane from the row
 * modulo q4RowsPerPanel. Scales and biases are held as half floats, whatever their source.
 */
#include "QuantizedMatrix.h"

#include "Assert.h"
#include "Half.h"
#include "LoadError.h"
#include "kernels/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace velmio::runtime {

namespace {

// Storage is counted in U32 words, so a panel must be a whole number of them.
static_assert(sizeof(Q4Panel) % sizeof(std::uint32_t) == 0);
constexpr std::int64_t wordsPerPanel = sizeof(Q4Panel) / sizeof(std::uint32_t);

// Reads one element by its flat index. The bytes go through loadU32 and loadU16 because a view
// into a weight file may be unaligned, which a plain float pointer does not allow.
float floatAt(const Tensor& tensor, std::int64_t index)
{
    const std::byte* bytes = tensor.bytes();
    switch (tensor.dtype()) {
    case DType::F32: {
        std::uint32_t bits = loadU32(bytes + 4 * index);
        return std::bit_cast<float>(bits);
    }
    case DType::BF16:
        return bf16ToFloat(loadU16(bytes + 2 * index));
    case DType::F16:
        return f16ToFloat(loadU16(bytes + 2 * index));
    default:
        VELMIO_ASSERT(!"scales and biases are float");
        return 0.0f;
    }
}

// Round half to even, as the weight files' quantizer does.
float roundEven(float value)
{
    // nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives
    // 4.
    return std::nearbyint(value);
}

std::uint16_t toHalf(float value)
{
    std::uint16_t bits;
    scalarKernels().toHalf(&value, &bits, 1);
    return bits;
}

// Row `row`'s share of one group: its scale, bias and 64 codes in input order.
void setGroup(Q4Panel& panel, std::int64_t row, std::uint16_t scale, std::uint16_t bias,
    const std::uint8_t (&codes)[q4GroupSize])
{
    auto lane = static_cast<int>(row % q4RowsPerPanel);
    panel.scales[lane] = scale;
    panel.biases[lane] = bias;
    // Code j takes the low four bits and code j + q4BytesPerRow the high four: 3 and 10 give 0xa3.
    // Codes must be at most 15, or they spill into their neighbour.
    for (int j = 0; j < q4BytesPerRow; ++j)
        panel.byte(lane, j) = static_cast<std::uint8_t>(codes[j] | (codes[j + q4BytesPerRow] << 4));
}

}

QuantizedMatrix::QuantizedMatrix(std::int64_t rows, std::int64_t cols)
    : rows_(rows)
    , cols_(cols)
    , storage_(Tensor::empty(DType::U32, {q4PaddedRows(rows) / q4RowsPerPanel, cols / q4GroupSize * wordsPerPanel},
          PageSize::huge))
{
    VELMIO_ASSERT(cols % q4GroupSize == 0);
    // The last panel holds padding rows: zero them (scale, bias and codes) with the panel.
    if (rows % q4RowsPerPanel != 0) {
        std::uint32_t* words = storage_.data<std::uint32_t>();
        // `rows` is one past the last real row but still falls in the last, partly filled row of
        // panels, so group 0 there is where the zeroing starts. It runs before the real rows are
        // written, which then overwrite their own lanes.
        std::int64_t lastPanel = q4PanelIndex(rows, 0, blocksPerRow());
        std::fill(words + lastPanel * wordsPerPanel, words + storage_.size(), 0u);
    }
}

QuantizedMatrix QuantizedMatrix::fromPacked(ThreadPool& pool, const Tensor& weight, const Tensor& scales,
    const Tensor& biases)
{
    VELMIO_ASSERT(weight.dtype() == DType::U32 && weight.rank() == 2);
    std::int64_t rows = weight.dim(0);
    // A word holds eight codes, so 16 words per row mean 128 columns and 2 groups.
    std::int64_t cols = weight.dim(1) * q4CodesPerWord;
    std::int64_t groups = cols / q4GroupSize;
    VELMIO_ASSERT(scales.shape() == Shape({rows, groups}) && biases.shape() == scales.shape());
    QuantizedMatrix matrix(rows, cols);
    Q4Panel* panels = matrix.mutablePanels();
    const std::byte* words = weight.bytes();
    // Set by the pool's threads and read after run returns, so the error is thrown on the calling
    // thread and not inside a worker.
    std::atomic<bool> outOfRange = false;
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(rows, thread, threadCount);
        for (std::int64_t row = begin; row < end; ++row) {
            for (std::int64_t group = 0; group < groups; ++group) {
                float scale = floatAt(scales, row * groups + group);
                float bias = floatAt(biases, row * groups + group);
                std::uint16_t halfScale = toHalf(scale), halfBias = toHalf(bias);
                // Only a finite value that becomes infinite as a half float is refused; an
                // infinity or NaN already in the file does not set the flag.
                if ((std::isfinite(scale) && std::isinf(f16ToFloat(halfScale)))
                    || (std::isfinite(bias) && std::isinf(f16ToFloat(halfBias))))
                    outOfRange = true;
                std::uint8_t codes[q4GroupSize];
                // Rows lie back to back in the file: with 128 columns, row 1, group 1 starts at
                // code 192, which is word 24.
                std::int64_t firstWord = (row * cols + group * q4GroupSize) / q4CodesPerWord;
                for (int w = 0; w < q4GroupSize / q4CodesPerWord; ++w) {
                    Q4FileWord word = loadU32(words + 4 * (firstWord + w));
                    // The first code is in the lowest four bits: 0x76543210 unpacks to 0, 1, 2 up
                    // to 7.
                    for (int k = 0; k < q4CodesPerWord; ++k)
                        codes[w * q4CodesPerWord + k] = static_cast<std::uint8_t>((word >> (q4Bits * k)) & 0x0f);
                }
                setGroup(panels[q4PanelIndex(row, group, groups)], row, halfScale, halfBias, codes);
            }
        }
    });
    if (outOfRange)
        throw LoadError("a scale or bias lies beyond the half-float range (65504) the runtime holds them in");
    return matrix;
}

QuantizedMatrix QuantizedMatrix::quantize(const float* weights, std::int64_t rows, std::int64_t cols)
{
    QuantizedMatrix matrix(rows, cols);
    Q4Panel* panels = matrix.mutablePanels();
    constexpr float largestCode = (1 << q4Bits) - 1;
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t group = 0; group < cols / q4GroupSize; ++group) {
            const float* values = weights + row * cols + group * q4GroupSize;
            auto [low, high] = std::minmax_element(values, values + q4GroupSize);
            // The floor keeps the step above zero when all 64 values are equal.
            float step = std::max((*high - *low) / largestCode, 1e-7f);
            bool lowIsEdge = std::fabs(*low) > std::fabs(*high);
            // The edge is the end of the range with the larger magnitude. It becomes the bias, at
            // code 0, and the sign of the step makes the codes run from it towards the other end.
            float edge = lowIsEdge ? *low : *high;
            if (!lowIsEdge)
                step = -step;
            // Rounding makes zero fall on a whole code. For values from -1 to 2 the step is -0.2
            // and the edge 2, so edgeCode is -10 and the scale 2 / -10 = -0.2. Zero then gets code
            // 10, which decodes to 2 - 10 * 0.2 = 0, and -1 gets code 15.
            float edgeCode = roundEven(edge / step);
            // The codes follow the scale and bias as held, in half floats.
            std::uint16_t halfScale = toHalf(edgeCode != 0.0f ? edge / edgeCode : step);
            // edgeCode is 0 only for a group within about 5e-8 of zero. A zero bias and the bare
            // step then avoid dividing by zero.
            std::uint16_t halfBias = toHalf(edgeCode != 0.0f ? edge : 0.0f);
            float scale = f16ToFloat(halfScale), bias = f16ToFloat(halfBias);
            std::uint8_t codes[q4GroupSize];
            // Rounding the scale and bias to half floats can push a code just past 0 or 15, hence
            // the clamp before the cast.
            for (int k = 0; k < q4GroupSize; ++k)
                codes[k] = static_cast<std::uint8_t>(std::clamp(roundEven((values[k] - bias) / scale), 0.0f, largestCode));
            setGroup(panels[q4PanelIndex(row, group, cols / q4GroupSize)], row, halfScale, halfBias, codes);
        }
    }
    return matrix;
}

QuantizedMatrix QuantizedMatrix::stacked(std::span<const QuantizedMatrix* const> parts)
{
    VELMIO_ASSERT(!parts.empty());
    std::int64_t cols = parts.front()->cols();
    std::int64_t rows = 0;
    for (const QuantizedMatrix* part : parts) {
        VELMIO_ASSERT(part->cols() == cols);
        rows += part->rows();
    }
    QuantizedMatrix matrix(rows, cols);
    Q4Panel* panels = matrix.mutablePanels();
    std::int64_t groups = cols / q4GroupSize;
    std::int64_t first = 0;
    for (const QuantizedMatrix* part : parts) {
        for (std::int64_t row = 0; row < part->rows(); ++row) {
            // A part need not start on a panel boundary, so a row can change lanes and whole
            // panels cannot be copied. After a first part of q4RowsPerPanel + 1 rows, row 0 of the
            // second lands in lane 1. The codes move unchanged, so nothing is quantized again.
            auto from = static_cast<int>(row % q4RowsPerPanel);
            auto to = static_cast<int>((first + row) % q4RowsPerPanel);
            for (std::int64_t group = 0; group < groups; ++group) {
                const Q4Panel& source = part->panels()[q4PanelIndex(row, group, groups)];
                Q4Panel& target = panels[q4PanelIndex(first + row, group, groups)];
                target.scales[to] = source.scales[from];
                target.biases[to] = source.biases[from];
                for (int j = 0; j < q4BytesPerRow; ++j)
                    target.byte(to, j) = source.byte(from, j);
            }
        }
        first += part->rows();
    }
    return matrix;
}

void QuantizedMatrix::dequantizeRow(std::int64_t row, float* out) const
{
    VELMIO_ASSERT(row >= 0 && row < rows_);
    kernels().q4Dequantize(panels(), blocksPerRow(), out, row, row + 1);
}

}
