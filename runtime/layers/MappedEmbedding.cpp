/*
 * Turns token ids into float rows by decoding 4-bit codes straight from the weight tensors. The
 * constructor fixes how the three tensor shapes relate, and lookup() relies on that for its
 * offsets, taking a scale and a bias from groupValue() for each group of codes.
 */
#include "MappedEmbedding.h"

#include "../Assert.h"
#include "../Half.h"
#include "../kernels/QuantizedBlock.h"

namespace velmio::runtime {

MappedEmbedding::MappedEmbedding(Tensor weight, Tensor scales, Tensor biases)
    : weight_(std::move(weight))
    , scales_(std::move(scales))
    , biases_(std::move(biases))
{
    VELMIO_ASSERT(weight_.dtype() == DType::U32 && weight_.rank() == 2);
    VELMIO_ASSERT(scales_.shape() == Shape({weight_.dim(0), dimensions() / q4GroupSize}));
    VELMIO_ASSERT(biases_.shape() == scales_.shape());
}

// The index counts elements, not bytes, so each case multiplies by its own element size. Loading
// through bytes avoids a typed read from a view that may be unaligned.
float MappedEmbedding::groupValue(const Tensor& table, std::int64_t index) const
{
    switch (table.dtype()) {
    case DType::F32:
        return std::bit_cast<float>(loadU32(table.bytes() + 4 * index));
    case DType::F16:
        return f16ToFloat(loadU16(table.bytes() + 2 * index));
    case DType::BF16:
        return bf16ToFloat(loadU16(table.bytes() + 2 * index));
    default:
        VELMIO_ASSERT(false);
        return 0.0f;
    }
}

Tensor MappedEmbedding::lookup(std::span<const std::int32_t> tokens) const
{
    auto count = static_cast<std::int64_t>(tokens.size());
    std::int64_t cols = dimensions();
    std::int64_t groups = cols / q4GroupSize;
    Tensor out = Tensor::empty(DType::F32, {count, cols});
    float* values = out.data<float>();
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t row = tokens[static_cast<std::size_t>(i)];
        VELMIO_ASSERT(row >= 0 && row < vocabularySize());
        const std::byte* words = weight_.bytes() + row * (cols / 8) * 4;
        float* target = values + i * cols;
        for (std::int64_t g = 0; g < groups; ++g) {
            float scale = groupValue(scales_, row * groups + g);
            float bias = groupValue(biases_, row * groups + g);
            for (std::int64_t w = 0; w < q4GroupSize / 8; ++w) {
                // Eight codes share a word, lowest bits first. With groups of 64, column 83 is g =
                // 1, w = 2, k = 3: word 10 of the row, bits 12 to 15.
                std::uint32_t word = loadU32(words + (g * q4GroupSize / 8 + w) * 4);
                for (int k = 0; k < 8; ++k)
                    target[g * q4GroupSize + w * 8 + k] = static_cast<float>((word >> (4 * k)) & 15u) * scale + bias;
            }
        }
    }
    return out;
}

}
