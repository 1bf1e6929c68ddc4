#pragma once

#include "Lexicon.h"
#include "SpokenPhrase.h"

#include <optional>

// The written forms' readings, one per form: each takes the form's match and gives its phrase, or
// nothing when the match is not that form after all. The groups each takes are listed beside it.
namespace Spoken {

// Quantities.
std::optional<Phrase> unitPhrase(const Match& m);

// Clock times and dates.
std::optional<Phrase> timePhrase(const Match& m);
std::optional<Phrase> usDatePhrase(const Match& m);
std::optional<Phrase> isoDatePhrase(const Match& m);
// A month's name or abbreviation, as a pattern without groups.
std::string monthPattern();
// Groups: 1 the month and 2 the day ("Jan. 5"), or 1 the day and 2 the month ("5 January").
std::optional<Phrase> monthDayPhrase(const Match& m);

// Codes.
std::optional<Phrase> telephonePhrase(const Match& m);
std::optional<Phrase> shortTelephonePhrase(const Match& m);
std::optional<Phrase> versionPhrase(const Match& m);

// Fractions.
std::optional<Phrase> mixedNumberPhrase(const Match& m);
std::optional<Phrase> ratioPhrase(const Match& m);

// Names.
std::optional<Phrase> romanNumeralPhrase(const Match& m);
std::optional<Phrase> dottedNamePhrase(const Match& m, const Lexicon& lexicon);
std::optional<Phrase> hyphenatedPhrase(const Match& m, const Lexicon& lexicon);

// Keys, and abbreviations with their full stop (group 1 the abbreviation without it).
std::optional<Phrase> abbreviationPhrase(const Match& m);
std::string abbreviationPattern();
// Whether the abbreviation's full stop also ends a sentence: a capital follows one that may end it.
bool abbreviationEndsSentence(const Match& m);
bool capitalFollows(const Match& m);

}  // namespace Spoken
