#pragma once

#include "KVCache.h"
#include "Tensor.h"
#include "ThreadPool.h"
#include "layers/Attention.h"

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace velmio::runtime {

struct LoadOptions {
    int threads = 0;  // 0: one per CPU the process may use
};

struct ModelInfo {
    std::string modelType;           // config.json "model_type"
    std::int64_t vocabularySize;     // rows of the logits
    std::vector<std::int32_t> eosTokenIds;  // config.json "eos_token_id"
    std::size_t weightBytes;         // weights as held in memory
};

// A loaded causal language model. forward() runs a step of tokens at the cache's next
// positions, appends their keys, values and token ids to the cache and returns logits.
// One forward() at a time (the model's pool runs each step's work); one prefill() may run
// beside it, from another thread and on another cache.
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

    // A step of forward() ahead of a reply, whose logits nobody reads: run on `pool`
    // instead of the model's own, with buffers of its own, and given up between layers once
    // `stop` is requested. Returns whether the step ran whole; a step given up lists none
    // of its tokens in the cache (a model that splits a step into several lists those it
    // finished). Each position's keys and values are those forward() gives it.
    bool prefill(std::span<const std::int32_t> tokens, KVCache& cache, ThreadPool& pool, std::stop_token stop)
    {
        Step step{.model = this, .pool = &pool, .stop = std::move(stop), .scratch = &prefillScratch_};
        const struct Running {
            Step* previous = runningPrefill_;
            explicit Running(Step& step) { runningPrefill_ = &step; }
            ~Running() { runningPrefill_ = previous; }
        } running(step);
        std::int64_t before = cache.offset();
        forward(tokens, cache, Logits::LastPosition);
        return cache.offset() == before + static_cast<std::int64_t>(tokens.size());
    }

protected:
    explicit LanguageModel(int threads)
        : pool_(threads)
    {
    }

    // For forward(), what the step running on the calling thread uses: a prefill()'s, or
    // else the model's own.
    ThreadPool& pool() { return *step().pool; }
    AttentionScratch& attentionScratch() { return *step().scratch; }
    // Whether to give up the running step. A model checks it between layers and then
    // returns an empty tensor without advancing the cache.
    bool stepStopRequested() { return step().stop.stop_requested(); }

private:
    struct Step {
        LanguageModel* model;
        ThreadPool* pool;
        std::stop_token stop;
        AttentionScratch* scratch;
    };
    Step& step() { return runningPrefill_ && runningPrefill_->model == this ? *runningPrefill_ : ownStep_; }

    // The prefill() running on this thread, if any.
    static inline thread_local Step* runningPrefill_ = nullptr;

    ThreadPool pool_;
    AttentionScratch forwardScratch_;
    AttentionScratch prefillScratch_;
    Step ownStep_{.model = this, .pool = &pool_, .stop = {}, .scratch = &forwardScratch_};
};

}
