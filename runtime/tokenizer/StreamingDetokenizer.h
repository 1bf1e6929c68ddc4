#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

// Turns generated ids into text chunks as they arrive. A chunk never ends inside a UTF-8
// sequence, and every piece of text is handed out exactly once.
//
// It needs only a decode function (ids -> text with U+FFFD for ill-formed bytes): it
// decodes the ids since the last newline and holds back output while that text ends in
// U+FFFD, because the next id may complete the character. Restarting only after a newline
// keeps decoders that treat a text's start specially correct.
class StreamingDetokenizer {
public:
    using Decode = std::function<std::string(std::span<const int>)>;

    explicit StreamingDetokenizer(Decode decode);

    // The text that `id` adds; empty while a character is incomplete.
    std::string push(int id);
    // The text still held back when the stream ends; an incomplete character comes out as U+FFFD.
    std::string finish();

private:
    Decode decode_;
    std::vector<int> segment_; // ids since the last newline
    std::size_t emitted_ = 0; // bytes of the segment's text already handed out
};
