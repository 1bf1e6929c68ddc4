#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Letter-to-sound rules for words no dictionary holds: one decision tree per letter that asks
// about the letters up to three before and after it and ends in the letter's phonemes (none, one
// or two sounds, "ˈ" before a stressed vowel). Read from a JSON object mapping each letter to its
// nodes in order: "?<letter><offset> <yes> <no>" asks whether the letter at that offset is the
// given one ("#" the word's edge, "0" beyond it), "=<phonemes>" is a leaf.
class LetterRules {
public:
    // Throws Lexicon::LexiconError (malformedResource with the name, or invalidPhoneme) or JsonError.
    LetterRules(std::string_view text, const std::string& name);

    // The phonemes of a word of lower-case ASCII letters; absent for any other text.
    std::optional<std::string> phonemes(std::string_view word) const;

private:
    struct Node {
        std::int8_t offset = 0;  // from the letter read, for a question
        char letter = 0;
        std::uint32_t yes = 0, no = 0;
        bool leaf = false;
        std::u32string phonemes;
    };
    std::array<std::vector<Node>, 26> trees_;
};
