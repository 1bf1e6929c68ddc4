/*
 * Copies, rates and prints tokens. The rating lives in the optional extras block, so reading and
 * writing it both go through that pointer and must allow for its absence. Copying a token also
 * copies its extras, which keeps two tokens from changing each other's rating. The printed form
 * quotes the three text fields and marks absent values as nil.
 */
#include "MToken.h"

#include <cstdio>

MToken::Underscore::Underscore(bool head, std::optional<std::string> aliasText, std::optional<double> stressValue,
                               std::optional<std::string> currencyName, std::string flags, bool spaceBefore,
                               std::optional<std::int64_t> ratingValue)
    : isHead(head), alias(std::move(aliasText)), stress(stressValue), currency(std::move(currencyName)),
      numFlags(std::move(flags)), prespace(spaceBefore), rating(ratingValue)
{
}

std::shared_ptr<MToken::Underscore> MToken::Underscore::cloned() const
{
    return std::make_shared<Underscore>(*this);
}

MToken::MToken(std::string tokenText, std::string tokenTag, std::string trailing, std::optional<std::string> tokenPhonemes,
               std::optional<double> start, std::optional<double> end, std::shared_ptr<Underscore> underscore)
    : text(std::move(tokenText)), tag(std::move(tokenTag)), whitespace(std::move(trailing)),
      phonemes(std::move(tokenPhonemes)), startTS(start), endTS(end), _(std::move(underscore))
{
}

std::shared_ptr<MToken> MToken::cloned() const
{
    // Passing the pointer itself would leave both tokens on one extras block, and setRating on the
    // copy would then change the original.
    return std::make_shared<MToken>(text, tag, whitespace, phonemes, startTS, endTS, _ ? _->cloned() : nullptr);
}

std::optional<std::int64_t> MToken::rating() const
{
    return _ ? _->rating : std::nullopt;
}

void MToken::setRating(std::optional<std::int64_t> rating)
{
    if (_)
        _->rating = rating;
}

namespace {

// A quoted string literal with the escapes that keep it on one line.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up compare as large values and pass through
    // unchanged; as negative chars they would fall under the 0x20 test.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20) {
                char escaped[12];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

std::string MToken::description() const
{
    std::string out = "MToken(text: " + quoted(text) + ", tag: " + quoted(tag) + ", whitespace: " + quoted(whitespace);
    out += ", phonemes: " + (phonemes ? "Optional(" + quoted(*phonemes) + ")" : std::string("nil"));
    std::optional<std::int64_t> r = rating();
    out += ", rating: " + (r ? "Optional(" + std::to_string(*r) + ")" : std::string("nil"));
    return out + ")";
}
