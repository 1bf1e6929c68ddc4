// Numeral dates and a day beside a month.

#include "SpokenForms.h"

#include "NumberToWords.h"

namespace Spoken {

// Month and day go to addDate as numbers, the year as its written text; the ISO form below only
// reorders its groups to match.
std::optional<Phrase> usDatePhrase(const Match& m)
{
    Phrase phrase;
    addDate(phrase, valueOf(m[1]), valueOf(m[2]), m[3]);
    return phrase;
}

std::optional<Phrase> isoDatePhrase(const Match& m)
{
    Phrase phrase;
    addDate(phrase, valueOf(m[2]), valueOf(m[3]), m[1]);
    return phrase;
}

namespace {

// The month a name or its abbreviation stands for, from 1; 0 for none.
std::int64_t monthOf(std::string_view name)
{
    // Three letters tell the months apart, so "Sept" and "September" both give 9; a shorter text
    // such as a day's "5" gives 0.
    for (std::size_t i = 0; i < months.size(); ++i)
        if (name.size() >= 3 && months[i].starts_with(name.substr(0, 3)))
            return static_cast<std::int64_t>(i + 1);
    return 0;
}

}  // namespace

std::string monthPattern()
{
    // The alternatives are not enclosed, so a larger pattern must put its own group around them.
    return "(?:Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept?|Oct|Nov|Dec)\\.?|January|February|March|April|May|June|July|"
           "August|September|October|November|December";
}

std::optional<Phrase> monthDayPhrase(const Match& m)
{
    // With "5 January" group 1 names no month, so the day is read from it and the month from group
    // 2.
    const bool dayFirst = monthOf(m[1]) == 0;
    const std::int64_t month = monthOf(m[dayFirst ? 2 : 1]), day = valueOf(m[dayFirst ? 1 : 2]);
    // Month 0 must be turned away here, since month - 1 indexes the names below.
    if (month == 0 || day < 1 || day > 31)
        return std::nullopt;
    Phrase phrase;
    if (dayFirst) {
        addWords(phrase, "the");
        addWords(phrase, NumberToWords::ordinal(day));
        addWords(phrase, "of");
        addWords(phrase, months[static_cast<std::size_t>(month - 1)]);
    } else {
        addWords(phrase, months[static_cast<std::size_t>(month - 1)]);
        addWords(phrase, NumberToWords::ordinal(day));
    }
    return phrase;
}

}  // namespace Spoken
