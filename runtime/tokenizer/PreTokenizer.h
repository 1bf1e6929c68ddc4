#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// Normalisation and pre-tokenisation in one pass over a stretch of text that holds no
// added token: optional Unicode NFC, then a "Split" with the tokenizer's pattern in the
// "Isolated" behaviour (every match is a piece, and so is every stretch between matches).
//
// With `isolateDigits`, every numeric character (\p{N}) is first made a piece of its own
// and the pattern then splits each stretch between them on its own, as a "Digits" step
// with individual digits before the split does.
//
// The pattern is compiled by ICU with `\s`/`\S` read as the Unicode White_Space property,
// which is how the Oniguruma engine of the reference tokenizers reads them (ICU alone
// would leave out U+000B and U+0085).
class PreTokenizer {
public:
    // Throws UnsupportedTokenizerError when the pattern does not compile, TokenizerError when
    // it backtracks without bound on a short probe text.
    PreTokenizer(std::string_view pattern, bool normalizeNfc, bool isolateDigits = false);
    ~PreTokenizer();
    PreTokenizer(PreTokenizer&&) noexcept;
    PreTokenizer& operator=(PreTokenizer&&) noexcept;

    // Fills `normalized` with the normalised text and `pieces` with views into it, in order.
    // Ill-formed UTF-8 in `text` reads as U+FFFD. Throws TokenizerError when the pattern
    // runs past ICU's match-time limit (a pattern that backtracks without bound). Thread-safe.
    void split(std::string_view text, std::string& normalized, std::vector<std::string_view>& pieces) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
    bool normalizeNfc_;
    bool isolateDigits_;
};
