/*
 * Decodes the whole current segment again on each push and returns only the part beyond emitted_,
 * the count of bytes already handed out.
 */
#include "StreamingDetokenizer.h"

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

StreamingDetokenizer::StreamingDetokenizer(Decode decode) : decode_(std::move(decode)) {}

std::string StreamingDetokenizer::push(int id)
{
    segment_.push_back(id);
    const std::string text = decode_(segment_);
    // The id stays in the segment, so a later push or finish still delivers its text.
    if (endsWith(text, replacementCharacter) || text.size() <= emitted_)
        return {};
    std::string chunk = text.substr(emitted_);
    emitted_ = text.size();
    // Clearing both together keeps emitted_ matched to the segment and bounds the repeated
    // decoding to one line.
    if (text.back() == '\n') {
        segment_.clear();
        emitted_ = 0;
    }
    return chunk;
}

// Leaves the object empty, ready for another stream.
std::string StreamingDetokenizer::finish()
{
    const std::string text = segment_.empty() ? std::string() : decode_(segment_);
    segment_.clear();
    std::string rest = text.size() > emitted_ ? text.substr(emitted_) : std::string();
    emitted_ = 0;
    return rest;
}
