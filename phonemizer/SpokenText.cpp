// The written forms that are read as phrases: each form is found by its pattern, checked, and
// turned into words that the lexicon reads one by one.

#include "SpokenText.h"

#include "NumberToWords.h"
#include "NumberWords.h"
#include "Text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

// One piece of a phrase: a word looked up, letters spelled one by one, or a short pause.
struct Item {
    enum class Kind { word, spelled, pause };
    Kind kind;
    std::string text;
    std::optional<std::string> tag = std::nullopt;
};
using Phrase = std::vector<Item>;

void addWords(Phrase& phrase, std::string_view words)  // words apart by spaces or hyphens
{
    std::size_t start = 0;
    while (start < words.size()) {
        std::size_t end = words.find_first_of(" -", start);
        if (end == std::string_view::npos)
            end = words.size();
        // "a" in a phrase is the article ("two and a half").
        std::string word(words.substr(start, end - start));
        if (end > start)
            phrase.push_back({Item::Kind::word, word, word == "a" ? std::optional<std::string>("DT") : std::nullopt});
        start = end + 1;
    }
}

void addPause(Phrase& phrase) { phrase.push_back({Item::Kind::pause, ","}); }

// The groups of one match, as UTF-8 text and UTF-16 ranges; an absent group is empty.
struct Match {
    std::vector<std::string> groups;  // groups[0] is the whole match
    std::vector<std::int32_t> groupStarts, groupEnds;
    const std::string& operator[](std::size_t i) const { return groups[i]; }
};

std::string digitsOnly(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

// The patterns take ASCII digits only, at most 15 in a row.
std::int64_t valueOf(std::string_view digits)
{
    return NumberToWords::parseInteger(digits).value_or(0);
}

// Each digit in turn, zero read "oh".
void addDigits(Phrase& phrase, std::string_view digits)
{
    for (char c : digitsOnly(digits))
        addWords(phrase, c == '0' ? std::string_view("oh") : NumberWords::units[static_cast<std::size_t>(c - '0')]);
}

// A part of a version or a clock's minutes: "0" and "05" by digits with "oh", "10" as ten.
void addNumberPart(Phrase& phrase, std::string_view digits)
{
    if (digits.size() > 1 && digits.front() == '0')
        addDigits(phrase, digits);
    else if (digits == "0")
        addWords(phrase, "oh");
    else
        addWords(phrase, NumberToWords::cardinal(valueOf(digits)));
}

// A quantity: grouped or plain digits with optional decimals, never read as a year.
void addQuantity(Phrase& phrase, std::string_view integer, std::string_view decimals)
{
    addWords(phrase, NumberToWords::cardinal(valueOf(digitsOnly(integer))));
    if (decimals.empty())
        return;
    addWords(phrase, "point");
    for (char c : digitsOnly(decimals))
        addWords(phrase, NumberWords::units[static_cast<std::size_t>(c - '0')]);
}

void addYear(Phrase& phrase, std::string_view digits)
{
    std::int64_t value = valueOf(digits);
    if (digits.size() == 2)
        addNumberPart(phrase, digits);
    else
        addWords(phrase, value % 1000 == 0 ? NumberToWords::cardinal(value) : NumberToWords::year(value));
}

constexpr std::array<std::string_view, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

void addDate(Phrase& phrase, std::int64_t month, std::int64_t day, std::string_view year)
{
    addWords(phrase, months[static_cast<std::size_t>(month - 1)]);
    addWords(phrase, NumberToWords::ordinal(day));
    addYear(phrase, year);
}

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

// Digit by digit in the number's own groups, a pause between groups.
std::optional<Phrase> telephonePhrase(const Match& m)
{
    Phrase phrase;
    const std::string& text = m[0];
    if (text.find('+') != std::string::npos)
        addWords(phrase, "plus");
    std::size_t start = 0;
    bool first = true;
    while ((start = text.find_first_of("0123456789", start)) != std::string::npos) {
        std::size_t end = text.find_first_not_of("0123456789", start);
        if (end == std::string::npos)
            end = text.size();
        if (!first)
            addPause(phrase);
        addDigits(phrase, std::string_view(text).substr(start, end - start));
        first = false;
        start = end;
    }
    return phrase;
}

// "555-0199": three and four digits; two round numbers ("300-1200") are a range.
std::optional<Phrase> shortTelephonePhrase(const Match& m)
{
    if (m[1].back() == '0' && m[2].back() == '0')
        return std::nullopt;
    return telephonePhrase(m);
}

// Groups: 1 a leading "v"; the parts follow it.
std::optional<Phrase> versionPhrase(const Match& m)
{
    std::string_view rest = std::string_view(m[0]).substr(m[1].size());
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t dot = rest.find('.', start);
        parts.push_back(rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Four parts within 0 to 255 with one of three digits are an IPv4 address, read as before.
    const bool address = parts.size() == 4 &&
                         std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return valueOf(p) <= 255; }) &&
                         std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.size() == 3; });
    if (address)
        return std::nullopt;
    Phrase phrase;
    if (!m[1].empty())
        addWords(phrase, "version");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            addWords(phrase, "point");
        addNumberPart(phrase, parts[i]);
    }
    return phrase;
}

