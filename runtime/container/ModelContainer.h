#pragma once

#include "ChatStream.h"
#include "GenerationParameters.h"
#include "LanguageModel.h"
#include "ModelTokenizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace velmio::runtime {

// What a chat turn gives the model: the messages (dicts with "role" and "content"),
// optional tool definitions and extra template variables such as "enable_thinking".
struct ChatInput {
    std::vector<jinja::Value> messages;
    std::optional<std::vector<jinja::Value>> tools;
    std::optional<jinja::Object> additionalContext;
};

// A loaded model with its tokenizer: prepares chat input and streams replies as text.
// One reply at a time; the container must outlive its streams.
//
// The container keeps two KV caches, made once, each with the tokens it holds. A reply
// works in the one that loses least (the tokens it would discard less those it can
// reuse), so a conversation's follow-up reuses its earlier turns, and a request with
// another system prompt (a title) works in the other cache instead of discarding the
// conversation's. prefillStep() fills a cache ahead of a reply the same way, so that the
// reply then runs only the tokens after those.
class ModelContainer {
public:
    // Loads the model from the folder (architecture by config.json "model_type") and its
    // tokenizer through `tokenizerLoader`. Errors of either pass through unchanged.
    static std::unique_ptr<ModelContainer> load(const std::filesystem::path& folder,
        const ModelTokenizerLoader& tokenizerLoader, const LoadOptions& options = {});

    ModelContainer(std::unique_ptr<LanguageModel> model, std::unique_ptr<ModelTokenizer> tokenizer);

    // The prompt's token ids: the chat template rendered and tokenised, or, for a model
    // without a template, the messages' "content" texts joined by "\n\n" and encoded.
    [[nodiscard]] std::vector<std::int32_t> prepare(const ChatInput& input) const;

    // Starts a reply to `prompt`; it stops at the model's end-of-sequence ids and the
    // tokenizer's end-of-text token. Throws GenerationError when it cannot start.
    [[nodiscard]] ChatStream generate(std::vector<std::int32_t> prompt, const GenerationParameters& parameters);

    // One step ahead of a reply whose prompt begins with `tokens`: the next
    // prefillStepSize of them into the cache that reply would work in (keeping what it
    // holds of them already), run on `pool` and given up between layers once `stop` is
    // requested. Returns how many of `tokens` that cache then holds: all of them when
    // there is nothing left to do; a step given up adds none. Throws GenerationError for
    // tokens a reply could not start with. Not while a reply's stream is running.
    std::int64_t prefillStep(const std::vector<std::int32_t>& tokens, const GenerationParameters& parameters,
        ThreadPool& pool, std::stop_token stop);

    // The cache a reply to `prompt` works in: the one that loses least (the positions it
    // would discard less those it keeps), among caches of `maxKVSize` positions.
    [[nodiscard]] KVCache& cache(std::span<const std::int32_t> prompt, std::int64_t maxKVSize);

    static constexpr int cacheCount = 2;

    [[nodiscard]] LanguageModel& model() { return *model_; }
    [[nodiscard]] const ModelTokenizer& tokenizer() const { return *tokenizer_; }

private:
    std::unique_ptr<LanguageModel> model_;
    std::unique_ptr<ModelTokenizer> tokenizer_;
    std::vector<KVCache> caches_;  // made at the first reply, remade if its size changes
};

}
