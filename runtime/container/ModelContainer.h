#pragma once

#include "ChatStream.h"
#include "GenerationParameters.h"
#include "LanguageModel.h"
#include "ModelTokenizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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
// conversation's.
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

    static constexpr int cacheCount = 2;

    [[nodiscard]] LanguageModel& model() { return *model_; }
    [[nodiscard]] const ModelTokenizer& tokenizer() const { return *tokenizer_; }

private:
    std::unique_ptr<LanguageModel> model_;
    std::unique_ptr<ModelTokenizer> tokenizer_;
    std::vector<KVCache> caches_;  // made at the first reply, remade if its size changes
};

}
