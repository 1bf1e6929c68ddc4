#pragma once

#include "Lexicon.h"
#include "SpokenPhrase.h"

#include <optional>

// The written forms' readings, one per form: each takes the form's match and gives its phrase, or
// nothing when the match is not that form after all. The groups each takes are listed beside it.
namespace Spoken {

// Quantities.
// The unit after a number, as a pattern of groups 4 to 6 of a unit's match.
std::string unitPattern();
// Groups: 1 sign, 2 integer, 3 decimals, then the unit: 4 the space before it, 5 the unit ("kPa",
// "mmol/L", "sq ft", "m²"), 6 its full stop before a word in small letters ("12 in. wide").
std::optional<Phrase> unitPhrase(const Match& m, const Lexicon& lexicon);
// Groups: 1 integer, 2 decimals, then the power of ten with its sign in the first group after them
// that holds it: "6.022e23", "6.022×10^23", "1.6×10⁻¹⁹".
std::optional<Phrase> scientificPhrase(const Match& m);
// Groups: 1 integer, 2 decimals of the base, then the exponent as above: "2^10", "10⁶".
std::optional<Phrase> powerPhrase(const Match& m);

// Money.
// Groups: 1 the currency's sign or code, 2 integer, 3 decimals, 4 a scale letter or 5 word.
std::optional<Phrase> moneyBeforePhrase(const Match& m);
// Groups: 1 integer, 2 decimals, 3 a scale letter or 4 word, 5 the currency's sign or 6 code.
std::optional<Phrase> moneyAfterPhrase(const Match& m);
// Groups: 1 the sign, 2 the amount, 3 the period after a slash: "£9.99/month" as nine pounds and
// ninety-nine pence per month.
std::optional<Phrase> moneyPerPhrase(const Match& m, const Lexicon& lexicon);
// Groups: 1 the sign, 2 and 4 the whole amounts, 3 and 5 their scale letters: "$10–$20", "€5-8k".
std::optional<Phrase> moneyRangePhrase(const Match& m);
// Groups: 1 integer, 2 decimals, 3 the scale letter: "1.2M", "10k".
std::optional<Phrase> scaledNumberPhrase(const Match& m);

// Clock times.
// Groups: 1 hour, 2 minutes, 3 the letter of "am" or "pm", 4 a time zone.
std::optional<Phrase> timePhrase(const Match& m);
// Groups: 1 to 3 and 4 to 6 the two times as above, minutes or letters absent on one side or both;
// no range of bare hours, which number reading reads.
std::optional<Phrase> timeRangePhrase(const Match& m);
// Groups: 1 hours, 2 minutes, 3 seconds: "1:02:45", "1h 30m".
std::optional<Phrase> durationPhrase(const Match& m);
// Groups: 1 to 3 the numbers ("16:9", "3:1"), the third absent for two.
std::optional<Phrase> colonRatioPhrase(const Match& m);

// Dates.
// Groups: 1 month, 2 day, 3 year.
std::optional<Phrase> usDatePhrase(const Match& m);
// Groups: 1 year, 2 month, 3 day.
std::optional<Phrase> isoDatePhrase(const Match& m);
// A month's name or abbreviation, as a pattern without groups.
std::string monthPattern();
// Groups: 1 the month and 2 the day ("Jan. 5"), or 1 the day and 2 the month ("5 January").
std::optional<Phrase> monthDayPhrase(const Match& m);

// Codes.
std::optional<Phrase> telephonePhrase(const Match& m);
std::optional<Phrase> shortTelephonePhrase(const Match& m);
// Groups: 1 the extension's digits, read one by one.
std::optional<Phrase> extensionPhrase(const Match& m);
// A US postal code after a state or the word "ZIP". Groups: 1 a state's abbreviation before it,
// spelled, 2 the five digits, 3 the four after a hyphen: "CA 94103-1234", digit by digit.
std::optional<Phrase> postalCodePhrase(const Match& m);
std::optional<Phrase> versionPhrase(const Match& m);

// Fractions.
std::optional<Phrase> mixedNumberPhrase(const Match& m);
std::optional<Phrase> ratioPhrase(const Match& m);
// Groups: 1 to 3 the sizes, the third absent for two: "1920×1080", "2x4".
std::optional<Phrase> dimensionsPhrase(const Match& m);

// Names.
// Groups: 1 the name before, 2 the numeral: "Henry VIII" as Henry the eighth, "World War I" as
// World War one, "Final Fantasy VII" as Final Fantasy seven.
std::optional<Phrase> romanNumeralPhrase(const Match& m);
std::optional<Phrase> dottedNamePhrase(const Match& m, const Lexicon& lexicon);
// "help-desk@acme-corp.com" as help dash desk at acme dash corp dot com.
std::optional<Phrase> mailAddressPhrase(const Match& m, const Lexicon& lexicon);
std::optional<Phrase> hyphenatedPhrase(const Match& m, const Lexicon& lexicon);

// Keys, and abbreviations with their full stop (group 1 the abbreviation without it).
std::optional<Phrase> abbreviationPhrase(const Match& m);
std::string abbreviationPattern();
// Whether the abbreviation's full stop also ends a sentence: a capital follows one that may end it.
bool abbreviationEndsSentence(const Match& m);
bool capitalFollows(const Match& m);
// A short dotted word no abbreviation's reading took and no dictionary holds as a word, before a
// word in small letters ("U.S. now"): group 1 its full stop, read as no pause (an empty phrase).
std::string dottedWordPattern();
std::optional<Phrase> dottedWordPhrase(const Match& m, const Lexicon& lexicon);
// Whether the match follows an address's unit, whose number is no quantity ("Apt. 4B", "Suite 12").
bool afterAddressUnit(const Match& m);
// The days of the week and their abbreviations, as a pattern without groups.
std::string dayPattern();
// Groups: 1 and 2 the days, either abbreviated with or without a full stop: "Mon.–Fri.".
std::optional<Phrase> dayRangePhrase(const Match& m);

// Marks.
// Groups: 1 feet, 2 inches and 3 their decimals, 4 the inch mark: "6'2\"" as six foot two.
std::optional<Phrase> feetAndInchesPhrase(const Match& m);
// Groups: 1 integer, 2 decimals, 3 the mark of feet or inches: "12\"" as twelve inches.
std::optional<Phrase> lengthMarkPhrase(const Match& m);
// Groups: 1 integer, 2 decimals before an x: "10x cheaper" as ten times.
std::optional<Phrase> multiplePhrase(const Match& m);
// The section, paragraph and number signs as their words: "§", "§§", "¶", "№".
std::optional<Phrase> wordMarkPhrase(const Match& m);

}  // namespace Spoken