// The denominators read as fractions; any other pair around a slash is read as two numbers.
bool fractionDenominator(std::int64_t d) { return (d >= 2 && d <= 10) || d == 12 || d == 16; }

void addFraction(Phrase& phrase, std::int64_t numerator, std::int64_t denominator, bool afterWhole)
{
    const bool plural = numerator != 1;
    std::string below = denominator == 2   ? (plural ? "halves" : "half")
                        : denominator == 4 ? "quarter"
                                           : NumberToWords::ordinal(denominator);
    if (plural && denominator != 2)
        below += "s";
    addWords(phrase, numerator == 1 && afterWhole ? "a" : NumberToWords::cardinal(numerator));
    addWords(phrase, below);
}

// Groups: 1 whole, 2 numerator, 3 denominator: "2 1/2" as two and a half.
std::optional<Phrase> mixedNumberPhrase(const Match& m)
{
    std::int64_t numerator = valueOf(m[2]), denominator = valueOf(m[3]);
    if (numerator == 0 || numerator >= denominator || !fractionDenominator(denominator))
        return std::nullopt;
    Phrase phrase;
    addWords(phrase, NumberToWords::cardinal(valueOf(m[1])));
    addWords(phrase, "and");
    addFraction(phrase, numerator, denominator, true);
    return phrase;
}

// Groups: 1 and 2 the numbers: "3/4" as three quarters, "50/50" as fifty-fifty, "24/7" as
// twenty-four seven.
std::optional<Phrase> ratioPhrase(const Match& m)
{
    std::int64_t first = valueOf(m[1]), second = valueOf(m[2]);
    Phrase phrase;
    if (first > 0 && first < second && fractionDenominator(second)) {
        addFraction(phrase, first, second, false);
    } else {
        addWords(phrase, NumberToWords::cardinal(first));
        addWords(phrase, NumberToWords::cardinal(second));
    }
    return phrase;
}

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

// "index.html", "example.co.uk": the name as a word (spelled when no dictionary knows it), each
// later part as a word when it is a dictionary word of three letters or more, spelled otherwise,
// and "dot" between them. Dotted abbreviations ("e.g", "U.S") have no part longer than two.
std::optional<Phrase> dottedNamePhrase(const Match& m, const Lexicon& lexicon)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        std::size_t dot = m[0].find('.', start);
        parts.push_back(m[0].substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return p.size() <= 2; }))
        return std::nullopt;
    auto known = [&](const std::string& part) {
        std::string lower = Text::lower(part);
        return lexicon.golds().count(lower) || lexicon.silvers().count(lower);
    };
    Phrase phrase;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            addWords(phrase, "dot");
        const bool word = known(parts[i]) && (i == 0 || parts[i].size() >= 3);
        phrase.push_back({word ? Item::Kind::word : Item::Kind::spelled, parts[i]});
    }
    return phrase;
}

bool knownWord(const std::string& word, const Lexicon& lexicon)
{
    return lexicon.getWord(word, std::nullopt, std::nullopt, TokenContext{}).phonemes.has_value();
}

// A hyphenated word that no dictionary holds whole, with known parts and unknown ones: the known
// parts as words, the unknown ones spelled ("Zorp-based"). Everyday words whose parts are no
// words of their own ("Wi-Fi", "T-shirt") are read from a table.
std::optional<Phrase> hyphenatedPhrase(const Match& m, const Lexicon& lexicon)
{
    static const std::map<std::string, std::string_view, std::less<>> everyday = {
        {"wi-fi", "wifi"},     {"t-shirt", "tee shirt"}, {"t-shirts", "tee shirts"}, {"x-ray", "ex ray"},
        {"x-rays", "ex rays"}, {"u-turn", "you turn"},   {"u-turns", "you turns"}};
    const std::string lower = Text::lower(m[0]);
    Phrase phrase;
    if (auto found = everyday.find(lower); found != everyday.end()) {
        addWords(phrase, found->second);
        return phrase;
    }
    if (lexicon.golds().count(lower) || lexicon.silvers().count(lower) || lexicon.golds().count(m[0]))
        return std::nullopt;
    bool unknown = false, known = false;
    for (std::size_t start = 0; start <= m[0].size();) {
        std::size_t hyphen = std::min(m[0].find('-', start), m[0].size());
        std::string part = m[0].substr(start, hyphen - start);
        const bool word = knownWord(part, lexicon);
        unknown = unknown || !word;
        known = known || word;
        phrase.push_back({word ? Item::Kind::word : Item::Kind::spelled, part});
        start = hyphen + 1;
    }
    // With no part known the word is left to the unknown-word rules, which spell it whole.
    if (!unknown || !known)
        return std::nullopt;
    return phrase;
}

