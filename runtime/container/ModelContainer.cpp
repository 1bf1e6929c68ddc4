/*
 * Joins a language model and its tokenizer with a small set of KV caches that are reused between
 * prompts. A chat becomes token ids, a cache is picked for them by how much of the prompt it
 * holds, and generation runs on that cache. Prompts can also be prefilled ahead, one step per
 * call, in a cache that the running reply does not occupy. The record of that reply is shared
 * under a mutex and cleared when the reply's stream lets go of its lease.
 */
#include "ModelContainer.h"

#include "Assert.h"
#include "ModelRegistry.h"

#include <algorithm>

namespace velmio::runtime {

std::unique_ptr<ModelContainer> ModelContainer::load(const std::filesystem::path& folder,
    const ModelTokenizerLoader& tokenizerLoader, const LoadOptions& options)
{
    // The tokenizer first: it is quick to read, and a folder it refuses fails before any weight is.
    auto tokenizer = tokenizerLoader.load(folder);
    auto model = loadModel(folder, options);
    return std::make_unique<ModelContainer>(std::move(model), std::move(tokenizer));
}

ModelContainer::ModelContainer(std::unique_ptr<LanguageModel> model, std::unique_ptr<ModelTokenizer> tokenizer)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer))
{
}

// Without a chat template, the string contents are joined by blank lines and encoded as plain
// text; messages whose content is absent or not a string are skipped. Other template errors pass
// through to the caller.
std::vector<std::int32_t> ModelContainer::prepare(const ChatInput& input) const
{
    std::vector<int> ids;
    try {
        ids = tokenizer_->applyChatTemplate(input.messages, input.tools, input.additionalContext);
    } catch (const ChatTemplateMissing&) {
        std::string joined;
        // Tracks whether a message has contributed yet, so that a skipped first message leaves no
        // leading blank line.
        bool first = true;
        for (const auto& message : input.messages) {
            const jinja::Value* content = message.find("content");
            if (!content || !content->isString())
                continue;
            if (!first)
                joined += "\n\n";
            joined += content->asString();
            first = false;
        }
        ids = tokenizer_->encode(joined, true);
    }
    return {ids.begin(), ids.end()};
}

ChatStream ModelContainer::generate(std::vector<std::int32_t> prompt, const GenerationParameters& parameters)
{
    std::vector<std::int32_t> stopTokens = model_->info().eosTokenIds;
    if (const auto eos = tokenizer_->eosToken()) {
        // The tokenizer's end token is added only if it has an id and the model does not list it
        // already.
        if (const auto id = tokenizer_->tokenToId(*eos); id && std::find(stopTokens.begin(), stopTokens.end(), *id) == stopTokens.end())
            stopTokens.push_back(*id);
    }
    GenerationStream::check(*model_, prompt, parameters);
    makeCaches(parameters.maxKVSize);
    const std::vector<bool> all(caches_.size(), true);
    const std::size_t index = cacheIndex(prompt, all, all);
    // Reads the prepared flag before the next line clears it for the new reply.
    lastReplyCache_ = {.index = static_cast<int>(index), .prepared = preparedAhead_[index]};
    preparedAhead_[index] = false;
    std::shared_ptr<void> lease;
    {
        const std::scoped_lock lock(replyMutex_);
        const std::uint64_t number = ++replies_;
        reply_ = RunningReply{.number = number, .cache = index, .prompt = prompt};
        // A shared_ptr built with a deleter runs it even for a null pointer, so this lease is
        // purely an end-of-stream hook. The number check keeps an older stream that ends late from
        // clearing the record of a newer reply.
        lease = std::shared_ptr<void>(nullptr, [this, number](void*) {
            const std::scoped_lock ended(replyMutex_);
            if (reply_ && reply_->number == number)
                reply_.reset();
        });
    }
    return ChatStream(GenerationStream(*model_, caches_[index], std::move(prompt), parameters, std::move(stopTokens)),
        *tokenizer_, std::move(lease));
}

