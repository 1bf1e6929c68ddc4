/*
 * Generates a reply one event per call to next(). The constructor validates everything first; the
 * first call then runs the prompt through the model in steps, and each call samples one token from
 * the latest logits. A sampled token joins the context at once but enters the cache only on the
 * following call. The last event carries the statistics, after which next() returns nothing.
 */
#include "GenerationStream.h"

#include "Assert.h"

#include <algorithm>
#include <span>

namespace velmio::runtime {

void GenerationStream::check(const LanguageModel& model, const std::vector<std::int32_t>& prompt,
    const GenerationParameters& parameters)
{
    if (parameters.kvBits || parameters.kvScheme)
        throw GenerationError("KV-cache quantization is not supported");
    if (parameters.maxKVSize <= 4)
        throw GenerationError("maximum KV-cache size " + std::to_string(parameters.maxKVSize) + " is too small");
    if (parameters.prefillStepSize <= 0)
        throw GenerationError("prefill step size must be positive");
    if (parameters.maxTokens && *parameters.maxTokens < 0)
        throw GenerationError("maximum new tokens must not be negative");
    if (parameters.temperature < 0.0f || parameters.topP <= 0.0f || parameters.topP > 1.0f || parameters.topK < 0
        || parameters.minP < 0.0f || parameters.minP > 1.0f)
        throw GenerationError("sampling parameters out of range");
    if (parameters.repetitionPenalty && *parameters.repetitionPenalty <= 0.0f)
        throw GenerationError("repetition penalty must be positive");
    if (prompt.empty())
        throw GenerationError("the prompt is empty");
    // A prompt that fills the cache exactly is accepted.
    if (prompt.size() > static_cast<std::size_t>(parameters.maxKVSize))
        throw GenerationError("prompt of " + std::to_string(prompt.size()) + " tokens is longer than the "
            + std::to_string(parameters.maxKVSize) + "-position cache");
    auto vocabulary = model.info().vocabularySize;
    for (auto token : prompt) {
        if (token < 0 || token >= vocabulary)
            throw GenerationError("prompt token " + std::to_string(token) + " is outside the vocabulary of "
                + std::to_string(vocabulary));
    }
}

// The comma expression runs check() before the prompt is moved into context_, which requires
// parameters_ to be declared ahead of context_.
GenerationStream::GenerationStream(LanguageModel& model, KVCache& cache, std::vector<std::int32_t> prompt,
    const GenerationParameters& parameters, std::vector<std::int32_t> stopTokens)
    : model_(model)
    , parameters_((check(model, prompt, parameters), parameters))
    , stopTokens_(std::move(stopTokens))
    , context_(std::move(prompt))
    , promptTokens_(static_cast<int>(context_.size()))
    , cache_(cache)
    , sampler_(parameters)
{
    // The prompt length was checked against maxKVSize, so the cache must really have that many
    // positions.
    VELMIO_ASSERT(cache.options().capacity == parameters.maxKVSize);
}

std::optional<GenerationEvent> GenerationStream::next(std::stop_token stop)
{
    if (phase_ == Phase::Done)
        return std::nullopt;
    if (phase_ == Phase::Prompt) {
        if (promptDone_ == 0) {
            start_ = Clock::now();
            // Positions already cached for this prompt are kept and the rest dropped. The prefix
            // must be shorter than the prompt, since the loop below has to run once to fill
            // logits_.
            promptDone_ = cache_.reusablePrefix(context_);
            cache_.truncate(promptDone_);
            statistics_.reusedPromptTokens = static_cast<int>(promptDone_);
        }
        while (promptDone_ < promptTokens_) {
            if (stop.stop_requested()) {
                phase_ = Phase::Done;
                return std::nullopt;
            }
            // With 600 prompt tokens, 100 reused and a step of 256, the steps are 256 and 244.
            std::int64_t count = std::min<std::int64_t>(parameters_.prefillStepSize, promptTokens_ - promptDone_);
            std::span<const std::int32_t> step(context_.data() + promptDone_, static_cast<std::size_t>(count));
            logits_ = model_.forward(step, cache_, LanguageModel::Logits::LastPosition);
            promptDone_ += count;
        }
        promptEnd_ = Clock::now();
        phase_ = Phase::Decode;
    }
    if (stop.stop_requested()) {
        // Cancelling ends the stream without a statistics event.
        phase_ = Phase::Done;
        return std::nullopt;
    }
    // Tested before the pending token is run, so no forward step is spent on logits nobody
    // samples. A limit of 0 still processes the prompt.
    if (parameters_.maxTokens && statistics_.generatedTokens >= *parameters_.maxTokens)
        return finish(GenerationStatistics::Finish::MaxTokens);
    if (pendingToken_) {
        std::span<const std::int32_t> step(&context_.back(), 1);
        logits_ = model_.forward(step, cache_, LanguageModel::Logits::LastPosition);
        pendingToken_ = false;
    }
    std::span<float> row(logits_.data<float>(), static_cast<std::size_t>(logits_.dim(1)));
    std::int32_t token = sampler_.sample(row, context_);
    // A stop token is neither emitted, counted nor added to the context.
    if (std::find(stopTokens_.begin(), stopTokens_.end(), token) != stopTokens_.end())
        return finish(GenerationStatistics::Finish::StopToken);
    context_.push_back(token);
    ++statistics_.generatedTokens;
    pendingToken_ = true;
    return TokenEvent{token};
}

GenerationStatistics GenerationStream::finish(GenerationStatistics::Finish finish)
{
    phase_ = Phase::Done;
    statistics_.promptTokens = promptTokens_;
    // Reached only after the prompt phase, so both time points are set.
    statistics_.promptSeconds = std::chrono::duration<double>(promptEnd_ - start_).count();
    statistics_.generationSeconds = std::chrono::duration<double>(Clock::now() - promptEnd_).count();
    statistics_.finish = finish;
    return statistics_;
}

}
