// Number reading: numbers spelled out as words, each word looked up in the dictionaries.

#include "Lexicon.h"

#include "NumberToWords.h"
#include "NumberWords.h"
#include "PhonemeTables.h"
#include "Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The reading being built: (phonemes, rating) per looked-up word. A word that no dictionary knows
// leaves the reading incomplete.
struct Reading {
    std::vector<std::pair<std::string, std::int64_t>> parts;
    bool incomplete = false;
};

std::optional<std::string> fractionReading(char32_t character)
{
    for (const auto& fraction : NumberWords::fractions)
        if (fraction.character == character)
            return std::string(fraction.reading);
    return std::nullopt;
}

// "2¾" as "two and three quarters", "½" as "one half"; absent for anything else.
std::optional<std::string> vulgarFractionWords(const std::string& word)
{
    std::u32string chars = Text::toUtf32(word);
    if (chars.empty())
        return std::nullopt;
    std::optional<std::string> fraction = fractionReading(chars.back());
    if (!fraction)
        return std::nullopt;
    std::string whole = Text::toUtf8(std::u32string_view(chars).substr(0, chars.size() - 1));
    if (whole.empty())
        return fraction;
    std::optional<std::string> wholeWords = NumberToWords::cardinal(whole);
    if (!wholeWords || whole.front() == '+' || whole.front() == '-')
        return std::nullopt;
    return *wholeWords + " and " + *fraction;
}

// A fraction written with the fraction slash (U+2044), as NFKC writes the vulgar fractions:
// digits, the slash, digits.
struct Fraction {
    std::string numerator;
    std::string denominator;
};

std::optional<Fraction> fractionParts(std::u32string_view word)
{
    std::size_t slash = word.find(U'⁄');
    if (slash == std::u32string_view::npos || slash == 0 || slash + 1 == word.size())
        return std::nullopt;
    auto digits = [](std::u32string_view part) {
        return std::all_of(part.begin(), part.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
    };
    std::u32string_view numerator = word.substr(0, slash), denominator = word.substr(slash + 1);
    if (!digits(numerator) || !digits(denominator))
        return std::nullopt;
    return Fraction{Text::toUtf8(numerator), Text::toUtf8(denominator)};
}

}  // namespace