// Advances the prefill of tokens by at most one step and returns how many of them the chosen cache
// then holds; the work is complete when that equals tokens.size(). Returns none when waiting for
// the running reply is the better choice or when no cache may be overwritten.
std::optional<std::int64_t> ModelContainer::prefillStep(const std::vector<std::int32_t>& tokens,
    const GenerationParameters& parameters, ThreadPool& pool, std::stop_token stop,
    std::span<const std::vector<std::int32_t>> keep)
{
    GenerationStream::check(*model_, tokens, parameters);
    makeCaches(parameters.maxKVSize);
    std::optional<RunningReply> reply;
    {
        const std::scoped_lock lock(replyMutex_);
        // Copied so that the lock is not held during the prefill.
        reply = reply_;
    }
    std::vector<bool> readable(caches_.size(), true);
    if (reply)
        readable[reply->cache] = false;
    std::int64_t mostHeld = 0;
    for (std::size_t i = 0; i < caches_.size(); ++i) {
        if (readable[i])
            mostHeld = std::max(mostHeld, caches_[i].reusablePrefix(tokens));
    }
    // Waiting for the reply's cache pays when it saves more of the work than it leaves.
    if (reply) {
        const std::int64_t shared
            = std::mismatch(tokens.begin(), tokens.end(), reply->prompt.begin(), reply->prompt.end()).first
            - tokens.begin();
        // With 1000 tokens, 800 shared with the reply's prompt and 100 held elsewhere, waiting
        // saves 700 and leaves 200, so it waits. With 700 held elsewhere it would save only 100,
        // so the prefill goes ahead.
        if (shared - mostHeld > std::ssize(tokens) - shared)
            return std::nullopt;
    }
    std::vector<bool> usable = readable;
    for (std::size_t i = 0; i < caches_.size(); ++i) {
        for (const std::vector<std::int32_t>& kept : keep) {
            // A cache that serves a kept sequence better than this one must not be overwritten. It
            // stays readable, so it can still lend its prefix.
            if (usable[i] && caches_[i].reusablePrefix(kept) > caches_[i].reusablePrefix(tokens))
                usable[i] = false;
        }
    }
    if (std::find(usable.begin(), usable.end(), true) == usable.end())
        return std::nullopt;
    const std::size_t index = cacheIndex(tokens, usable, readable);
    KVCache& chosen = caches_[index];
    auto count = static_cast<std::int64_t>(tokens.size());
    if (chosen.commonPrefix(tokens) == count)
        return count;
    // What a reply would keep: all that is held, unless a window's ring lost it.
    std::int64_t held = chosen.reusablePrefix(tokens);
    chosen.truncate(held);
    preparedAhead_[index] = true;
    // With 1000 tokens, 300 held and a step size of 512, this call runs 512 tokens and the next
    // one the remaining 188.
    std::int64_t step = std::min<std::int64_t>(parameters.prefillStepSize, count - held);
    model_->prefill(std::span(tokens).subspan(static_cast<std::size_t>(held), static_cast<std::size_t>(step)), chosen,
        pool, std::move(stop));
    // Asks the cache itself, since a stop request may matter to how far the prefill got.
    return chosen.commonPrefix(tokens);
}

KVCache& ModelContainer::cache(std::span<const std::int32_t> prompt, std::int64_t maxKVSize)
{
    makeCaches(maxKVSize);
    const std::vector<bool> all(caches_.size(), true);
    return caches_[cacheIndex(prompt, all, all)];
}

void ModelContainer::makeCaches(std::int64_t maxKVSize)
{
    // The caches are all made with one capacity, so the first speaks for the rest. A different
    // size discards every cache along with what it holds.
    if (!caches_.empty() && caches_.front().options().capacity == maxKVSize)
        return;
    caches_.clear();
    for (int i = 0; i < cacheCount; ++i)
        caches_.push_back(model_->makeCache(maxKVSize));
    lastChosen_.assign(cacheCount, 0);
    preparedAhead_.assign(cacheCount, false);
}

// Picks the usable cache that loses least by taking this prompt, marks it as the latest choice and
// fills it from a better-matching readable cache if there is one. The caller must pass at least
// one usable cache.
std::size_t ModelContainer::cacheIndex(
    std::span<const std::int32_t> prompt, const std::vector<bool>& usable, const std::vector<bool>& readable)
{
    // A cache that has rotated holds nothing reusable and loses nothing.
    auto loss = [&prompt](const KVCache& cache) {
        // Positions thrown away minus positions reused: (offset - prefix) - prefix. A cache at
        // 1000 sharing 900 scores -800 and beats an empty one at 0; sharing only 400 it scores
        // 200, so the empty cache is chosen and borrows the 400.
        return cache.hasRotated() ? 0 : cache.offset() - 2 * cache.reusablePrefix(prompt);
    };
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < caches_.size(); ++i) {
        if (!usable[i])
            continue;
        // The first usable cache gets -1 and is accepted before lastChosen_ is read through an
        // empty chosen. Later ties go to the cache chosen longest ago.
        const std::int64_t difference = chosen ? loss(caches_[i]) - loss(caches_[*chosen]) : -1;
        if (difference < 0 || (difference == 0 && lastChosen_[i] < lastChosen_[*chosen]))
            chosen = i;
    }
    VELMIO_ASSERT(chosen);
    lastChosen_[*chosen] = ++choices_;
    // Another cache holding more of the prompt lends the chosen one its prefix (a copy), so
    // that a prompt with a new history window keeps the system prompt and the cache it
    // shares that with keeps the conversation.
    std::optional<std::size_t> lender;
    std::int64_t lent = caches_[*chosen].reusablePrefix(prompt);
    for (std::size_t i = 0; i < caches_.size(); ++i) {
        // The strict comparison keeps the chosen cache from lending to itself.
        if (readable[i] && caches_[i].reusablePrefix(prompt) > lent) {
            lender = i;
            lent = caches_[i].reusablePrefix(prompt);
        }
    }
    if (lender)
        caches_[*chosen].takePrefix(caches_[*lender], lent);
    return *chosen;
}

std::vector<std::int64_t> ModelContainer::heldPositions() const
{
    std::vector<std::int64_t> held;
    for (const KVCache& cache : caches_)
        held.push_back(cache.offset());
    return held;
}

std::vector<std::int64_t> ModelContainer::heldOf(std::span<const std::int32_t> tokens) const
{
    std::vector<std::int64_t> held;
    // Counts matching tokens with commonPrefix, which can exceed what a reply could reuse once a
    // window's ring has dropped positions.
    for (const KVCache& cache : caches_)
        held.push_back(cache.commonPrefix(tokens));
    return held;
}

}
