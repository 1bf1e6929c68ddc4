#pragma once

#include "GenerationStream.h"
#include "ModelTokenizer.h"
#include "StreamingDetokenizer.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace velmio::runtime {

// A piece of reply text: whole characters, each piece of the reply once.
struct TextChunk {
    std::string text;
};

using ChatEvent = std::variant<TextChunk, GenerationStatistics>;

// A reply as text: the generation stream's tokens turned into text chunks, ending with
// the statistics when the reply runs to its end. next() returns none once the stream
// has ended or `stop` was requested. The container must outlive the stream.
class ChatStream {
public:
    // `lease` is let go when the stream goes.
    ChatStream(GenerationStream tokens, const ModelTokenizer& tokenizer, std::shared_ptr<void> lease = {});

    std::optional<ChatEvent> next(std::stop_token stop = {});

private:
    GenerationStream tokens_;
    StreamingDetokenizer text_;
    std::optional<GenerationStatistics> pendingStatistics_; // held while the last text goes out
    std::shared_ptr<void> lease_;
};

}
