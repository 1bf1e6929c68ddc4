#include "MToken.h"

#include <cstdio>

MToken::Underscore::Underscore(bool isHead, std::optional<std::string> alias, std::optional<double> stress,
                               std::optional<std::string> currency, std::string numFlags, bool prespace,
                               std::optional<std::int64_t> rating)
    : isHead(isHead), alias(std::move(alias)), stress(stress), currency(std::move(currency)),
      numFlags(std::move(numFlags)), prespace(prespace), rating(rating)
{
}

std::shared_ptr<MToken::Underscore> MToken::Underscore::cloned() const
{
    return std::make_shared<Underscore>(*this);
}

MToken::MToken(std::string text, std::string tag, std::string whitespace, std::optional<std::string> phonemes,
               std::optional<double> startTS, std::optional<double> endTS, std::shared_ptr<Underscore> underscore)
    : text(std::move(text)), tag(std::move(tag)), whitespace(std::move(whitespace)), phonemes(std::move(phonemes)),
      startTS(startTS), endTS(endTS), _(std::move(underscore))
{
}

std::shared_ptr<MToken> MToken::cloned() const
{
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
