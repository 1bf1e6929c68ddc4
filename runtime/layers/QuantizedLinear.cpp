#include "QuantizedLinear.h"

#include "../Assert.h"
#include "../Blas.h"
#include "../kernels/Kernels.h"

namespace velmio::runtime {

namespace {

// Weight rows dequantised at once by the batched path: 64 rows of a 6144-wide matrix
// are 1.5 MiB, which stays in a core's share of the cache next to the activations.
constexpr std::int64_t tileRows = 64;

// Weight rows per range that a thread takes in the matrix-vector path: about 32 KiB,
// long enough for the hardware prefetcher to stream, and at least eight ranges per
// thread so that the last ones to finish are short. A multiple of four rows, which
// the kernels take together.
std::int64_t matvecChunkRows(std::int64_t rows, std::int64_t rowBytes, int threads)
{
    constexpr std::int64_t chunkBytes = 32 << 10;
    std::int64_t chunk = std::min(chunkBytes / rowBytes, rows / (8 * std::int64_t{threads}));
    return std::max<std::int64_t>(4, chunk / 4 * 4);
}

void checkInput(const QuantizedMatrix& weight, const Tensor& x)
{
    VELMIO_ASSERT(x.dtype() == DType::F32 && x.rank() == 2 && x.isContiguous());
    VELMIO_ASSERT(x.dim(1) == weight.cols());
}

}

QuantizedLinear::QuantizedLinear(std::shared_ptr<const QuantizedMatrix> weight)
    : weight_(std::move(weight))
{
}

Tensor QuantizedLinear::forward(ThreadPool& pool, const Tensor& x) const
{
    return x.dim(0) >= batchedFromRows ? forwardBatched(pool, x) : forwardMatvec(pool, x);
}

Tensor QuantizedLinear::forwardMatvec(ThreadPool& pool, const Tensor& x) const
{
    checkInput(*weight_, x);
    std::int64_t rows = x.dim(0);
    std::int64_t groups = weight_->blocksPerRow();
    Tensor groupSums = Tensor::empty(DType::F32, {rows, groups});
    const float* input = x.data<float>();
    float* sums = groupSums.data<float>();
    for (std::int64_t g = 0; g < rows * groups; ++g) {
        float sum = 0.0f;
        for (int k = 0; k < q4GroupSize; ++k)
            sum += input[g * q4GroupSize + k];
        sums[g] = sum;
    }
    Tensor y = Tensor::empty(DType::F32, {rows, outFeatures()});
    float* output = y.data<float>();
    const KernelTable& kernel = kernels();
    std::int64_t chunk = matvecChunkRows(outFeatures(), groups * std::int64_t{sizeof(Q4Block)}, pool.threadCount());
    pool.runChunks(outFeatures(), chunk, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = 0; r < rows; ++r)
            kernel.q4Matvec(weight_->blocks(), groups, input + r * inFeatures(), sums + r * groups,
                output + r * outFeatures(), begin, end);
    });
    return y;
}

Tensor QuantizedLinear::forwardBatched(ThreadPool& pool, const Tensor& x) const
{
    checkInput(*weight_, x);
    std::int64_t rows = x.dim(0);
    std::int64_t in = inFeatures();
    std::int64_t out = outFeatures();
    Tensor tiles = Tensor::empty(DType::F32, {pool.threadCount(), tileRows * in});
    Tensor y = Tensor::empty(DType::F32, {rows, out});
    const float* input = x.data<float>();
    float* output = y.data<float>();
    float* tileBase = tiles.data<float>();
    const KernelTable& kernel = kernels();
    std::int64_t tileCount = (out + tileRows - 1) / tileRows;
    pool.run([&](int thread, int threadCount) {
        float* tile = tileBase + thread * tileRows * in;
        auto [firstTile, endTile] = rowRange(tileCount, thread, threadCount);
        for (std::int64_t t = firstTile; t < endTile; ++t) {
            std::int64_t begin = t * tileRows;
            std::int64_t end = std::min(out, begin + tileRows);
            kernel.q4Dequantize(weight_->blocks(), weight_->blocksPerRow(), tile, begin, end);
            sgemm(false, true, rows, end - begin, in, 1.0f, input, in, tile, in, 0.0f, output + begin, out);
        }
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
