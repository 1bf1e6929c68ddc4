#include "Attention.h"

#include "../Assert.h"
#include "../Blas.h"
#include "../Ops.h"
#include "../kernels/Kernels.h"

#include <algorithm>

namespace velmio::runtime {

namespace {

// Queries per work item: bounds the scores scratch at [queryBlock, visible slots].
constexpr std::int64_t queryBlock = 64;
// Below this many queries per block (decoding), OpenBLAS's call overhead outweighs the
// work, and the vector kernels do one query at a time.
constexpr std::int64_t sgemmFromQueries = 4;

// out [headDim] = softmax(scale * q · keys[s]) · values over slots [0, seen); scores
// holds at least `seen` floats.
void attendOneQuery(const float* q, const float* keys, const float* values, std::int64_t seen,
    const AttentionOptions& options, float* scores, float* out)
{
    const KernelTable& kernel = kernels();
    std::int64_t headDim = options.headDim;
    for (std::int64_t slot = 0; slot < seen; ++slot)
        scores[slot] = options.scale * kernel.dot(q, keys + slot * headDim, headDim);
    softmaxRowPrefix(scores, seen, seen);
    std::fill(out, out + headDim, 0.0f);
    for (std::int64_t slot = 0; slot < seen; ++slot)
        kernel.axpy(scores[slot], values + slot * headDim, out, headDim);
}

}

Tensor attention(ThreadPool& pool, const Tensor& q, const KVCache& cache, int layer, const AttentionOptions& options)
{
    std::int64_t rows = q.dim(0);
    std::int64_t width = static_cast<std::int64_t>(options.heads) * options.headDim;
    VELMIO_ASSERT(q.rank() == 2 && q.dim(1) == width && q.dtype() == DType::F32);
    VELMIO_ASSERT(options.kvHeads > 0 && options.heads % options.kvHeads == 0);
    VELMIO_ASSERT(cache.options().kvHeads == options.kvHeads && cache.options().headDim == options.headDim);
    VELMIO_ASSERT(cache.canAppend(rows));

    std::int64_t visible = cache.visibleSlots(rows);
    std::int64_t blocksPerHead = (rows + queryBlock - 1) / queryBlock;
    std::int64_t items = options.heads * blocksPerHead;
    int group = options.heads / options.kvHeads;

    Tensor scores = Tensor::empty(DType::F32, {pool.threadCount(), queryBlock * visible});
    Tensor out = Tensor::empty(DType::F32, {rows, width});
    const float* queries = q.data<float>();
    float* output = out.data<float>();
    float* scoreBase = scores.data<float>();
    pool.run([&](int thread, int threadCount) {
        float* score = scoreBase + thread * queryBlock * visible;
        auto [first, end] = rowRange(items, thread, threadCount);
        for (std::int64_t item = first; item < end; ++item) {
            int head = static_cast<int>(item / blocksPerHead);
            std::int64_t begin = (item % blocksPerHead) * queryBlock;
            std::int64_t count = std::min(queryBlock, rows - begin);
            const float* keys = cache.keys(layer, head / group);
            const float* values = cache.values(layer, head / group);
            const float* qHead = queries + begin * width + head * options.headDim;
            float* outHead = output + begin * width + head * options.headDim;
            if (count < sgemmFromQueries) {
                for (std::int64_t i = 0; i < count; ++i)
                    attendOneQuery(qHead + i * width, keys, values, visible - (rows - 1 - (begin + i)), options,
                        score, outHead + i * width);
                continue;
            }
            sgemm(false, true, count, visible, options.headDim, options.scale, qHead, width, keys, options.headDim,
                0.0f, score, visible);
            for (std::int64_t i = 0; i < count; ++i) {
                // Row begin + i sees every slot up to its own position.
                std::int64_t seen = visible - (rows - 1 - (begin + i));
                softmaxRowPrefix(score + i * visible, seen, visible);
            }
            sgemm(false, false, count, options.headDim, visible, 1.0f, score, visible, values, options.headDim, 0.0f,
                outHead, width);
        }
    });
    return out;
}

}