// A key's name, or an abbreviation (group 1) before its full stop.
std::optional<Phrase> abbreviationPhrase(const Match& m)
{
    static const std::map<std::string, std::string_view, std::less<>> words = {
        {"ctrl", "control"}, {"esc", "escape"},     {"cmd", "command"}, {"approx", "approximately"},
        {"vs", "versus"},    {"e.g", "for example"}, {"i.e", "that is"}, {"etc", "et cetera"},
        {"mr", "mister"},    {"mrs", "missus"},      {"dr", "doctor"}};
    auto found = words.find(Text::lower(m.groups.size() > 1 ? m[1] : m[0]));
    if (found == words.end())
        return std::nullopt;
    Phrase phrase;
    addWords(phrase, found->second);
    return phrase;
}

using Builder = std::function<std::optional<Phrase>(const Match&, const Lexicon&)>;

template <std::optional<Phrase> (*build)(const Match&)>
std::optional<Phrase> withoutLexicon(const Match& m, const Lexicon&)
{
    return build(m);
}

// The stretches of a text where a form may be, searched instead of the whole text: a form is found
// near the characters it must hold. Each returns ranges in order, apart from one another.
using Range = std::pair<std::int32_t, std::int32_t>;
using Windows = std::vector<Range> (*)(const icu::UnicodeString&);

// Around each trigger character, from `before` characters ahead of it to `after` past it.
template <typename Trigger>
std::vector<Range> around(const icu::UnicodeString& text, Trigger trigger, std::int32_t before, std::int32_t after)
{
    std::vector<Range> windows;
    for (std::int32_t i = 0; i < text.length(); ++i) {
        if (!trigger(text, i))
            continue;
        std::int32_t start = std::max(0, i - before), end = std::min(text.length(), i + 1 + after);
        if (!windows.empty() && start <= windows.back().second)
            windows.back().second = end;
        else
            windows.push_back({start, end});
    }
    return windows;
}

// The runs of non-space characters that hold the character, up to the longest run read as a word.
std::vector<Range> runsHolding(const icu::UnicodeString& text, char16_t character)
{
    constexpr std::int32_t longestRun = 256;
    std::vector<Range> windows;
    for (std::int32_t at = text.indexOf(character); at >= 0; at = text.indexOf(character, at + 1)) {
        std::int32_t start = at, end = at + 1;
        while (start > 0 && !u_isUWhiteSpace(text.charAt(start - 1)) && at - start < longestRun)
            --start;
        while (end < text.length() && !u_isUWhiteSpace(text.charAt(end)) && end - at < longestRun)
            ++end;
        if (end - start > longestRun)
            continue;
        if (!windows.empty() && start <= windows.back().second)
            windows.back().second = std::max(windows.back().second, end);
        else
            windows.push_back({start, end});
        at = end;
    }
    return windows;
}

// A number form begins at most a few characters ahead of its first digit ("+1 (", "v", "−") and
// ends a unit's or "pm"'s length past its last.
std::vector<Range> nearDigits(const icu::UnicodeString& text)
{
    return around(text, [](const icu::UnicodeString& t, std::int32_t i) { return t.charAt(i) >= u'0' && t.charAt(i) <= u'9'; },
                  16, 48);
}

// Every numeral from II on holds V, X or II; the name before it is at most 21 characters long.
std::vector<Range> nearRomanNumerals(const icu::UnicodeString& text)
{
    return around(text,
                  [](const icu::UnicodeString& t, std::int32_t i) {
                      char16_t c = t.charAt(i);
                      return c == u'V' || c == u'X' || (c == u'I' && i + 1 < t.length() && t.charAt(i + 1) == u'I');
                  },
                  32, 16);
}

std::vector<Range> hyphenatedRuns(const icu::UnicodeString& text) { return runsHolding(text, u'-'); }
std::vector<Range> dottedRuns(const icu::UnicodeString& text) { return runsHolding(text, u'.'); }
std::vector<Range> wholeText(const icu::UnicodeString& text) { return {{0, text.length()}}; }

