#pragma once

#include "GenerationParameters.h"
#include "KVCache.h"
#include "LanguageModel.h"
#include "Sampler.h"
#include "Tensor.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <variant>
#include <vector>

namespace velmio::runtime {

// Raised when a generation cannot start: unsupported parameters, an empty prompt, a
// prompt longer than the cache or token ids outside the vocabulary.
class GenerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One generated token id (never a stop token).
struct TokenEvent {
    std::int32_t token;
};

// The last event of a stream that ran to its end.
struct GenerationStatistics {
    enum class Finish { StopToken, MaxTokens };

    int promptTokens = 0;
    int reusedPromptTokens = 0;  // of promptTokens, taken over from the cache, not processed
    double promptSeconds = 0;
    int generatedTokens = 0;
    double generationSeconds = 0;
    Finish finish = Finish::StopToken;

    // Prompt tokens processed per second.
    double promptTokensPerSecond() const
    {
        return promptSeconds > 0 ? (promptTokens - reusedPromptTokens) / promptSeconds : 0;
    }
    double generationTokensPerSecond() const
    {
        return generationSeconds > 0 ? generatedTokens / generationSeconds : 0;
    }
};

using GenerationEvent = std::variant<TokenEvent, GenerationStatistics>;

// A reply generated token by token. Each next() call does the work up to the next
// event: the first processes the prompt in steps of prefillStepSize, each later one
// runs one decoding step. The stop token is checked before every step, so a stopped
// stream does no further work: next() then returns none, as it does after the
// statistics event. The model and the cache must outlive the stream, and neither may
// run anything else meanwhile.
//
// The stream works in the cache it is given: the positions the cache already holds for
// the prompt's leading tokens are kept (KVCache::reusablePrefix) and only the rest of
// the prompt runs through the model; afterwards the cache holds the prompt and the
// reply, for the next stream to reuse.
class GenerationStream {
public:
    // stopTokens end the reply without being emitted (usually the model's
    // info().eosTokenIds plus the tokenizer's end-of-turn ids). The cache comes from
    // model.makeCache(parameters.maxKVSize). Throws GenerationError.
    GenerationStream(LanguageModel& model, KVCache& cache, std::vector<std::int32_t> prompt,
        const GenerationParameters& parameters, std::vector<std::int32_t> stopTokens);

    std::optional<GenerationEvent> next(std::stop_token stop = {});

    // Throws the GenerationError the constructor would throw for these arguments.
    static void check(const LanguageModel& model, const std::vector<std::int32_t>& prompt,
        const GenerationParameters& parameters);

private:
    enum class Phase { Prompt, Decode, Done };
    using Clock = std::chrono::steady_clock;

    GenerationStatistics finish(GenerationStatistics::Finish finish);

    LanguageModel& model_;
    GenerationParameters parameters_;
    std::vector<std::int32_t> stopTokens_;
    std::vector<std::int32_t> context_;  // prompt, then generated tokens
    int promptTokens_;
    KVCache& cache_;
    Sampler sampler_;
    Phase phase_ = Phase::Prompt;
    std::int64_t promptDone_ = 0;
    bool pendingToken_ = false;  // the last generated token still has to run through the model
    Tensor logits_;              // [1, vocabulary] for the next token
    GenerationStatistics statistics_;
    Clock::time_point start_;
    Clock::time_point promptEnd_;
};

}
