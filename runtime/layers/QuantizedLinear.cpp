#include "QuantizedLinear.h"

#include "../Assert.h"
#include "../kernels/Kernels.h"

namespace velmio::runtime {

namespace {

// Weight rows per range that a thread takes: about 32 KiB, long enough for the hardware
// prefetcher to stream, and at least eight ranges per thread so that the last ones to
// finish are short. Whole panels, which the kernels take together. With many
// activation rows (a prompt step) the range is what the kernel holds in cache while it
// passes over them, so it is one panel.
std::int64_t chunkRows(std::int64_t rows, std::int64_t rowBytes, std::int64_t xRows, int threads)
{
    constexpr std::int64_t chunkBytes = 32 << 10;
    std::int64_t chunk = std::min(chunkBytes / rowBytes, rows / (8 * std::int64_t{threads}));
    if (xRows > 1)
        chunk = q4RowsPerPanel;
    return std::max<std::int64_t>(q4RowsPerPanel, chunk / q4RowsPerPanel * q4RowsPerPanel);
}

}

QuantizedLinear::QuantizedLinear(std::shared_ptr<const QuantizedMatrix> weight)
    : weight_(std::move(weight))
{
}

Tensor QuantizedLinear::forward(ThreadPool& pool, const Tensor& x) const
{
    VELMIO_ASSERT(x.dtype() == DType::F32 && x.rank() == 2 && x.isContiguous());
    VELMIO_ASSERT(x.dim(1) == weight_->cols());
    std::int64_t rows = x.dim(0);
    std::int64_t groups = weight_->blocksPerRow();
    const float* input = x.data<float>();
    const KernelTable& kernel = kernels();
    Tensor y = Tensor::empty(DType::F32, {rows, outFeatures()});
    float* output = y.data<float>();
    std::int64_t rowBytes = groups * std::int64_t{sizeof(Q4Panel)} / q4RowsPerPanel;
    std::int64_t chunk = chunkRows(outFeatures(), rowBytes, rows, pool.threadCount());
    if (rows == 1) {
        static_assert(sizeof(Q16Block) % sizeof(std::uint32_t) == 0);
        Tensor quantized = Tensor::empty(DType::U32, {groups * std::int64_t{sizeof(Q16Block) / 4}});
        auto* blocks = reinterpret_cast<Q16Block*>(quantized.mutableBytes());
        kernel.q16Quantize(input, 1, groups, blocks);
        static_assert(sizeof(Q16Split) % sizeof(std::uint32_t) == 0);
        Tensor splitCodes = Tensor::empty(DType::U32, {groups * std::int64_t{sizeof(Q16Split) / 4}});
        auto* split = reinterpret_cast<Q16Split*>(splitCodes.mutableBytes());
        kernel.q16Split(blocks, groups, split);
        pool.runChunks(outFeatures(), chunk, [&](std::int64_t begin, std::int64_t end) {
            kernel.q4Decode(weight_->panels(), groups, blocks, split, output, begin, end);
        });
        return y;
    }
    static_assert(sizeof(Q8Block) % sizeof(std::uint32_t) == 0);
    Tensor quantized = Tensor::empty(DType::U32, {rows, groups * std::int64_t{sizeof(Q8Block) / 4}});
    auto* blocks = reinterpret_cast<Q8Block*>(quantized.mutableBytes());
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(rows, thread, threadCount);
        kernel.q8Quantize(input + begin * inFeatures(), end - begin, groups, blocks + begin * groups);
    });
    pool.runChunks(outFeatures(), chunk, [&](std::int64_t begin, std::int64_t end) {
        kernel.q4Matmul(weight_->panels(), groups, blocks, rows, output, outFeatures(), begin, end);
    });
    return y;
}

QuantizedEmbedding::QuantizedEmbedding(std::shared_ptr<const QuantizedMatrix> table)
    : table_(std::move(table))
{
}

Tensor QuantizedEmbedding::lookup(std::span<const std::int32_t> tokens) const
{
    auto count = static_cast<std::int64_t>(tokens.size());
    Tensor out = Tensor::empty(DType::F32, {count, dimensions()});
    float* values = out.data<float>();
    for (std::int64_t i = 0; i < count; ++i) {
        VELMIO_ASSERT(tokens[i] >= 0 && tokens[i] < vocabularySize());
        table_->dequantizeRow(tokens[i], values + i * dimensions());
    }
    return out;
}

}
