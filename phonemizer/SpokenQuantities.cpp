// Quantities: numbers with their units, and numbers times a power.

#include "SpokenForms.h"

#include "NumberToWords.h"
#include "Text.h"

#include <algorithm>
#include <map>
#include <string>

namespace Spoken {

namespace {

// The words of a unit after a number: singular, plural, and the phonemes of a prefix that its first
// word takes when the dictionaries know the word only without it ("giga" and "bits").
struct UnitWords {
    std::string_view singular, plural;
    std::string_view prefix = {};
};

constexpr std::string_view giga = "ɡˈɪɡə", tera = "tˈɛɹə", peta = "pˈɛtə", micro = "mˈIkɹO", milli = "mˈɪli";
constexpr std::string_view kibi = "kˈɪbi", mebi = "mˈɛbi", gibi = "ɡˈɪbi", tebi = "tˈɛbi";

const std::map<std::string, UnitWords, std::less<>>& units()
{
    static const std::map<std::string, UnitWords, std::less<>> table = {
        {"°F", {"degree Fahrenheit", "degrees Fahrenheit"}}, {"°C", {"degree Celsius", "degrees Celsius"}},
        {"°", {"degree", "degrees"}},                        {"K", {"kelvin", "kelvins"}},
        {"mm", {"millimeter", "millimeters"}},               {"cm", {"centimeter", "centimeters"}},
        {"m", {"meter", "meters"}},                          {"km", {"kilometer", "kilometers"}},
        {"in", {"inch", "inches"}},                          {"ft", {"foot", "feet"}},
        {"yd", {"yard", "yards"}},                           {"mi", {"mile", "miles"}},
        {"mg", {"milligram", "milligrams"}},                 {"g", {"gram", "grams"}},
        {"kg", {"kilogram", "kilograms"}},                   {"lb", {"pound", "pounds"}},
        {"lbs", {"pound", "pounds"}},                        {"oz", {"ounce", "ounces"}},
        {"ml", {"milliliter", "milliliters"}},               {"mL", {"milliliter", "milliliters"}},
        {"l", {"liter", "liters"}},                          {"L", {"liter", "liters"}},
        {"mph", {"mile per hour", "miles per hour"}},        {"km/h", {"kilometer per hour", "kilometers per hour"}},
        {"KB", {"kilobyte", "kilobytes"}},                   {"kB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},                   {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},                   {"ms", {"millisecond", "milliseconds"}},
        {"s", {"second", "seconds"}},                        {"min", {"minute", "minutes"}},
        {"h", {"hour", "hours"}},                            {"Hz", {"hertz", "hertz"}},
        {"kHz", {"kilohertz", "kilohertz"}},                 {"MHz", {"megahertz", "megahertz"}},
        {"W", {"watt", "watts"}},                            {"kW", {"kilowatt", "kilowatts"}},
        {"V", {"volt", "volts"}},
        {"bps", {"bit per second", "bits per second"}},      {"kbps", {"kilobit per second", "kilobits per second"}},
        {"Kbps", {"kilobit per second", "kilobits per second"}},
        {"Mbps", {"megabit per second", "megabits per second"}},
        {"Gbps", {"bit per second", "bits per second", giga}}, {"Tbps", {"bit per second", "bits per second", tera}},
        {"Mb/s", {"megabit per second", "megabits per second"}},
        {"Gb/s", {"bit per second", "bits per second", giga}},
        {"KB/s", {"kilobyte per second", "kilobytes per second"}},
        {"kB/s", {"kilobyte per second", "kilobytes per second"}},
        {"MB/s", {"megabyte per second", "megabytes per second"}},
        {"GB/s", {"gigabyte per second", "gigabytes per second"}},
        {"TB/s", {"terabyte per second", "terabytes per second"}},
        {"PB", {"byte", "bytes", peta}},                      {"KiB", {"byte", "bytes", kibi}},
        {"MiB", {"byte", "bytes", mebi}},                     {"GiB", {"byte", "bytes", gibi}},
        {"TiB", {"byte", "bytes", tebi}},                     {"GHz", {"hertz", "hertz", giga}},
        {"THz", {"hertz", "hertz", tera}},                    {"kWh", {"kilowatt hour", "kilowatt hours"}},
        {"Wh", {"watt hour", "watt hours"}},                  {"mAh", {"amp hour", "amp hours", milli}},
        {"mA", {"amp", "amps", milli}},                       {"dB", {"decibel", "decibels"}},
        {"fps", {"frame per second", "frames per second"}},
        {"rpm", {"revolution per minute", "revolutions per minute"}},
        {"ns", {"nanosecond", "nanoseconds"}},                {"µs", {"second", "seconds", micro}},
        {"μs", {"second", "seconds", micro}},                 {"nm", {"nanometer", "nanometers"}},
        {"µm", {"micrometer", "micrometers"}},                {"μm", {"micrometer", "micrometers"}},
        {"px", {"pixel", "pixels"}},                          {"m/s", {"meter per second", "meters per second"}},
        {"km/s", {"kilometer per second", "kilometers per second"}},
        {"hr", {"hour", "hours"}},                            {"hrs", {"hour", "hours"}},
        {"sec", {"second", "seconds"}},                       {"secs", {"second", "seconds"}},
        {"mins", {"minute", "minutes"}},                      {"tbsp", {"tablespoon", "tablespoons"}},
        {"Tbsp", {"tablespoon", "tablespoons"}},              {"tsp", {"teaspoon", "teaspoons"}},
    };
    return table;
}

// The units that letters glued to a number may also be: read as units only after a space ("4K",
// "10s", but "9.58s") or only glued or with a full stop ("5 in my bag", "12 in. wide").
bool afterSpaceOnly(std::string_view unit) { return unit == "K" || unit == "s"; }
bool gluedOnly(std::string_view unit) { return unit == "in"; }

}  // namespace

std::string unitPattern()
{
    std::vector<std::string_view> written;
    for (const auto& [unit, words] : units())
        if (!afterSpaceOnly(unit) && !gluedOnly(unit))
            written.push_back(unit);
    // The longest first, so that "GB/s" is not read as "GB".
    std::stable_sort(written.begin(), written.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::string pattern = R"((?:\s?()";
    for (std::size_t i = 0; i < written.size(); ++i)
        pattern += (i > 0 ? "|" : "") + std::string(written[i]);
    // An abbreviation's full stop before a word in small letters is no sentence's end ("6 ft. tall").
    return pattern + R"()(?:\.(?=\s+\p{Ll}))?|\s(K|s)|(in)|\s(in)\.(?=\s+\p{Ll})|(?<=\.[0-9]{1,10})(s)))";
}

std::optional<Phrase> unitPhrase(const Match& m)
{
    std::size_t group = 4;
    while (group + 1 < m.groups.size() && m[group].empty())
        ++group;
    const std::string& unit = m[group];
    auto found = units().find(unit);
    if (found == units().end())
        return std::nullopt;
    Phrase phrase;
    if (!m[1].empty())
        addWords(phrase, "minus");
    addQuantity(phrase, m[2], m[3]);
    const bool one = digitsOnly(m[2]) == "1" && m[3].empty();
    const std::size_t first = phrase.size();
    addWords(phrase, one ? found->second.singular : found->second.plural);
    phrase[first].prefix = found->second.prefix;
    return phrase;
}

namespace {

// Superscript digits and signs as the ASCII ones ("²³" as "23", "⁻" as "-").
std::string withoutSuperscripts(std::string_view text)
{
    static constexpr std::u32string_view superscripts = U"⁰¹²³⁴⁵⁶⁷⁸⁹";
    std::string out;
    for (char32_t c : Text::toUtf32(text)) {
        std::size_t digit = superscripts.find(c);
        if (digit != std::u32string_view::npos)
            out += static_cast<char>('0' + digit);
        else if (c == U'⁻' || c == U'−')
            out += '-';
        else if (c != U'⁺' && c != U'+')
            Text::appendUtf8(out, c);
    }
    return out;
}

// "to the twenty-third", "to the minus nineteenth"; a number's second and third powers "squared"
// and "cubed", a power of ten's never.
void addPower(Phrase& phrase, std::string_view written, bool ofTen)
{
    const std::string exponent = withoutSuperscripts(written);
    const bool negative = exponent.starts_with("-");
    const std::int64_t value = valueOf(digitsOnly(exponent));
    if (!ofTen && !negative && (value == 2 || value == 3)) {
        addWords(phrase, value == 2 ? "squared" : "cubed");
        return;
    }
    addWords(phrase, "to the");
    if (negative)
        addWords(phrase, "minus");
    addWords(phrase, NumberToWords::ordinal(value));
}

// The exponent: the first group from the third on that holds one.
const std::string& exponentOf(const Match& m)
{
    std::size_t group = 3;
    while (group + 1 < m.groups.size() && m[group].empty())
        ++group;
    return m[group];
}

}  // namespace

std::optional<Phrase> scientificPhrase(const Match& m)
{
    Phrase phrase;
    addQuantity(phrase, m[1], m[2]);
    addWords(phrase, "times ten");
    addPower(phrase, exponentOf(m), true);
    return phrase;
}

std::optional<Phrase> powerPhrase(const Match& m)
{
    Phrase phrase;
    addQuantity(phrase, m[1], m[2]);
    addPower(phrase, exponentOf(m), valueOf(m[1]) == 10 && m[2].empty());
    return phrase;
}

}  // namespace Spoken
