// Clock times and numeral dates.

#include "SpokenForms.h"

#include "NumberToWords.h"
#include "Text.h"

namespace Spoken {

// Groups: 1 hour, 2 minutes, 3 the letter of "am" or "pm".
std::optional<Phrase> timePhrase(const Match& m)
{
    Phrase phrase;
    std::int64_t hour = valueOf(m[1]);
    addWords(phrase, NumberToWords::cardinal(hour));
    if (m[2] != "00")
        addNumberPart(phrase, m[2]);
    else if (m[3].empty())
        addWords(phrase, hour >= 1 && hour <= 12 ? "o'clock" : "hundred");
    if (!m[3].empty())
        phrase.push_back({Item::Kind::spelled, Text::upper(m[3]) + "M"});
    return phrase;
}

// Groups: 1 month, 2 day, 3 year.
std::optional<Phrase> usDatePhrase(const Match& m)
{
    Phrase phrase;
    addDate(phrase, valueOf(m[1]), valueOf(m[2]), m[3]);
    return phrase;
}

// Groups: 1 year, 2 month, 3 day.
std::optional<Phrase> isoDatePhrase(const Match& m)
{
    Phrase phrase;
    addDate(phrase, valueOf(m[2]), valueOf(m[3]), m[1]);
    return phrase;
}

}  // namespace Spoken
