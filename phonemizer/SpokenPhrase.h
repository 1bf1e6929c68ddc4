#pragma once

#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pieces a written form is read as, and the helpers that build them from its digits.
namespace Spoken {

// One piece of a phrase: a word looked up, letters spelled one by one, phonemes read elsewhere, or
// a short pause.
struct Item {
    enum class Kind { word, spelled, phonemes, pause };
    Kind kind;
    std::string text;
    std::optional<std::string> tag = std::nullopt;
    std::string_view prefix = {};  // phonemes the word's own follow ("giga" before "bits")
    std::optional<double> stress = std::nullopt;
};
using Phrase = std::vector<Item>;

// The groups of one match, as UTF-8 text and UTF-16 ranges; an absent group is empty.
struct Match {
    std::vector<std::string> groups;  // groups[0] is the whole match
    std::vector<std::int32_t> groupStarts, groupEnds;
    const icu::UnicodeString* text = nullptr;  // the text searched
    const std::string& operator[](std::size_t i) const { return groups[i]; }

    // The word (letters, digits and apostrophes) just before or after the whole match across
    // spaces, or the one other character there; empty at the text's ends.
    std::string wordBefore() const;
    std::string wordAfter() const;
};

void addWords(Phrase& phrase, std::string_view words);  // words apart by spaces or hyphens
void addPause(Phrase& phrase);

std::string digitsOnly(std::string_view text);
// The patterns take ASCII digits only, at most 15 in a row.
std::int64_t valueOf(std::string_view digits);
// Each digit in turn, zero read "oh".
void addDigits(Phrase& phrase, std::string_view digits);
// A part of a version or a clock's minutes: "0" and "05" by digits with "oh", "10" as ten.
void addNumberPart(Phrase& phrase, std::string_view digits);
// A quantity: grouped or plain digits with optional decimals, never read as a year.
void addQuantity(Phrase& phrase, std::string_view integer, std::string_view decimals);
void addYear(Phrase& phrase, std::string_view digits);
// The numbers of groups 1 on, up to the first absent one, with the word between them ("16 to 9").
Phrase numbersBetween(const Match& m, std::string_view word);

extern const std::array<std::string_view, 12> months;
void addDate(Phrase& phrase, std::int64_t month, std::int64_t day, std::string_view year);

}  // namespace Spoken
