#pragma once

#include "KVCache.h"
#include "Tensor.h"
#include "ThreadPool.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmio::runtime {

struct LoadOptions {
    int threads = 0;  // 0: one per hardware thread
};

struct ModelInfo {
    std::string modelType;           // config.json "model_type"
    std::int64_t vocabularySize;     // rows of the logits
    std::vector<std::int32_t> eosTokenIds;  // config.json "eos_token_id"
    std::size_t weightBytes;         // weights as held in memory
};

// A loaded causal language model. forward() runs a step of tokens at the cache's next
// positions, appends their keys, values and token ids to the cache and returns logits. Not
// thread-safe: one step at a time (the model's pool runs each step's work).
class LanguageModel {
public:
    enum class Logits { LastPosition, EveryPosition };

    virtual ~LanguageModel() = default;
    LanguageModel(const LanguageModel&) = delete;
    LanguageModel& operator=(const LanguageModel&) = delete;

    virtual const ModelInfo& info() const = 0;
    virtual KVCache makeCache(std::int64_t capacity) const = 0;
    // tokens: ids in [0, vocabularySize), at least one; a single token, or as many as the
    // cache's capacity still holds (a model runs more than cache.stepLimit() in several
    // steps). -> F32 [1 or tokens, vocabularySize]
    virtual Tensor forward(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits) = 0;

    ThreadPool& pool() { return pool_; }

protected:
    explicit LanguageModel(int threads)
        : pool_(threads)
    {
    }

private:
    ThreadPool pool_;
};

}
