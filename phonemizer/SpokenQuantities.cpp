// Quantities: numbers with their units.

#include "SpokenForms.h"

#include "NumberToWords.h"

#include <map>
#include <string>

namespace Spoken {

namespace {

// The words of a unit after a number: singular, plural.
struct UnitWords {
    std::string_view singular, plural;
};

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
    };
    return table;
}

}  // namespace

// Groups: 1 sign, 2 integer, 3 decimals, then the unit: 4 after an optional space, 5 after a
// space (letters that are words or numbers glued: "4K", "10s"), 6 glued ("12in").
std::optional<Phrase> unitPhrase(const Match& m)
{
    const std::string& unit = !m[4].empty() ? m[4] : !m[5].empty() ? m[5] : m[6];
    auto found = units().find(unit);
    if (found == units().end())
        return std::nullopt;
    Phrase phrase;
    if (!m[1].empty())
        addWords(phrase, "minus");
    addQuantity(phrase, m[2], m[3]);
    const bool one = digitsOnly(m[2]) == "1" && m[3].empty();
    addWords(phrase, one ? found->second.singular : found->second.plural);
    return phrase;
}

}  // namespace Spoken
