// Roman numerals after a name or a numbered thing.

#include "SpokenForms.h"

#include "NumberToWords.h"
#include "Text.h"

#include <algorithm>
#include <array>

namespace Spoken {

namespace {

// The value of a Roman numeral of I, V, X, L and C written the standard way, from 1 to 399; 0
// otherwise.
std::int64_t romanValue(std::string_view numeral)
{
    static constexpr std::array<std::string_view, 10> ones = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    static constexpr std::array<std::string_view, 10> tens = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
    static constexpr std::array<std::string_view, 4> hundreds = {"", "C", "CC", "CCC"};
    for (std::size_t h = 0; h < hundreds.size(); ++h) {
        if (!numeral.starts_with(hundreds[h]))
            continue;
        std::string_view afterHundreds = numeral.substr(hundreds[h].size());
        for (std::size_t t = 0; t < tens.size(); ++t) {
            if (!afterHundreds.starts_with(tens[t]))
                continue;
            std::string_view rest = afterHundreds.substr(tens[t].size());
            for (std::size_t o = 0; o < ones.size(); ++o)
                if (rest == ones[o] && !numeral.empty())
                    return static_cast<std::int64_t>(h * 100 + t * 10 + o);
        }
    }
    return 0;
}

bool listed(std::string_view word, const auto& list)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Things numbered with Roman numerals, read as cardinals: "World War II", "Super Bowl LVIII".
bool numberedThing(std::string_view word)
{
    static constexpr std::array<std::string_view, 27> numbered = {
        "war", "part", "chapter", "volume", "book", "act", "phase", "stage", "level", "type", "class",
        "episode", "season", "grade", "tier", "article", "bowl", "title", "appendix", "schedule", "round",
        "unit", "mark", "series", "division", "category", "scene"};
    return listed(Text::lower(word), numbered);
}

// The names that rulers and popes bear with an ordinal: "Henry V", "Pius X", "Elizabeth I".
bool rulersName(std::string_view word)
{
    static constexpr std::array<std::string_view, 64> rulers = {
        "Henry", "Edward", "George", "William", "Richard", "James", "Charles", "Louis", "Elizabeth", "Mary",
        "Anne", "Victoria", "Philip", "Frederick", "Peter", "Catherine", "Alexander", "Nicholas", "Ivan",
        "John", "Paul", "Pius", "Leo", "Gregory", "Benedict", "Innocent", "Clement", "Urban", "Boniface",
        "Francis", "Ferdinand", "Isabella", "Alfonso", "Carlos", "Felipe", "Gustav", "Christian", "Olaf",
        "Harald", "Haakon", "Otto", "Wilhelm", "Friedrich", "Ludwig", "Leopold", "Joseph", "Napoleon",
        "Ramesses", "Ptolemy", "Constantine", "Justinian", "Darius", "Pedro", "Manuel", "Umberto", "Edmund",
        "Harold", "Stephen", "David", "Robert", "Selim", "Suleiman", "Mehmed", "Sixtus"};
    return listed(word, rulers);
}

// Whether the word after "Elizabeth I" makes the I a numeral rather than the pronoun.
bool numeralBefore(std::string_view next)
{
    static constexpr std::array<std::string_view, 6> after = {"of", "and", "ruled", "reigned", "died", "'s"};
    return next.empty() || !Text::isLetter(static_cast<unsigned char>(next.front())) || listed(next, after);
}

}  // namespace

std::optional<Phrase> romanNumeralPhrase(const Match& m)
{
    const std::string& numeral = m[2];
    const std::int64_t value = romanValue(numeral);
    const bool thing = numberedThing(m[1]), ruler = !thing && rulersName(m[1]);
    // Other names take numerals of I, V and X from II on, as ordinals ("Louis XIV").
    const bool plain = numeral.size() >= 2 && numeral.find_first_of("LC") == std::string::npos && value >= 2 &&
                       value <= 39;
    // A lone L or C is a letter ("Level C", "Type C").
    if (value == 0 || (!thing && !ruler && !plain) || numeral == "L" || numeral == "C")
        return std::nullopt;
    if (ruler && numeral == "I" && !numeralBefore(m.wordAfter()))
        return std::nullopt;
    Phrase phrase;
    if (thing) {
        addWords(phrase, NumberToWords::cardinal(value));
    } else {
        addWords(phrase, "the");
        addWords(phrase, NumberToWords::ordinal(value));
    }
    return phrase;
}

}  // namespace Spoken
