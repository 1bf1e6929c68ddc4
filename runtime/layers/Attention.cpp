#include "Attention.h"

#include "../Assert.h"
#include "../kernels/Kernels.h"

#include <algorithm>
#include <limits>

namespace velmio::runtime {

namespace {

// Queries per work item: bounds the scores scratch at [group * queryBlock, entries read].
constexpr std::int64_t queryBlock = 64;
// Below this many queries per block (decoding), the conversion of the cache to float
// outweighs the work, and the half-float kernels read the cache directly.
constexpr std::int64_t manyFromQueries = 4;

struct Step {
    const KVCache& cache;
    int layer;
    const AttentionOptions& options;
    std::int64_t rows;     // queries of the step
    KVCache::View view;    // entries the step reads, in the layer's slots
    std::int64_t slotCount; // of the layer, where the entries wrap around
    std::int64_t window;   // positions a query sees (all entries when the layer has no window)
    std::int64_t width;    // heads * headDim
    int group;             // query heads per kv head

    // Entries query row i sees: [first(i), seen(i)).
    std::int64_t seen(std::int64_t i) const { return view.count - (rows - 1 - i); }
    std::int64_t first(std::int64_t i) const { return std::max<std::int64_t>(0, seen(i) - window); }

    // Calls f(slot, entry, length) for the runs of consecutive slots that hold entries
    // [begin, end): one, or two where they wrap around the last slot.
    template <class F>
    void runs(std::int64_t begin, std::int64_t end, F&& f) const
    {
        while (begin < end) {
            std::int64_t slot = (view.first + begin) % slotCount;
            std::int64_t length = std::min(end - begin, slotCount - slot);
            f(slot, begin, length);
            begin += length;
        }
    }
};

// Queries [begin, begin + count) of the heads of kv head `kvHead`, one at a time.
// scratch holds the scores and the output of a second run of slots.
void attendFew(const Step& step, int kvHead, std::int64_t begin, std::int64_t count, const float* queries,
    float* output, float* scratch)
{
    const KernelTable& kernel = kernels();
    const AttentionOptions& o = step.options;
    const std::uint16_t* keys = step.cache.keys(step.layer, kvHead);
    const std::uint16_t* values = step.cache.values(step.layer, kvHead);
    for (std::int64_t i = begin; i < begin + count; ++i) {
        std::int64_t first = step.first(i);
        std::int64_t seen = step.seen(i) - first;
        std::int64_t column = static_cast<std::int64_t>(kvHead) * step.group * o.headDim;
        const float* query = queries + i * step.width + column;
        float* out = output + i * step.width + column;
        float* scores = scratch;
        float* partial = scores + step.group * seen;
        step.runs(first, step.seen(i), [&](std::int64_t slot, std::int64_t entry, std::int64_t length) {
            kernel.halfScores(query, step.group, o.headDim, keys + slot * o.headDim, length, o.headDim, o.scale,
                scores + (entry - first), seen);
        });
        for (int j = 0; j < step.group; ++j)
            kernel.softmaxPrefix(scores + j * seen, seen, seen);
        step.runs(first, step.seen(i), [&](std::int64_t slot, std::int64_t entry, std::int64_t length) {
            bool firstRun = entry == first;
            kernel.halfWeightedSum(scores + (entry - first), step.group, seen, values + slot * o.headDim, length,
                o.headDim, firstRun ? out : partial, o.headDim);
            if (!firstRun)
                kernel.axpy(1.0f, partial, out, step.group * o.headDim);
        });
    }
}

// Every kv head's keys and values in float, for the products over many queries:
// keys transposed, [kvHeads, headDim, count], so that a product's columns are entries;
// values [kvHeads, count, headDim].
struct FloatKV {
    float* keys;
    float* values;
    std::int64_t count;

