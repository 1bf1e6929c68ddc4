#pragma once

#include "ChatStream.h"
#include "GenerationParameters.h"
#include "LanguageModel.h"
#include "ModelTokenizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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
// The container keeps three KV caches, made once, each with the tokens it holds. A reply
// works in the one that loses least (the tokens it would discard less those it can
// reuse; among equals the one used longest ago), so a conversation's follow-up reuses its
// earlier turns, a request with another system prompt (a title) works in another cache
// instead of discarding the conversation's, and a prompt prepared ahead with a new
// history window (prefillStep) leaves the conversation's last prompt where it was. When
// another cache holds more of a prompt than the chosen one, the chosen one takes that
// prefix over by copy first. prefillStep() fills a cache ahead of a reply the same way, so
// that the reply then runs only the tokens after those.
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
    // requested. The caches that hold more of a prompt in `keep` (those prepared before
    // this one) than of `tokens` are left as they are. Returns how many of `tokens` that
    // cache then holds: all of them when there is nothing left to do; a step given up adds
    // none. Returns nothing, and does nothing, when waiting for the running reply's cache
    // saves more than it leaves: when the reply's prompt shares more of `tokens` beyond what
    // any other cache holds than there is after what it shares. Throws GenerationError for
    // tokens a reply could not start with.
    //
    // May run beside a reply's stream, from another thread: until that stream goes, it
    // neither reads nor writes the stream's cache.
    std::optional<std::int64_t> prefillStep(const std::vector<std::int32_t>& tokens,
        const GenerationParameters& parameters, ThreadPool& pool, std::stop_token stop,
        std::span<const std::vector<std::int32_t>> keep = {});

    // The cache a reply to `prompt` works in: the one that loses least (the positions it
    // would discard less those it keeps), among caches of `maxKVSize` positions, lent the
    // longest prefix another cache holds of the prompt.
    [[nodiscard]] KVCache& cache(std::span<const std::int32_t> prompt, std::int64_t maxKVSize);

    static constexpr int cacheCount = 3;

    // The cache the last reply worked in, by index, and whether prefillStep() had filled it
    // last before that reply (rather than a reply).
    struct CacheUse {
        int index = -1;
        bool prepared = false;
    };
    [[nodiscard]] CacheUse lastReplyCache() const { return lastReplyCache_; }
    // Positions each cache holds now, by index (empty before the first reply or prefill).
    [[nodiscard]] std::vector<std::int64_t> heldPositions() const;
    // Of those, how many each cache holds of the start of `tokens`, by index.
    [[nodiscard]] std::vector<std::int64_t> heldOf(std::span<const std::int32_t> tokens) const;

    [[nodiscard]] LanguageModel& model() { return *model_; }
    [[nodiscard]] const ModelTokenizer& tokenizer() const { return *tokenizer_; }

private:
    struct RunningReply {
        std::uint64_t number;
        std::size_t cache;
        std::vector<std::int32_t> prompt;
    };

    std::unique_ptr<LanguageModel> model_;
    std::unique_ptr<ModelTokenizer> tokenizer_;
    // Makes the caches at the first use, and again if their size changes.
    void makeCaches(std::int64_t maxKVSize);
    // The index of the cache a prompt works in among those `usable`, lent the longest
    // prefix that a cache `readable` holds of it.
    std::size_t cacheIndex(std::span<const std::int32_t> prompt, const std::vector<bool>& usable,
        const std::vector<bool>& readable);

    std::vector<KVCache> caches_;
    // Per cache: when it was last chosen (a running count), and whether prefillStep() filled
    // it since a reply last worked in it.
    std::vector<std::uint64_t> lastChosen_;
    std::vector<bool> preparedAhead_;
    std::uint64_t choices_ = 0;
    // The reply whose stream has not gone yet; the stream lets go of it from its own thread.
    std::mutex replyMutex_;
    std::optional<RunningReply> reply_;
    std::uint64_t replies_ = 0;
    CacheUse lastReplyCache_;
};

}
