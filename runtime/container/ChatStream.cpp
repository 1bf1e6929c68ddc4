/*
 * Turns a stream of generated tokens into text chunks followed by the statistics. Each call pulls
 * tokens until the detokenizer releases some text, so one chunk may cover several tokens.
 */
#include "ChatStream.h"

namespace velmio::runtime {

ChatStream::ChatStream(GenerationStream tokens, const ModelTokenizer& tokenizer, std::shared_ptr<void> lease)
    : tokens_(std::move(tokens))
    , text_([&tokenizer](std::span<const int> ids) { return tokenizer.decode(ids, false); })
    , lease_(std::move(lease))
{
}

std::optional<ChatEvent> ChatStream::next(std::stop_token stop)
{
    // Statistics held back by the previous call go out before the token stream is asked again,
    // even if stop has been requested meanwhile.
    if (pendingStatistics_) {
        ChatEvent statistics = *pendingStatistics_;
        pendingStatistics_.reset();
        return statistics;
    }
    while (auto event = tokens_.next(stop)) {
        if (const auto* token = std::get_if<TokenEvent>(&*event)) {
            std::string chunk = text_.push(token->token);
            if (!chunk.empty())
                return TextChunk{std::move(chunk)};
            continue;
        }
        const auto& statistics = std::get<GenerationStatistics>(*event);
        // The detokenizer may still hold text after the last token; it must precede the
        // statistics, which then wait for the next call.
        std::string rest = text_.finish();
        if (rest.empty())
            return statistics;
        pendingStatistics_ = statistics;
        return TextChunk{std::move(rest)};
    }
    return std::nullopt;
}

}