    float* headKeys(int kvHead, std::int64_t headDim) const { return keys + kvHead * headDim * count; }
    float* headValues(int kvHead, std::int64_t headDim) const { return values + kvHead * count * headDim; }
};

// Entries a conversion work item covers.
constexpr std::int64_t conversionBlock = 64;

// Entries [begin, end) of kv head `kvHead` turned to float; `rows` holds conversionBlock
// keys on the way to their transposed place.
void convert(const Step& step, const FloatKV& kv, int kvHead, std::int64_t begin, std::int64_t end, float* rows)
{
    const KernelTable& kernel = kernels();
    std::int64_t headDim = step.options.headDim;
    const std::uint16_t* halfKeys = step.cache.keys(step.layer, kvHead);
    const std::uint16_t* halfValues = step.cache.values(step.layer, kvHead);
    float* keys = kv.headKeys(kvHead, headDim);
    float* values = kv.headValues(kvHead, headDim);
    step.runs(begin, end, [&](std::int64_t slot, std::int64_t entry, std::int64_t length) {
        kernel.fromHalf(halfValues + slot * headDim, values + entry * headDim, length * headDim);
        kernel.fromHalf(halfKeys + slot * headDim, rows, length * headDim);
        for (std::int64_t d = 0; d < headDim; ++d) {
            float* column = keys + d * kv.count + entry;
            for (std::int64_t e = 0; e < length; ++e)
                column[e] = rows[e * headDim + d];
        }
    });
}

// Queries [begin, begin + count) of the heads of kv head `kvHead` as two matrix products:
// the group's queries packed as [group * count, headDim] (head-major) against the keys,
// then their weights against the values. scratch holds the packed queries and the scores.
void attendMany(const Step& step, const FloatKV& kv, int kvHead, std::int64_t begin, std::int64_t count,
    const float* queries, float* output, float* scratch)
{
    const KernelTable& kernel = kernels();
    const AttentionOptions& o = step.options;
    std::int64_t headDim = o.headDim;
    std::int64_t seen = step.seen(begin + count - 1);
    std::int64_t first = step.first(begin);
    std::int64_t span = seen - first;
    std::int64_t packedRows = step.group * count;
    float* packed = scratch;
    float* scores = packed + packedRows * headDim;
    std::int64_t firstColumn = static_cast<std::int64_t>(kvHead) * step.group * headDim;
    for (int j = 0; j < step.group; ++j) {
        for (std::int64_t i = 0; i < count; ++i)
            std::copy_n(queries + (begin + i) * step.width + firstColumn + j * headDim, headDim,
                packed + (j * count + i) * headDim);
    }
    kernel.floatMatmul(packedRows, span, headDim, o.scale, packed, headDim, kv.headKeys(kvHead, headDim) + first,
        kv.count, scores, span);
    for (int j = 0; j < step.group; ++j) {
        for (std::int64_t i = 0; i < count; ++i) {
            float* row = scores + (j * count + i) * span;
            std::int64_t skipped = step.first(begin + i) - first;
            std::fill_n(row, skipped, 0.0f);
            kernel.softmaxPrefix(row + skipped, step.seen(begin + i) - first - skipped, span - skipped);
        }
    }
    kernel.floatMatmul(packedRows, headDim, span, 1.0f, scores, span, kv.headValues(kvHead, headDim) + first * headDim,
        headDim, packed, headDim);
    for (int j = 0; j < step.group; ++j) {
        for (std::int64_t i = 0; i < count; ++i)
            std::copy_n(packed + (j * count + i) * headDim, headDim,
                output + (begin + i) * step.width + firstColumn + j * headDim);
    }
}

}

float* AttentionScratch::shared(std::size_t count)
{
    if (shared_.size() < count)
        shared_.resize(count);
    return shared_.data();
}

float* AttentionScratch::floats(int thread, std::size_t count)
{
    auto index = static_cast<std::size_t>(thread);
    if (buffers_.size() <= index)
        buffers_.resize(index + 1);
    if (buffers_[index].size() < count)
        buffers_[index].resize(count);
    return buffers_[index].data();
}

Tensor attention(ThreadPool& pool, const Tensor& q, const KVCache& cache, int layer, const AttentionOptions& options)
{
    std::int64_t rows = q.dim(0);
    std::int64_t width = static_cast<std::int64_t>(options.heads) * options.headDim;
    VELMIO_ASSERT(q.rank() == 2 && q.dim(1) == width && q.dtype() == DType::F32);
    VELMIO_ASSERT(options.kvHeads > 0 && options.heads % options.kvHeads == 0 && options.scratch);
    VELMIO_ASSERT(cache.options().kvHeads == options.kvHeads && cache.headDim(layer) == options.headDim);
    VELMIO_ASSERT(cache.canAppend(rows));

    KVCache::View view = cache.view(layer, rows);
    Step step{.cache = cache, .layer = layer, .options = options, .rows = rows, .view = view,
        .slotCount = cache.slotCount(layer), .window = cache.window(layer) > 0 ? cache.window(layer) : view.count,
        .width = width, .group = options.heads / options.kvHeads};
    std::int64_t blocksPerHead = (rows + queryBlock - 1) / queryBlock;
    std::int64_t items = options.kvHeads * blocksPerHead;
    std::int64_t headDim = options.headDim;
    std::int64_t blockRows = step.group * std::min(queryBlock, rows);
    bool many = rows >= manyFromQueries;
    // Few queries: their scores. Many: packed queries and scores, or a block of keys
    // on their way to float.
    auto scratchFloats = static_cast<std::size_t>(
        std::max(blockRows * (headDim + view.count), many ? conversionBlock * headDim : 0));
    // Sized here, on one thread: the workers only read their buffer.
    for (int thread = 0; thread < pool.threadCount(); ++thread)
        options.scratch->floats(thread, scratchFloats);

    FloatKV kv{};
    if (many) {
        std::int64_t kvFloats = options.kvHeads * view.count * headDim;
        kv.keys = options.scratch->shared(static_cast<std::size_t>(2 * kvFloats));
        kv.values = kv.keys + kvFloats;
        kv.count = view.count;
        std::int64_t blocksPerKVHead = (view.count + conversionBlock - 1) / conversionBlock;
        pool.runChunks(options.kvHeads * blocksPerKVHead, 1, [&](int thread, std::int64_t first, std::int64_t end) {
            float* rowsOnTheirWay = options.scratch->floats(thread, scratchFloats);
            for (std::int64_t item = first; item < end; ++item) {
                std::int64_t begin = (item % blocksPerKVHead) * conversionBlock;
                convert(step, kv, static_cast<int>(item / blocksPerKVHead), begin,
                    std::min(begin + conversionBlock, view.count), rowsOnTheirWay);
            }
        });
    }

    Tensor out = Tensor::empty(DType::F32, {rows, width});
    const float* queries = q.data<float>();
    float* output = out.data<float>();
    // One item at a time, so that a thread the system delays holds up one item.
    pool.runChunks(items, 1, [&](int thread, std::int64_t first, std::int64_t end) {
        float* work = options.scratch->floats(thread, scratchFloats);
        for (std::int64_t item = first; item < end; ++item) {
            int kvHead = static_cast<int>(item / blocksPerHead);
            std::int64_t begin = (item % blocksPerHead) * queryBlock;
            std::int64_t count = std::min(queryBlock, rows - begin);
            if (count < manyFromQueries)
                attendFew(step, kvHead, begin, count, queries, output, work);
            else
                attendMany(step, kv, kvHead, begin, count, queries, output, work);
        }
    });
    return out;
}

}
