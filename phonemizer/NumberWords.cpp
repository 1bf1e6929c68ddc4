/*
 * Holds the words for whole numbers, ordinals, large scales and vulgar fractions, and gathers them
 * with currency and linking words into one vocabulary. The arrays are constant and view string
 * literals, so a view taken from them stays valid for the whole run. allWords copies those views,
 * cuts each fraction's reading into its two words, then sorts the list and removes repeats.
 */
#include "NumberWords.h"

#include <algorithm>

namespace NumberWords {

// The index is the value itself, 0 to 19, and ordinalUnits runs in step with it.
const std::array<std::string_view, 20> units = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first entry stands for 20, so the tens digit d is at index d - 2: 40 is at index 2, "forty".
// ordinalTens has the same order.
const std::array<std::string_view, 8> tens = {
    "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
const std::array<std::string_view, 20> ordinalUnits = {
    "zeroth", "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
    "eleventh", "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth",
    "nineteenth"};
const std::array<std::string_view, 8> ordinalTens = {
    "twentieth", "thirtieth", "fortieth", "fiftieth", "sixtieth", "seventieth", "eightieth", "ninetieth"};
const std::array<std::pair<std::uint64_t, std::string_view>, 6> scales = {{
    {1'000'000'000'000'000'000ULL, "quintillion"},
    {1'000'000'000'000'000ULL, "quadrillion"},
    {1'000'000'000'000ULL, "trillion"},
    {1'000'000'000ULL, "billion"},
    {1'000'000ULL, "million"},
    {1'000ULL, "thousand"},
}};

const std::array<Fraction, 18> fractions = {{
    {U'½', "one half"},      {U'⅓', "one third"},       {U'⅔', "two thirds"},    {U'¼', "one quarter"},
    {U'¾', "three quarters"}, {U'⅕', "one fifth"},      {U'⅖', "two fifths"},    {U'⅗', "three fifths"},
    {U'⅘', "four fifths"},   {U'⅙', "one sixth"},       {U'⅚', "five sixths"},   {U'⅐', "one seventh"},
    {U'⅛', "one eighth"},    {U'⅜', "three eighths"},   {U'⅝', "five eighths"},  {U'⅞', "seven eighths"},
    {U'⅑', "one ninth"},     {U'⅒', "one tenth"},
}};

std::vector<std::string_view> allWords()
{
    std::vector<std::string_view> words(units.begin(), units.end());
    words.insert(words.end(), tens.begin(), tens.end());
    words.insert(words.end(), ordinalUnits.begin(), ordinalUnits.end());
    words.insert(words.end(), ordinalTens.begin(), ordinalTens.end());
    for (const auto& [value, word] : scales)
        words.push_back(word);
    // Currency plurals are formed from these stems by the plural rule.
    static const std::array<std::string_view, 23> others = {
        "hundred", "hundredth", "thousandth", "millionth", "billionth", "trillionth", "quadrillionth",
        "quintillionth", "minus", "point", "and", "oh", "O", "dollar", "cent", "pound", "pence", "euro", "yen",
        "sen", "half", "halves", "quarter"};
    words.insert(words.end(), others.begin(), others.end());
    for (const auto& fraction : fractions) {
        std::string_view reading = fraction.reading;
        // Each reading is two words with one space: "two thirds" has it at index 3 and gives "two"
        // and "thirds".
        std::size_t space = reading.find(' ');
        words.push_back(reading.substr(0, space));
        words.push_back(reading.substr(space + 1));
    }
    // unique drops only equal neighbours, so the sort has to come first; "one" comes in from units
    // and again from several fractions.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

}  // namespace NumberWords
