/*
 * Spells 64-bit integers as English cardinals, ordinals and years. The text overloads parse first
 * and return nothing when the text is not an integer in range, and the integer overloads then
 * split off the sign. What remains is an unsigned magnitude, which the helpers break down
 * recursively from the largest scale to the smallest.
 */
#include "NumberToWords.h"

#include "NumberWords.h"

#include <charconv>

namespace NumberToWords {

namespace {

std::string cardinalMagnitude(std::uint64_t n)
{
    if (n < 20)
        return std::string(NumberWords::units[n]);
    if (n < 100) {
        // The tens table starts at twenty, hence the minus 2: 42 takes entry 2 and adds "-two".
        std::string words(NumberWords::tens[n / 10 - 2]);
        if (n % 10)
            words += "-" + std::string(NumberWords::units[n % 10]);
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(NumberWords::units[n / 100]) + " hundred";
        if (n % 100)
            words += " " + cardinalMagnitude(n % 100);
        return words;
    }
    // Relies on the scales running from large to small, as the first one that fits is used. 12345
    // becomes the words for 12, "thousand", then the words for 345.
    for (const auto& [value, word] : NumberWords::scales) {
        if (value > n)
            continue;
        std::string words = cardinalMagnitude(n / value) + " " + std::string(word);
        if (n % value)
            words += " " + cardinalMagnitude(n % value);
        return words;
    }
    return {};
}

// Only the last word turns ordinal: 120 is "one hundred twentieth", and everything before it is
// cardinal. When nothing follows a hundred or a scale, that word takes "th" itself, as in "one
// hundredth".
std::string ordinalMagnitude(std::uint64_t n)
{
    if (n < 20)
        return std::string(NumberWords::ordinalUnits[n]);
    if (n < 100) {
        if (n % 10 == 0)
            return std::string(NumberWords::ordinalTens[n / 10 - 2]);
        return std::string(NumberWords::tens[n / 10 - 2]) + "-" + std::string(NumberWords::ordinalUnits[n % 10]);
    }
    if (n < 1000) {
        std::string words = std::string(NumberWords::units[n / 100]) + " hundred";
        return n % 100 ? words + " " + ordinalMagnitude(n % 100) : words + "th";
    }
    for (const auto& [value, word] : NumberWords::scales) {
        if (value > n)
            continue;
        std::string words = cardinalMagnitude(n / value) + " " + std::string(word);
        return n % value ? words + " " + ordinalMagnitude(n % value) : words + "th";
    }
    return {};
}

std::string yearMagnitude(std::uint64_t n)
{
    // Only four-digit values split into two pairs; others are read as cardinals.
    if (n < 1000 || n > 9999)
        return cardinalMagnitude(n);
    // This and the next case keep 2000 to 2009 from becoming "twenty hundred" or "twenty oh-five".
    // From 2010 on the pairs apply, as in "twenty ten".
    if (n == 2000)
        return "two thousand";
    if (n > 2000 && n < 2010)
        return "two thousand " + cardinalMagnitude(n % 10);
    std::uint64_t high = n / 100, rest = n % 100;
    // 1900 is "nineteen hundred", and below, 1905 is "nineteen oh-five".
    if (rest == 0)
        return cardinalMagnitude(high) + " hundred";
    if (rest < 10)
        return cardinalMagnitude(high) + " oh-" + cardinalMagnitude(rest);
    return cardinalMagnitude(high) + " " + cardinalMagnitude(rest);
}

// The magnitude without negating: the smallest 64-bit integer has no positive counterpart.
std::string signedWords(std::int64_t n, std::string (*magnitude)(std::uint64_t))
{
    if (n >= 0)
        return magnitude(static_cast<std::uint64_t>(n));
    // Unsigned subtraction wraps, so -5 gives 5 and the smallest value gives 2 to the power 63
    // without overflow.
    return "minus " + magnitude(0 - static_cast<std::uint64_t>(n));
}

}  // namespace

std::string cardinal(std::int64_t n) { return signedWords(n, cardinalMagnitude); }
std::string ordinal(std::int64_t n) { return signedWords(n, ordinalMagnitude); }
std::string year(std::int64_t n) { return signedWords(n, yearMagnitude); }

// Accepts one optional sign followed by ASCII digits only; spaces, commas and dots are refused.
// Callers must strip grouping commas first.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    std::string_view number = text.front() == '-' ? text : digits;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value out of range ends here, and number reading relies on the absent result to fall back
    // to single digits.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> cardinal(std::string_view text)
{
    auto n = parseInteger(text);
    return n ? std::optional(cardinal(*n)) : std::nullopt;
}

std::optional<std::string> ordinal(std::string_view text)
{
    auto n = parseInteger(text);
    return n ? std::optional(ordinal(*n)) : std::nullopt;
}

std::optional<std::string> year(std::string_view text)
{
    auto n = parseInteger(text);
    return n ? std::optional(year(*n)) : std::nullopt;
}

}  // namespace NumberToWords
