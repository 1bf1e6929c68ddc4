// Roman numerals after a name or a numbered thing.

#include "SpokenForms.h"

#include "NumberToWords.h"
#include "Text.h"

#include <algorithm>
#include <array>

namespace Spoken {

namespace {

// The value of a Roman numeral of I, V and X written the standard way, from 2 to 39; 0 otherwise.
std::int64_t romanValue(std::string_view numeral)
{
    static constexpr std::array<std::string_view, 10> ones = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    static constexpr std::array<std::string_view, 4> tens = {"", "X", "XX", "XXX"};
    for (std::size_t t = 0; t < tens.size(); ++t)
        for (std::size_t o = 0; o < ones.size(); ++o)
            if (numeral.size() == tens[t].size() + ones[o].size() && numeral.starts_with(tens[t]) &&
                numeral.ends_with(ones[o])) {
                std::int64_t value = static_cast<std::int64_t>(t * 10 + o);
                return value >= 2 ? value : 0;
            }
    return 0;
}

}  // namespace

// Groups: 1 the name before, 2 the numeral: "Henry VIII" as Henry the eighth, "World War II" as
// World War two.
std::optional<Phrase> romanNumeralPhrase(const Match& m)
{
    static const std::array<std::string_view, 16> numbered = {
        "war", "part", "chapter", "volume", "book", "act", "phase", "stage",
        "level", "type", "class", "episode", "season", "grade", "tier", "article"};
    std::int64_t value = romanValue(m[2]);
    if (value == 0)
        return std::nullopt;
    Phrase phrase;
    if (std::find(numbered.begin(), numbered.end(), Text::lower(m[1])) != numbered.end()) {
        addWords(phrase, NumberToWords::cardinal(value));
    } else {
        addWords(phrase, "the");
        addWords(phrase, NumberToWords::ordinal(value));
    }
    return phrase;
}

}  // namespace Spoken
