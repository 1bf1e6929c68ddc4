// Fractions, numbers around a slash and dimensions.

#include "SpokenForms.h"

#include "NumberToWords.h"

namespace Spoken {

namespace {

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

}  // namespace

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

std::optional<Phrase> dimensionsPhrase(const Match& m) { return numbersBetween(m, "by"); }

}  // namespace Spoken
