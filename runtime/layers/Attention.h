#pragma once

#include "../KVCache.h"
#include "../Tensor.h"
#include "../ThreadPool.h"

#include <cstdint>
#include <vector>

namespace velmio::runtime {

// Float buffers that attention keeps between steps: the keys and values turned to float,
// shared by the threads, and each thread's packed queries, scores and outputs. Owned by
// the model, so a prompt step does not ask the system for fresh pages in every layer.
class AttentionScratch {
public:
    // At least `count` floats for every thread; valid until the next call.
    float* shared(std::size_t count);
    // At least `count` floats for thread `thread`; valid until the next call for it.
    float* floats(int thread, std::size_t count);

private:
    std::vector<float> shared_;
    std::vector<std::vector<float>> buffers_;
};

struct AttentionOptions {
    int heads;
    int kvHeads;  // query head h reads kv head h / (heads / kvHeads)
    int headDim;
    float scale;  // applied to q·k
    AttentionScratch* scratch;
};

// Causal scaled dot-product attention of a step's queries over a layer's cache, which
// already holds this step's keys and values. q [rows, heads * headDim], rows being the
// positions cache.offset() onwards -> [rows, heads * headDim], heads concatenated.
// The query heads that share a kv head are taken together, so each kv head is read
// once per block of queries. The layer's sliding window, if the cache gives it one,
// applies per query row.
Tensor attention(ThreadPool& pool, const Tensor& q, const KVCache& cache, int layer, const AttentionOptions& options);

}
