// Quantities: numbers with their units, and numbers times a power.

#include "SpokenForms.h"

#include "NumberToWords.h"
#include "Text.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

namespace Spoken {

namespace {

// A unit after a number is read by ICU's spelling of its CLDR identifier: a metric prefix on a base
// unit, a power ("square", "cubic"), "per" a second unit, or a customary unit.

// How a unit's symbol may follow the number when it stands alone, without a prefix.
enum class Alone {
    anywhere,
    afterSpace,  // "300 K", "10 s", "5 A", but "4K", "10s", "5A" are no units
    never,       // "B", "b", "bit", "cal": a letter or a word on their own
};

struct BaseUnit {
    std::string_view symbol, identifier;
    std::string_view product;   // the second unit of a product ("hour" of "Wh"), spelled apart
    std::string_view prefixes;  // the metric prefixes it takes
    Alone alone = Alone::anywhere;
};

// Bits and bytes take no prefix below one, time none above: "mb" and "Ms" are other things; "pm" is
// a time.
constexpr std::array<BaseUnit, 25> baseUnits = {{
    {"g", "gram", {}, "pnµμmcdk"},
    {"m", "meter", {}, "nµμmcdk"},
    {"s", "second", {}, "pnµμm", Alone::afterSpace},
    {"L", "liter", {}, "nµμmcdh"},
    {"l", "liter", {}, "nµμmcdh"},
    {"Hz", "hertz", {}, "kMGT"},
    {"W", "watt", {}, "mkMGT"},
    {"Wh", "watt", "hour", "mkMGT"},
    {"V", "volt", {}, "µμmkM"},
    {"A", "ampere", {}, "nµμmk", Alone::afterSpace},
    {"Ah", "ampere", "hour", "mk"},
    {"Pa", "pascal", {}, "mhkMG"},
    {"J", "joule", {}, "mkMGT", Alone::afterSpace},
    {"N", "newton", {}, "mk", Alone::afterSpace},
    {"eV", "electronvolt", {}, "mkMGT"},
    {"B", "byte", {}, "kKMGTP", Alone::never},
    {"b", "bit", {}, "kKMGT", Alone::never},
    {"bit", "bit", {}, "kKMGT", Alone::never},
    {"byte", "byte", {}, "kKMGT", Alone::never},
    {"bps", "bit-per-second", {}, "kKMGT"},
    {"cal", "calorie", {}, "k", Alone::never},
    {"mol", "mole", {}, "pnµμmk"},
    {"Ω", "ohm", {}, "mkMG"},
    {"Ω", "ohm", {}, "mkMG"},
    {"ohm", "ohm", {}, "kM"},
}};

struct Prefix {
    std::string_view symbol, name, phonemes;  // the phonemes read before a unit the dictionaries lack
};

constexpr std::array<Prefix, 19> prefixes = {{
    {"p", "pico", "pˈikO"},   {"n", "nano", "nˈænO"},  {"µ", "micro", "mˈIkɹO"}, {"μ", "micro", "mˈIkɹO"},
    {"m", "milli", "mˈɪli"},  {"c", "centi", "sˈɛnti"}, {"d", "deci", "dˈɛsi"},  {"h", "hecto", "hˈɛktO"},
    {"k", "kilo", "kˈɪlə"},   {"K", "kilo", "kˈɪlə"},  {"M", "mega", "mˈɛɡə"},  {"G", "giga", "ɡˈɪɡə"},
    {"T", "tera", "tˈɛɹə"},   {"P", "peta", "pˈɛtə"},  {"Ki", "kibi", "kˈɪbi"}, {"Mi", "mebi", "mˈɛbi"},
    {"Gi", "gibi", "ɡˈɪbi"},  {"Ti", "tebi", "tˈɛbi"}, {"Pi", "pebi", "pˈɛbi"},
}};

// Units written whole: customary ones, abbreviated time, and metric ones with a symbol of their own.
const std::map<std::string, std::string_view, std::less<>>& wholeUnits()
{
    static const std::map<std::string, std::string_view, std::less<>> table = {
        {"in", "inch"},        {"ft", "foot"},           {"yd", "yard"},
        {"mi", "mile"},        {"lb", "pound"},          {"lbs", "pound"},
        {"oz", "ounce"},       {"floz", "fluid-ounce"},  {"gal", "gallon"},
        {"qt", "quart"},       {"mph", "mile-per-hour"}, {"kph", "kilometer-per-hour"},
        {"mpg", "mile-per-gallon"}, {"psi", "pound-force-per-square-inch"},
        {"min", "minute"},     {"mins", "minute"},       {"h", "hour"},
        {"hr", "hour"},        {"hrs", "hour"},          {"sec", "second"},
        {"secs", "second"},    {"tbsp", "tablespoon"},   {"Tbsp", "tablespoon"},
        {"tsp", "teaspoon"},   {"px", "pixel"},          {"rpm", "revolution-per-minute"},
        {"ac", "acre"},        {"nmi", "nautical-mile"}, {"kn", "knot"},
        {"ha", "hectare"},     {"cc", "cubic-centimeter"}, {"mcg", "microgram"},
        {"K", "kelvin"},       {"°", "degree"},          {"°C", "celsius"},
        {"°F", "fahrenheit"},
    };
    return table;
}

// Periods read only after "per": "mg/day", "GB/mo".
const std::map<std::string, std::string_view, std::less<>>& periods()
{
    static const std::map<std::string, std::string_view, std::less<>> table = {
        {"d", "day"},     {"day", "day"},     {"wk", "week"}, {"week", "week"},
        {"mo", "month"},  {"month", "month"}, {"yr", "year"}, {"year", "year"},
    };
    return table;
}

// Units ICU 72 has no identifier for, in words of our own.
struct OwnWords {
    std::string_view singular, plural;
};
const std::map<std::string, OwnWords, std::less<>>& ownWords()
{
    static const std::map<std::string, OwnWords, std::less<>> table = {
        {"dB", {"decibel", "decibels"}}, {"fps", {"frame per second", "frames per second"}}};
    return table;
}

// One unit of a written form, as an identifier: "square-kilometer", "milliampere" and "hour" of a
// product; how it may stand when it is the whole unit.
struct UnitTerm {
    std::string identifier, product;
    Alone alone = Alone::anywhere;
};

std::optional<UnitTerm> termOf(std::string_view written, bool afterPer)
{
    std::string power;
    for (auto [mark, name] : std::array<std::pair<std::string_view, std::string_view>, 4>{
             {{"²", "square-"}, {"^2", "square-"}, {"³", "cubic-"}, {"^3", "cubic-"}}})
        if (written.ends_with(mark)) {
            power = name;
            written.remove_suffix(mark.size());
        }
    for (auto [word, name] : std::array<std::pair<std::string_view, std::string_view>, 2>{{{"sq", "square-"}, {"cu", "cubic-"}}})
        if (written.size() > word.size() && written.starts_with(word) &&
            (written[word.size()] == '.' || written[word.size()] == ' ')) {
            if (!power.empty())
                return std::nullopt;
            power = name;
            written.remove_prefix(word.size());
            while (!written.empty() && (written.front() == '.' || written.front() == ' '))
                written.remove_prefix(1);
        }
    std::string core;
    for (char c : written)
        if (c != '.' && c != ' ')
            core += c;
    if (afterPer)
        if (auto found = periods().find(core); found != periods().end())
            return UnitTerm{power + std::string(found->second), {}, Alone::anywhere};
    // A power of a unit with "per" of its own ("mph²") is none.
    auto powered = [&](std::string_view identifier) {
        return power.empty() || identifier.find("-per-") == std::string_view::npos;
    };
    if (auto found = wholeUnits().find(core); found != wholeUnits().end() && powered(found->second))
        return UnitTerm{power + std::string(found->second), {}, core == "K" ? Alone::afterSpace : Alone::anywhere};
    for (const BaseUnit& base : baseUnits) {
        if (!std::string_view(core).ends_with(base.symbol))
            continue;
        const std::string_view symbol = std::string_view(core).substr(0, core.size() - base.symbol.size());
        const bool binary = base.symbol == "B" && symbol.size() == 2 && symbol[1] == 'i';
        std::string_view name;
        for (const Prefix& prefix : prefixes)
            if (prefix.symbol == symbol && (binary || base.prefixes.find(symbol) != std::string_view::npos))
                name = prefix.name;
        if ((!symbol.empty() && name.empty()) || !powered(base.identifier))
            continue;
        return UnitTerm{power + std::string(name) + std::string(base.identifier), std::string(base.product),
                        symbol.empty() && power.empty() ? base.alone : Alone::anywhere};
    }
    return std::nullopt;
}

// ICU's full English name of a unit, plural unless after one, without the number: "kilopascals",
// "milligrams per deciliter". US speech says "amp" for "ampere".
std::optional<std::string> spelledUnit(const std::string& identifier, bool one)
{
    static std::mutex lock;
    static std::map<std::pair<std::string, bool>, std::optional<std::string>> spelled;
    std::lock_guard<std::mutex> guard(lock);
    auto [found, added] = spelled.try_emplace({identifier, one});
    if (!added)
        return found->second;
    UErrorCode status = U_ZERO_ERROR;
    const icu::MeasureUnit unit = icu::MeasureUnit::forIdentifier(identifier.c_str(), status);
    if (U_FAILURE(status))
        return std::nullopt;
    static const icu::number::LocalizedNumberFormatter english =
        icu::number::NumberFormatter::withLocale(icu::Locale::getUS()).unitWidth(UNUM_UNIT_WIDTH_FULL_NAME);
    const icu::UnicodeString text = english.unit(unit).formatInt(one ? 1 : 2, status).toString(status);
    if (U_FAILURE(status) || text.length() < 3 || text.charAt(0) != (one ? u'1' : u'2') || !u_isUWhiteSpace(text.charAt(1)))
        return std::nullopt;
    std::string words;
    text.tempSubString(2).toUTF8String(words);
    found->second = Text::replaceAll(words, "ampere", "amp");
    return found->second;
}

bool known(const std::string& word, const Lexicon& lexicon)
{
    return lexicon.getWord(word, std::nullopt, std::nullopt, TokenContext{}).phonemes.has_value();
}

// A word of a unit's name; one the dictionaries lack is read as a metric prefix before a word they
// hold ("gigabits"), or as two words they hold ("electronvolts"), or both.
void addUnitWord(Phrase& phrase, const std::string& word, const Lexicon& lexicon)
{
    if (known(word, lexicon)) {
        addWords(phrase, word);
        return;
    }
    std::string_view prefix;
    std::string rest = word;
    for (const Prefix& p : prefixes)
        if (word.size() > p.name.size() && word.starts_with(p.name)) {
            prefix = p.phonemes;
            rest = word.substr(p.name.size());
        }
    const std::size_t first = phrase.size();
    if (known(rest, lexicon)) {
        addWords(phrase, rest);
    } else {
        std::size_t split = 3;
        while (split + 3 <= rest.size() && !(known(rest.substr(0, split), lexicon) && known(rest.substr(split), lexicon)))
            ++split;
        if (split + 3 > rest.size()) {
            addWords(phrase, word);
            return;
        }
        addWords(phrase, rest.substr(0, split));
        addWords(phrase, rest.substr(split));
    }
    phrase[first].prefix = prefix;
}

// A single capital before a name ("100 W Main St"), or an initial before one ("In 2008 N. Musatti"),
// is a letter, not a unit.
bool beforeAName(std::string_view unit, const Match& m)
{
    if (unit.size() != 1 || !std::isupper(static_cast<unsigned char>(unit[0])))
        return false;
    std::int32_t start = m.groupEnds[0];
    if (start < m.text->length() && m.text->charAt(start) == u'.')
        ++start;
    const std::int32_t spaces = start;
    while (start < m.text->length() && u_isUWhiteSpace(m.text->charAt(start)))
        ++start;
    return start > spaces && start + 1 < m.text->length() && u_isupper(m.text->char32At(start)) &&
           u_islower(m.text->char32At(m.text->moveIndex32(start, 1)));
}

}  // namespace

std::string unitPattern()
{
    // One unit: "sq"/"cu" before it, a power after it; "fl oz".
    const std::string term = R"((?:(?:sq|cu)(?:\.\s?|\s))?(?:fl\.?\s?oz|°[CF]?|[\p{L}Ω]{1,5})(?:[²³]|\^[23])?)";
    // An abbreviation's full stop before a word in small letters is no sentence's end ("6 ft. tall").
    return R"((\s)?()" + term + "(?:/" + term + R"()?)(\.(?=\s+\p{Ll}))?)";
}

std::optional<Phrase> unitPhrase(const Match& m, const Lexicon& lexicon)
{
    const std::string& written = m[5];
    const bool afterSpace = !m[4].empty();
    const bool one = digitsOnly(m[2]) == "1" && m[3].empty();
    std::optional<std::string> words;
    if (auto own = ownWords().find(written); own != ownWords().end()) {
        words = std::string(one ? own->second.singular : own->second.plural);
    } else {
        const std::size_t slash = written.find('/');
        const std::optional<UnitTerm> unit = termOf(std::string_view(written).substr(0, slash), false);
        std::optional<UnitTerm> per;
        if (slash != std::string::npos && !(per = termOf(std::string_view(written).substr(slash + 1), true)))
            return std::nullopt;
        auto hasPer = [](const std::optional<UnitTerm>& term) { return term && term->identifier.find("-per-") != std::string::npos; };
        if (!unit || (per && (hasPer(unit) || hasPer(per))))
            return std::nullopt;
        if (!per) {
            // "5 in my bag", "10s", "4K", "Plan 5 B" read as before; "12 in. wide", "12in", "9.58s" are units.
            const bool gluedSeconds = written == "s" && !m[3].empty();
            if (unit->alone == Alone::never || (unit->alone == Alone::afterSpace && !afterSpace && !gluedSeconds) ||
                beforeAName(written, m))
                return std::nullopt;
            if (written == "in" && afterSpace && m[6].empty())
                return std::nullopt;
        }
        const std::string last = unit->product.empty() ? unit->identifier : unit->product;
        words = spelledUnit(last + (per ? "-per-" + per->identifier : ""), one);
        if (words && !unit->product.empty()) {
            const std::optional<std::string> first = spelledUnit(unit->identifier, true);
            words = first ? std::optional(*first + " " + *words) : std::nullopt;
        }
    }
    if (!words)
        return std::nullopt;
    Phrase phrase;
    if (!m[1].empty())
        addWords(phrase, "minus");
    addQuantity(phrase, m[2], m[3]);
    for (std::size_t start = 0; start < words->size();) {
        std::size_t end = std::min(words->find_first_of(" -", start), words->size());
        if (end > start)
            addUnitWord(phrase, words->substr(start, end - start), lexicon);
        start = end + 1;
    }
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
