#pragma once

#include <optional>

// What the converter knows of the word to the right when it resolves a word (it walks the text
// from its last word to its first).
struct TokenContext {
    std::optional<bool> nextStartsWithVowel;  // absent when unsettled or when punctuation follows
    bool nextIsTo = false;
};
