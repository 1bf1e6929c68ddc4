#pragma once

#include "../KVCache.h"
#include "../Tensor.h"
#include "../ThreadPool.h"

namespace velmio::runtime {

struct AttentionOptions {
    int heads;
    int kvHeads;  // query head h reads kv head h / (heads / kvHeads)
    int headDim;
    float scale;  // applied to q·k
};

// Causal scaled dot-product attention of a step's queries over a layer's cache, which
// already holds this step's keys and values. q [rows, heads * headDim], rows being the
// positions cache.offset() onwards -> [rows, heads * headDim], heads concatenated.
Tensor attention(ThreadPool& pool, const Tensor& q, const KVCache& cache, int layer, const AttentionOptions& options);

}
