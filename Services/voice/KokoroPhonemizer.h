#pragma once

#include <optional>
#include <string>
#include <vector>

// What the Kokoro engine asks of the English phonemizer, all text in UTF-8: the word tokens
// of a phrase (the converter run with markup off, American English, unknown marker "❓")
// and the letter-by-letter reading of a word.
class KokoroPhonemizer {
public:
    struct Token {
        std::string text;
        std::optional<std::string> phonemes; // none when nothing resolved the word
        std::string whitespace;              // what follows the token up to the next one
    };

    static constexpr const char* unknownMarker = "\u2753";

    virtual ~KokoroPhonemizer() = default;

    virtual std::vector<Token> tokens(const std::string& text) = 0;
    // The reading of the word's letters one by one; none when no letter has a reading.
    virtual std::optional<std::string> spell(const std::string& word) = 0;
};