struct Form {
    std::unique_ptr<icu::RegexPattern> pattern;
    Builder build;
    Windows windows;
    std::int32_t spokenGroup;  // the group read as the phrase; 0 for the whole match
};

// The forms in order of precedence: where two overlap, the earlier one is read.
const std::vector<Form>& forms()
{
    static const std::vector<Form> table = [] {
        // Where a number may begin and end: not inside a word, a number or another written form.
        const std::string numberEnd = R"((?![\p{L}\p{N}_]|[.,:/-]\p{N}))";
        struct Source {
            std::string pattern;
            Builder build;
            Windows windows;
            std::int32_t spokenGroup = 0;
        };
        const std::vector<Source> sources = {
            {R"(\b(?:Ctrl|CTRL|ctrl|Esc|ESC|esc|Cmd|CMD|cmd)\b)", withoutLexicon<abbreviationPhrase>, wholeText},
            {R"((?<![\p{L}\p{N}_.])((?i:approx|vs|e\.g|i\.e|etc)|Mr|Mrs|Dr)\.)", withoutLexicon<abbreviationPhrase>,
             dottedRuns},
            {R"((?<![\p{L}\p{N}_-])\p{L}{1,30}(?:-\p{L}{1,30}){1,4}(?![\p{L}\p{N}_-]))", hyphenatedPhrase, hyphenatedRuns},
            {R"((?<![\p{L}\p{N}_+)])(?:\+[0-9]{1,3}\s?)?\([0-9]{3}\)\s?[0-9]{3}[\s.-][0-9]{4})" + numberEnd,
             withoutLexicon<telephonePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_+.,-])\+[0-9]{1,3}(?:[\s.-][0-9]{1,4}){2,4})" + numberEnd, withoutLexicon<telephonePhrase>,
             nearDigits},
            {R"((?<![\p{L}\p{N}_+.,-])[0-9]{3}([-.])[0-9]{3}\1[0-9]{4})" + numberEnd, withoutLexicon<telephonePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_+.,/-])([0-9]{3})-([0-9]{4}))" + numberEnd, withoutLexicon<shortTelephonePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_/.,-])(0?[1-9]|1[0-2])/(0?[1-9]|[12][0-9]|3[01])/([0-9]{4}|[0-9]{2}))" + numberEnd,
             withoutLexicon<usDatePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_/.,-])([0-9]{4})-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01]))" + numberEnd,
             withoutLexicon<isoDatePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_:.,/])([01]?[0-9]|2[0-3]):([0-5][0-9])(?:\s?([AaPp])[Mm])?)" + numberEnd,
             withoutLexicon<timePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_.,])([vV](?=[0-9]))?[0-9]{1,4}(?:\.[0-9]{1,4}){2,5})" + numberEnd, withoutLexicon<versionPhrase>,
             nearDigits},
            {R"((?<![\p{L}\p{N}_.,/])([0-9]{1,6})\s([0-9]{1,2})/([0-9]{1,2}))" + numberEnd, withoutLexicon<mixedNumberPhrase>,
             nearDigits},
            {R"((?<![\p{L}\p{N}_.,$£€¥−-])([-−])?(?<![\p{L}\p{N}_.,$£€¥])([0-9]{1,3}(?:,[0-9]{3}){1,4}|[0-9]{1,15}))"
             R"((?:\.([0-9]{1,10}))?(?:\s?(km/h|mph|kHz|MHz|lbs|min|°F|°C|Hz|kW|KB|kB|MB|GB|TB|mm|cm|km|kg|mg|mL|ml|)"
             R"(lb|oz|ft|yd|mi|ms|°|m|g|l|L|W|V|h)|\s(K|s)|(in))(?![\p{L}\p{N}_°/]|\.\p{L}))",
             withoutLexicon<unitPhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_.,/])([0-9]{1,2})/([0-9]{1,2}))" + numberEnd, withoutLexicon<ratioPhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_])(\p{Lu}\p{Ll}{1,20}) ([IVX]{2,7})(?![\p{L}\p{N}_'’-]))",
             withoutLexicon<romanNumeralPhrase>, nearRomanNumerals, 2},
            {R"((?<![\p{L}\p{N}_.@/-])[A-Za-z]{1,63}(?:\.[A-Za-z]{1,63}){1,8}(?![\p{L}\p{N}_@/-]|\.\p{L}))",
             dottedNamePhrase, dottedRuns},
        };
        std::vector<Form> compiled;
        for (const Source& source : sources) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source.pattern), 0, status));
            if (U_FAILURE(status))
                std::abort();
            compiled.push_back({std::move(pattern), source.build, source.windows, source.spokenGroup});
        }
        return compiled;
    }();
    return table;
}

