#pragma once

#include "Lexicon.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <vector>

// A stretch of the text that is read as a phrase of words rather than word by word: a number with
// its unit, scale or currency, a power of ten, a time, a range of times or days, a duration, a date,
// a telephone number or postal code, a version, a mixed number, ratio or size, a Roman numeral after
// a name, a dotted file or domain name, a mail address, an everyday hyphenated word, feet and
// inches, a multiple, a sign that stands for a word, a key or an abbreviation, whose full stop is
// then no pause, or a dotted word's full stop alone, silent.
// The range is in UTF-16 positions, end exclusive; the phonemes are those of the phrase.
struct SpokenSpan {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::string phonemes;
};

// The spans of the text, in order and not overlapping. A span whose words the lexicon cannot all
// read is left out, and the text there is read as before.
std::vector<SpokenSpan> findSpokenSpans(const icu::UnicodeString& text, const Lexicon& lexicon);
