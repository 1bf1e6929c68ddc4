#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A word token of the converter. Tokens are shared between the passes and changed in place, so
// they are held by shared pointer; cloned() makes an independent copy.
class MToken {
public:
    // The token's extras.
    class Underscore {
    public:
        Underscore(bool isHead, std::optional<std::string> alias, std::optional<double> stress,
                   std::optional<std::string> currency, std::string numFlags, bool prespace,
                   std::optional<std::int64_t> rating);

        std::shared_ptr<Underscore> cloned() const;

        bool isHead;                          // begins a word; false for a piece that continues the one before
        std::optional<std::string> alias;     // looked up instead of the text
        std::optional<double> stress;         // asked for by markup
        std::optional<std::string> currency;  // the symbol before the number in this token
        std::string numFlags;                 // number-reading flags asked for by markup
        bool prespace;                        // a space goes before this token's phonemes when merged
        std::optional<std::int64_t> rating;   // how sure the phonemes are; larger is surer
    };

    MToken(std::string text, std::string tag, std::string whitespace, std::optional<std::string> phonemes = std::nullopt,
           std::optional<double> startTS = std::nullopt, std::optional<double> endTS = std::nullopt,
           std::shared_ptr<Underscore> underscore = nullptr);

    std::shared_ptr<MToken> cloned() const;

    std::shared_ptr<Underscore>& underscore() { return _; }
    const std::shared_ptr<Underscore>& underscore() const { return _; }
    std::optional<std::int64_t> rating() const;
    void setRating(std::optional<std::int64_t> rating);  // dropped when the token has no extras

    std::string description() const;

    std::string text;
    std::string tag;
    std::string whitespace;  // the exact text up to the next token
    std::optional<std::string> phonemes;  // absent: not resolved; empty: resolved to no sound
    std::optional<double> startTS;
    std::optional<double> endTS;
    std::shared_ptr<Underscore> _;
};

using MTokenPtr = std::shared_ptr<MToken>;