// A form found in the text, with its place in the order of precedence.
struct Candidate {
    std::int32_t start, end;
    std::size_t precedence;
    Phrase phrase;
};

std::optional<std::string> speak(const Phrase& phrase, const Lexicon& lexicon)
{
    std::string phonemes;
    for (const Item& item : phrase) {
        if (item.kind == Item::Kind::pause) {
            phonemes += item.text;
            continue;
        }
        LookupResult found;
        if (item.kind == Item::Kind::spelled) {
            found = lexicon.getNNP(item.text);
        } else {
            // "point" is unstressed inside a number, as number reading has it.
            found = lexicon.getWord(item.text, item.tag, item.text == "point" ? std::optional(-2.0) : std::nullopt,
                                    TokenContext{});
        }
        if (!found.phonemes || found.phonemes->empty())
            return std::nullopt;
        if (!phonemes.empty())
            phonemes += " ";
        phonemes += *found.phonemes;
    }
    return phonemes;
}

// An abbreviation's full stop stays as the sentence's end at the end of the text, and after
// "etc." before a capital.
std::int32_t withoutSentenceEnd(const icu::UnicodeString& text, std::int32_t start, std::int32_t end)
{
    if (end <= start || text.charAt(end - 1) != u'.')
        return end;
    std::int32_t next = end;
    while (next < text.length() && u_isUWhiteSpace(text.char32At(next)))
        next = text.moveIndex32(next, 1);
    const bool etc = text.tempSubStringBetween(start, end).caseCompare(u"etc.", 0) == 0;
    if (next == text.length() || (etc && next > end && u_isupper(text.char32At(next))))
        return end - 1;
    return end;
}

// Whether a word or a symbol read as one follows without a space ("Ctrl+C"): the phrase's phonemes
// then end with one.
bool gluedToAWord(const icu::UnicodeString& text, std::int32_t end)
{
    if (end >= text.length())
        return false;
    UChar32 next = text.char32At(end);
    return u_isalnum(next) || (U_GET_GC_MASK(next) & U_GC_S_MASK) != 0 || next == u'&' || next == u'@' ||
           next == u'#' || next == u'%';
}

}  // namespace

std::vector<SpokenSpan> findSpokenSpans(const icu::UnicodeString& text, const Lexicon& lexicon)
{
    std::vector<Candidate> candidates;
    const std::vector<Form>& table = forms();
    for (std::size_t f = 0; f < table.size(); ++f) {
        const std::vector<Range> windows = table[f].windows(text);
        if (windows.empty())
            continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(table[f].pattern->matcher(text, status));
        if (U_FAILURE(status))
            continue;
        matcher->useTransparentBounds(true);
        for (const auto& [windowStart, windowEnd] : windows) {
            matcher->region(windowStart, windowEnd, status);
            while (U_SUCCESS(status) && matcher->find(status)) {
                Match m;
                for (std::int32_t g = 0; g <= matcher->groupCount(); ++g) {
                    std::string group;
                    matcher->group(g, status).toUTF8String(group);
                    m.groups.push_back(std::move(group));
                    m.groupStarts.push_back(matcher->start(g, status));
                    m.groupEnds.push_back(matcher->end(g, status));
                }
                if (U_FAILURE(status))
                    break;
                std::optional<Phrase> phrase = table[f].build(m, lexicon);
                if (!phrase)
                    continue;
                const auto group = static_cast<std::size_t>(table[f].spokenGroup);
                const std::int32_t start = m.groupStarts[group];
                const std::int32_t end = withoutSentenceEnd(text, start, m.groupEnds[group]);
                candidates.push_back({start, end, f, std::move(*phrase)});
            }
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.precedence != b.precedence ? a.precedence < b.precedence : a.start < b.start;
    });
    std::vector<SpokenSpan> spans;
    std::vector<bool> taken(static_cast<std::size_t>(text.length()), false);
    for (const Candidate& candidate : candidates) {
        const auto first = taken.begin() + candidate.start, last = taken.begin() + candidate.end;
        if (std::find(first, last, true) != last)
            continue;
        if (std::optional<std::string> phonemes = speak(candidate.phrase, lexicon)) {
            std::fill(first, last, true);
            if (gluedToAWord(text, candidate.end))
                *phonemes += " ";
            spans.push_back({candidate.start, candidate.end, std::move(*phonemes)});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const SpokenSpan& a, const SpokenSpan& b) { return a.start < b.start; });
    return spans;
}