bool Lexicon::isNumber(const std::string& input, bool isHead)
{
    if (Text::isAscii(input)) {
        // The same test without decoding: digits, then at most one suffix.
        if (std::none_of(input.begin(), input.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        std::string_view rest = input;
        std::string lower = Text::lower(input);
        for (std::string_view suffix : {"ing", "'d", "ed", "'s", "st", "nd", "rd", "th", "s"})
            if (std::string_view(lower).ends_with(suffix)) {
                rest.remove_suffix(suffix.size());
                break;
            }
        for (std::size_t i = 0; i < rest.size(); ++i) {
            char c = rest[i];
            if ((c >= '0' && c <= '9') || c == ',' || c == '.' || (i == 0 && isHead && c == '-'))
                continue;
            return false;
        }
        return true;
    }
    std::u32string chars = Text::toUtf32(input);
    if (std::none_of(chars.begin(), chars.end(), Text::isNumeric))
        return false;
    std::string lower = Text::lower(input);
    std::string word = input;
    for (std::string_view suffix : {"ing", "'d", "ed", "'s", "st", "nd", "rd", "th", "s"})
        if (lower.ends_with(suffix)) {
            word = Text::toUtf8(std::u32string_view(chars).substr(0, chars.size() - suffix.size()));
            break;
        }
    std::u32string rest = Text::toUtf32(word);
    if (std::optional<Fraction> fraction = fractionParts(rest); fraction)
        return true;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char32_t c = rest[i];
        if (Text::isNumeric(c) || c == U',' || c == U'.' || (i == 0 && isHead && c == U'-'))
            continue;
        return false;
    }
    return true;
}

bool Lexicon::isCurrency(const std::string& word)
{
    std::size_t dots = std::count(word.begin(), word.end(), '.');
    if (dots == 0)
        return true;
    if (dots > 1)
        return false;
    std::string decimals = word.substr(word.find('.') + 1);
    return Text::length(decimals) <= 2 || std::all_of(decimals.begin(), decimals.end(), [](char c) { return c == '0'; });
}

std::string Lexicon::numericIfNeeded(char32_t character)
{
    std::string out;
    if (Text::isNumeric(character) && character >= 0x80) {
        double value = u_getNumericValue(static_cast<UChar32>(character));
        if (value >= 0 && value == std::floor(value) && value < 1e18)
            return std::to_string(static_cast<std::int64_t>(value));
    }
    Text::appendUtf8(out, character);
    return out;
}

std::string Lexicon::appendCurrency(const std::string& phonemes, const std::optional<std::string>& currency) const
{
    if (!currency)
        return phonemes;
    const auto& currencies = PhonemeTables::currencies();
    auto found = currencies.find(*currency);
    if (found == currencies.end())
        return phonemes;
    LookupResult unit = stemS(found->second.unit + "s", std::nullopt, std::nullopt, std::nullopt);
    return unit.phonemes ? phonemes + " " + *unit.phonemes : phonemes;
}

LookupResult Lexicon::getNumber(const std::string& input, const std::optional<std::string>& currency, bool isHead,
                                const std::string& numFlags) const
{
    Reading reading;
    auto appendResult = [&](const LookupResult& result) {
        if (result.phonemes && result.rating)
            reading.parts.emplace_back(*result.phonemes, *result.rating);
        else
            reading.incomplete = true;
    };
    auto appendWord = [&](const std::string& text, bool first, bool escape) {
        std::string words = text;
        if (!escape)
            words = NumberToWords::cardinal(text).value_or(text);
        std::vector<std::string> split = splitLowercaseWords(words);
        for (std::size_t i = 0; i < split.size(); ++i) {
            if (first && i == 0 && split.size() > 1 && split[i] == "one" && numFlags.find('a') != std::string::npos)
                reading.parts.emplace_back("ə", 4);
            else
                appendResult(lookup(split[i], std::nullopt, split[i] == "point" ? std::optional(-2.0) : std::nullopt,
                                    std::nullopt));
        }
    };
    auto readCharacters = [&](const std::string& text) {
        for (char32_t c : Text::toUtf32(text))
            appendWord(Text::toUtf8(std::u32string(1, c)), false, false);
    };

    // The suffix: letters and apostrophes at the very end.
    std::string word = input;
    std::size_t suffixStart = word.size();
    while (suffixStart > 0) {
        char c = word[suffixStart - 1];
        if (!Text::isAsciiLetter(static_cast<unsigned char>(c)) && c != '\'')
            break;
        --suffixStart;
    }
    std::optional<std::string> suffix;
    if (suffixStart < word.size()) {
        suffix = Text::lower(word.substr(suffixStart));
        word.resize(suffixStart);
    }
    if (word.starts_with("-")) {
        appendResult(lookup("minus", std::nullopt, std::nullopt, std::nullopt));
        word.erase(0, 1);
    }

    const auto& currencies = PhonemeTables::currencies();
    const bool ordinalSuffix = suffix && PhonemeTables::ordinals().count(*suffix);
    const bool digitString = isDigitString(word);
    auto currencyWords = currency ? currencies.find(*currency) : currencies.end();

    const std::optional<Fraction> fraction = fractionParts(Text::toUtf32(word));
    if (fraction) {
        // "3⁄4" as "three quarters", "7⁄16" as "seven sixteenths".
        std::optional<std::int64_t> numerator = NumberToWords::parseInteger(fraction->numerator);
        std::optional<std::int64_t> denominator = NumberToWords::parseInteger(fraction->denominator);
        if (!numerator || !denominator) {
            readCharacters(fraction->numerator);
            readCharacters(fraction->denominator);
        } else {
            const bool plural = *numerator != 1;
            std::string below = *denominator == 2   ? (plural ? "halves" : "half")
                                : *denominator == 4 ? "quarter"
                                                    : NumberToWords::ordinal(*denominator);
            appendWord(NumberToWords::cardinal(*numerator) + " " + below, true, true);
            if (plural && *denominator != 2 && !reading.parts.empty())
                reading.parts.back().first = pluralSuffix(reading.parts.back().first).value_or(reading.parts.back().first);
        }
    } else if (digitString && ordinalSuffix) {
        appendWord(NumberToWords::ordinal(word).value_or(word), true, true);
    } else if (reading.parts.empty() && !reading.incomplete && !currency && digitString && word.size() > 1 &&
               word.front() == '0') {
        // "0123" is read digit by digit.
        readCharacters(word);
    } else if (reading.parts.empty() && !reading.incomplete && Text::length(word) == 4 && !currency && digitString) {
        // A plausible year; other four-digit numbers and whole thousands read as cardinals.
        std::int64_t value = NumberToWords::parseInteger(word).value_or(0);
        bool plausibleYear = value >= 1100 && value <= 2099 && value % 1000 != 0;
        appendWord(plausibleYear ? NumberToWords::year(value) : NumberToWords::cardinal(value), true, true);
    } else if (!isHead && word.find('.') == std::string::npos) {
        std::string n = Text::removeAll(word, ',');
        std::size_t length = Text::length(n);
        if (n.starts_with("0") || length > 3) {
            readCharacters(n);
        } else if (length == 3 && !n.ends_with("00")) {
            std::u32string chars = Text::toUtf32(n);
            appendWord(Text::toUtf8(chars.substr(0, 1)), true, false);
            if (chars[1] == U'0') {
                appendResult(lookup("O", std::nullopt, -2.0, std::nullopt));
                readCharacters(Text::toUtf8(chars.substr(2, 1)));
            } else {
                appendWord(Text::toUtf8(chars.substr(1)), false, false);
            }
        } else {
            appendWord(n, true, false);
        }
    } else if (std::count(word.begin(), word.end(), '.') > 1 || !isHead) {
        std::string n = Text::removeAll(word, ',');
        bool first = true;
        std::size_t start = 0;
        for (;;) {
            std::size_t dot = n.find('.', start);
            std::string part = n.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (!part.empty()) {
                std::u32string chars = Text::toUtf32(part);
                bool tailNotZero = std::any_of(chars.begin() + 1, chars.end(), [](char32_t c) { return c != U'0'; });
                if (part.starts_with("0") || (chars.size() != 2 && tailNotZero))
                    readCharacters(part);
                else
                    appendWord(part, first, false);
                first = false;
            }
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
    } else if (currencyWords != currencies.end() && isCurrency(word)) {
        std::string n = Text::removeAll(word, ',');
        std::size_t dot = n.find('.');
        std::string units = n.substr(0, dot);
        std::string subunits = dot == std::string::npos ? std::string() : n.substr(dot + 1);
        // One decimal digit is tenths of the unit: "1.5" is one and fifty hundredths.
        if (Text::length(subunits) == 1)
            subunits += "0";
        struct Amount {
            std::string digits;
            std::optional<std::int64_t> value;  // absent when the digits exceed the 64-bit range
            std::string word;
        };
        auto amountOf = [](const std::string& digits, const std::string& unitWord) {
            std::optional<std::int64_t> value = NumberToWords::parseInteger(digits);
            bool tooLong = !value && isDigitString(digits);
            return Amount{digits, tooLong ? std::nullopt : std::optional(value.value_or(0)), unitWord};
        };
        std::vector<Amount> amounts = {amountOf(units, currencyWords->second.unit),
                                       amountOf(subunits, currencyWords->second.subunit)};
        if (amounts[1].value == 0)
            amounts.pop_back();
        else if (amounts[0].value == 0)
            amounts.erase(amounts.begin());
        for (std::size_t i = 0; i < amounts.size(); ++i) {
            const Amount& amount = amounts[i];
            if (i > 0)
                appendResult(lookup("and", std::nullopt, std::nullopt, std::nullopt));
            if (amount.value)
                appendWord(std::to_string(*amount.value), i == 0, false);
            else
                readCharacters(amount.digits);
            bool single = amount.value && (*amount.value == 1 || *amount.value == -1);
            if (single || amount.word == "pence")
                appendResult(lookup(amount.word, std::nullopt, std::nullopt, std::nullopt));
            else
                appendResult(stemS(amount.word + "s", std::nullopt, std::nullopt, std::nullopt));
        }
    } else if (digitString) {
        if (std::optional<std::string> words = NumberToWords::cardinal(word))
            appendWord(*words, true, true);
        else if (std::optional<std::string> fraction = vulgarFractionWords(word))
            appendWord(*fraction, true, true);
        else
            readCharacters(word);  // beyond the 64-bit range
    } else if (word.find('.') != std::string::npos) {
        std::string n = Text::removeAll(word, ',');
        std::size_t dot = n.find('.');
        std::string integer = n.substr(0, dot);
        std::string decimals = n.substr(dot + 1);
        std::string decimalWords;
        for (char32_t c : Text::toUtf32(decimals)) {
            std::string digit = Text::toUtf8(std::u32string(1, c));
            if (!decimalWords.empty())
                decimalWords += " ";
            decimalWords += NumberToWords::cardinal(digit).value_or(digit);
        }
        std::string text;
        if (dot == 0) {
            text = "point " + decimalWords;
        } else {
            std::optional<std::string> integerWords = NumberToWords::cardinal(integer);
            if (!integerWords && isDigitString(integer)) {
                readCharacters(integer);  // beyond the 64-bit range
            } else {
                text = integerWords.value_or(integer);
            }
            if (!decimals.empty())
                text += (text.empty() ? "point " : " point ") + decimalWords;
        }
        appendWord(text, true, true);
    } else {
        std::string n = Text::removeAll(word, ',');
        std::optional<std::string> words;
        if (ordinalSuffix)
            words = NumberToWords::ordinal(n);
        if (!words)
            words = NumberToWords::cardinal(n);
        if (!words)
            words = vulgarFractionWords(n);
        if (!words && isDigitString(n))
            readCharacters(n);
        else
            appendWord(words.value_or(n), true, true);
    }

    if (reading.incomplete && !reading.parts.empty()) {
        // A word missing from the dictionaries: read the digits one by one instead.
        Reading digits;
        std::swap(reading, digits);
        for (char32_t c : Text::toUtf32(input))
            if (c < 0x80 && c >= '0' && c <= '9')
                readCharacters(std::string(1, static_cast<char>(c)));
        if (reading.incomplete)
            reading.parts.clear();
    }
    if (reading.parts.empty())
        return {};
    std::string phonemes;
    std::int64_t rating = reading.parts.front().second;
    for (const auto& [part, partRating] : reading.parts) {
        if (!phonemes.empty())
            phonemes += " ";
        phonemes += part;
        rating = std::min(rating, partRating);
    }
    if (suffix == "s" || suffix == "'s")
        return {pluralSuffix(phonemes), rating};
    if (suffix == "ed" || suffix == "'d")
        return {edSuffix(phonemes), rating};
    if (suffix == "ing")
        return {ingSuffix(phonemes), rating};
    return {phonemes, rating};
}
