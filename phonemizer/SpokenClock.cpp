// Clock times, their ranges, durations and ratios written with a colon.

#include "SpokenForms.h"

#include "NumberToWords.h"
#include "Text.h"

namespace Spoken {

namespace {

// Whether a time is on the 24-hour clock: an hour past 12 or hour 0.
bool twentyFourHour(std::string_view hour) { return valueOf(hour) > 12 || valueOf(hour) == 0; }

// How a whole hour without "am" or "pm" ends: bare ("nine"), or named ("nine o'clock", "seventeen
// hundred").
enum class WholeHour { bare, named };

void addTime(Phrase& phrase, std::string_view hour, std::string_view minutes, std::string_view letter, WholeHour whole,
             bool allDay)
{
    const std::int64_t value = valueOf(hour);
    addWords(phrase, NumberToWords::cardinal(value));
    if (!minutes.empty() && minutes != "00")
        addNumberPart(phrase, minutes);
    else if (letter.empty() && whole == WholeHour::named)
        addWords(phrase, allDay ? "hundred" : "o'clock");
    if (!letter.empty())
        phrase.push_back({Item::Kind::spelled, Text::upper(letter) + "M"});
}

void addCount(Phrase& phrase, std::int64_t count, std::string_view unit)
{
    addWords(phrase, NumberToWords::cardinal(count));
    addWords(phrase, std::string(unit) + (count == 1 ? "" : "s"));
}

}  // namespace

std::optional<Phrase> timePhrase(const Match& m)
{
    Phrase phrase;
    addTime(phrase, m[1], m[2], m[3], WholeHour::named, twentyFourHour(m[1]));
    if (!m[4].empty())
        phrase.push_back({Item::Kind::spelled, m[4]});
    return phrase;
}

std::optional<Phrase> timeRangePhrase(const Match& m)
{
    const bool clock = !m[2].empty() || !m[5].empty() || !m[3].empty() || !m[6].empty();
    if (!clock || (valueOf(m[1]) > 23 || valueOf(m[4]) > 23))
        return std::nullopt;
    // Both ends in one style: a whole hour bare at the start, and at the end bare on the 12-hour
    // clock ("nine to five") or "hundred" on the 24-hour one ("nine to seventeen hundred").
    const bool allDay = twentyFourHour(m[1]) || twentyFourHour(m[4]);
    Phrase phrase;
    addTime(phrase, m[1], m[2], m[3], WholeHour::bare, allDay);
    addWords(phrase, "to");
    addTime(phrase, m[4], m[5], m[6], allDay ? WholeHour::named : WholeHour::bare, allDay);
    return phrase;
}

std::optional<Phrase> durationPhrase(const Match& m)
{
    const std::int64_t hours = valueOf(m[1]), minutes = valueOf(m[2]), seconds = valueOf(m[3]);
    Phrase phrase;
    if (hours > 0)
        addCount(phrase, hours, "hour");
    if (minutes > 0)
        addCount(phrase, minutes, "minute");
    if (seconds > 0 || phrase.empty()) {
        if (!phrase.empty())
            addWords(phrase, "and");
        addCount(phrase, seconds, "second");
    }
    return phrase;
}

std::optional<Phrase> colonRatioPhrase(const Match& m) { return numbersBetween(m, "to"); }

}  // namespace Spoken
