// Number reading: numbers spelled out as words, each word looked up in the dictionaries.

#include "Lexicon.h"

#include "NumberToWords.h"
#include "NumberWords.h"
#include "PhonemeTables.h"
#include "Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The endings a number may carry, tried in this order; "ers" makes a name of it ("49ers").
constexpr std::array<std::string_view, 10> numberSuffixes = {"ers", "ing", "'d", "ed", "'s", "st", "nd", "rd", "th", "s"};

// The reading being built: (phonemes, rating) per looked-up word. A word that no dictionary knows
// leaves the reading incomplete.
struct Reading {
    std::vector<std::pair<std::string, std::int64_t>> parts;
    // Set by append and never cleared by a later success, so one missing word marks the whole
    // reading.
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
    // Decoded first because the fraction sign takes several UTF-8 bytes, while here it must come
    // off as one last character.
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
    // NumberToWords::cardinal accepts a sign, so without this test "+2¾" would pass as a plain
    // mixed number.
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
    // Both sides must be non-empty: the digit test below is true for an empty part, so "⁄4" would
    // otherwise count as a fraction. A second slash fails that test, as it is no digit.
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
        // The first match wins and only one ending is cut. "49ers" must lose "ers" before "s" is
        // tried, or "49er" would remain and be refused; "21sts" loses its "s" and then fails on
        // "st".
        for (std::string_view suffix : numberSuffixes)
            if (std::string_view(lower).ends_with(suffix)) {
                rest.remove_suffix(suffix.size());
                break;
            }
        // Commas and dots pass at any position, so "1.2.3" and "1,000" both count. A minus passes
        // only as the first character of a token that begins a word.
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
    for (std::string_view suffix : numberSuffixes)
        if (lower.ends_with(suffix)) {
            // The suffixes are ASCII, so their byte count is also the number of characters to cut
            // from the decoded text.
            word = Text::toUtf8(std::u32string_view(chars).substr(0, chars.size() - suffix.size()));
            break;
        }
    std::u32string rest = Text::toUtf32(word);
    // Accepted as a whole here, since the loop below makes no allowance for the slash.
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

// Tells whether the digits suit a reading in units and subunits, and leaves it to the caller to
// know that the word is a number. "3", "3.50" and "3.000" pass; "3.125" and "1.2.3" do not.
bool Lexicon::isCurrency(const std::string& word)
{
    std::size_t dots = std::count(word.begin(), word.end(), '.');
    if (dots == 0)
        return true;
    if (dots > 1)
        return false;
    // Exactly one dot is left at this point, so find cannot miss.
    std::string decimals = word.substr(word.find('.') + 1);
    return Text::length(decimals) <= 2 || std::all_of(decimals.begin(), decimals.end(), [](char c) { return c == '0'; });
}

std::string Lexicon::numericIfNeeded(char32_t character)
{
    std::string out;
    if (Text::isNumeric(character) && character >= 0x80) {
        // ICU gives a negative marker for a character without a numeric value, which the range
        // test drops. A half has the value 0.5, fails the whole-number test and is kept as the
        // character. The upper bound keeps the cast within 64 bits.
        double value = u_getNumericValue(static_cast<UChar32>(character));
        if (value >= 0 && value == std::floor(value) && value < 1e18)
            return std::to_string(static_cast<std::int64_t>(value));
    }
    Text::appendUtf8(out, character);
    return out;
}

// Adds the unit's name after phonemes that are already built. The number itself is not known here,
// so the form of the name depends on the currency alone. An absent or unknown currency, or a unit
// without phonemes, returns the input unchanged.
std::string Lexicon::appendCurrency(const std::string& phonemes, const std::optional<std::string>& currency) const
{
    if (!currency)
        return phonemes;
    const auto& currencies = PhonemeTables::currencies();
    auto found = currencies.find(*currency);
    if (found == currencies.end())
        return phonemes;
    const PhonemeTables::CurrencyWords& words = found->second;
    LookupResult unit = words.pluralAsSingular ? lookup(words.unit) : stemS(words.unit + "s");
    return unit.phonemes ? phonemes + " " + *unit.phonemes : phonemes;
}

namespace {

// How a number is read, picked from its characters and context before any word is looked up.
enum class NumberForm {
    fraction,       // "3⁄4"
    ordinal,        // "21st"
    digitByDigit,   // "0123"
    year,           // "1984", "2000"
    identifier,     // a number inside a phrase: "route 66", "room 101"
    dottedParts,    // "1.2.3", or decimals inside a phrase
    currency,       // "$3.50"
    cardinal,       // "42", "2½"
    decimal,        // "3.14"
    other,          // grouped digits, other scripts' digits
};

// A number split into its sign, digits and the letters after them: "-3rd" is negative, "3", "rd".
struct NumberParts {
    std::string word;
    std::optional<std::string> suffix;  // lower case
    bool negative = false;
};

// Cuts from the end first and the sign afterwards. "-49ers" loses "ers", then the minus, which
// leaves "49" with negative set. Scanning backwards stops at the first character that is neither
// an ASCII letter nor an apostrophe, so "'s" comes off whole.
NumberParts numberParts(const std::string& input)
{
    NumberParts parts{input, std::nullopt, false};
    std::size_t suffixStart = parts.word.size();
    while (suffixStart > 0) {
        char c = parts.word[suffixStart - 1];
        if (!Text::isAsciiLetter(static_cast<unsigned char>(c)) && c != '\'')
            break;
        --suffixStart;
    }
    if (suffixStart < parts.word.size()) {
        // Lower case lets "21ST" match the ordinal endings, and the comparisons in getNumber rely
        // on it too.
        parts.suffix = Text::lower(parts.word.substr(suffixStart));
        parts.word.resize(suffixStart);
    }
    if (parts.word.starts_with("-")) {
        parts.negative = true;
        parts.word.erase(0, 1);
    }
    return parts;
}

// The form a number is read in; `currency` is the currency the number follows, `knownCurrency` whether its
// names are known.
NumberForm numberForm(const NumberParts& parts, bool currency, bool knownCurrency, bool isHead)
{
    // The first matching test decides, so the order of the tests carries meaning. Moving one
    // changes how numbers that fit several forms are read.
    const std::string& word = parts.word;
    const bool digitString = isDigitString(word);
    const bool hasDot = word.find('.') != std::string::npos;
    if (fractionParts(Text::toUtf32(word)))
        return NumberForm::fraction;
    // Ahead of the year rule, or "1984th" would be read as a year and lose its ordinal ending.
    if (digitString && parts.suffix && PhonemeTables::ordinals().count(*parts.suffix))
        return NumberForm::ordinal;
    // Ahead of the year rule: digits after a leading zero are a code ("0123"), neither year nor quantity.
    if (!parts.negative && !currency && digitString && word.size() > 1 && word.front() == '0')
        return NumberForm::digitByDigit;
    // A sign or a currency makes four digits a quantity: "-1984" and "$1984" go on to the later
    // tests.
    if (!parts.negative && Text::length(word) == 4 && !currency && digitString)
        return NumberForm::year;
    if (!isHead && !hasDot)
        return NumberForm::identifier;
    // Tokens inside a phrase without a dot have already left, so the second condition catches
    // those with a dot, even a single one.
    if (std::count(word.begin(), word.end(), '.') > 1 || !isHead)
        return NumberForm::dottedParts;
    // The only way to the currency form, and it requires known names; read depends on that when it
    // dereferences the currency pointer. "$3.125" fails isCurrency and goes on to be read as a
    // decimal.
    if (knownCurrency && Lexicon::isCurrency(word))
        return NumberForm::currency;
    if (digitString)
        return NumberForm::cardinal;
    if (hasDot)
        return NumberForm::decimal;
    return NumberForm::other;
}

// Builds a number's reading word by word, each word looked up in the dictionaries.
class NumberReader {
public:
    // Keeps references to both arguments, so the lexicon and the flags must outlive the reader.
    NumberReader(const Lexicon& lexicon, const std::string& numFlags) : lexicon_(lexicon), numFlags_(numFlags) {}

    void read(NumberForm form, const NumberParts& parts, const PhonemeTables::CurrencyWords* currency);
    // After a word no dictionary knows: the input's ASCII digits one by one, or nothing.
    void readDigitsInstead(const std::string& input);
    const Reading& reading() const { return reading_; }

    // A word lacking phonemes or a rating adds no part but marks the reading incomplete. Later
    // words are still appended, so the caller must check the mark before using the parts.
    void append(const LookupResult& result)
    {
        if (result.phonemes && result.rating)
            reading_.parts.emplace_back(*result.phonemes, *result.rating);
        else
            reading_.incomplete = true;
    }

private:
    // `text` spelled out (unless `spelled` already), each word looked up; "one" opening a longer run reads
    // as "a" when the flags hold 'a'.
    void appendWords(const std::string& text, bool first, bool spelled);
    void readCharacters(const std::string& text);

    void readFraction(const std::string& word);
    void readYear(const std::string& word);
    void readIdentifier(const std::string& word);
    void readDottedParts(const std::string& word);
    void readCurrency(const std::string& word, const PhonemeTables::CurrencyWords& currency);
    void readCardinal(const std::string& word);
    void readDecimal(const std::string& word);
    void readOther(const std::string& word, bool ordinalSuffix);

    const Lexicon& lexicon_;
    const std::string& numFlags_;
    // Grows in spoken order across calls; only readDigitsInstead starts it over.
    Reading reading_;
};

void NumberReader::appendWords(const std::string& text, bool first, bool spelled)
{
    // Text that is no 64-bit integer has no cardinal and is split as it stands.
    std::string words = spelled ? text : NumberToWords::cardinal(text).value_or(text);
    std::vector<std::string> split = splitLowercaseWords(words);
    for (std::size_t i = 0; i < split.size(); ++i) {
        // With the flag, "100" opens with the weak vowel in place of "one", while a lone "1" is a
        // single word and stays "one". The replacement skips the dictionaries and so brings its
        // own fixed rating.
        if (first && i == 0 && split.size() > 1 && split[i] == "one" && numFlags_.find('a') != std::string::npos)
            reading_.parts.emplace_back("ə", 4);
        else
            append(lexicon_.lookup(split[i], {.stress = split[i] == "point" ? std::optional(-2.0) : std::nullopt}));
    }
}

// Each character is its own run of one word, so "12" gives "one" and "two" and never "twelve".
// Passing false for `first` keeps the 'a' flag out of it.
void NumberReader::readCharacters(const std::string& text)
{
    for (char32_t c : Text::toUtf32(text))
        appendWords(Text::toUtf8(std::u32string(1, c)), false, false);
}

void NumberReader::read(NumberForm form, const NumberParts& parts, const PhonemeTables::CurrencyWords* currency)
{
    const std::string& word = parts.word;
    switch (form) {
    case NumberForm::fraction:
        return readFraction(word);
    case NumberForm::ordinal:
        // The words already hold the ordinal ending, so `spelled` is true and getNumber adds
        // nothing for "st", "nd", "rd" or "th".
        return appendWords(NumberToWords::ordinal(word).value_or(word), true, true);
    case NumberForm::digitByDigit:
        return readCharacters(word);
    case NumberForm::year:
        return readYear(word);
    case NumberForm::identifier:
        return readIdentifier(word);
    case NumberForm::dottedParts:
        return readDottedParts(word);
    case NumberForm::currency:
        // The pointer is set whenever this form is chosen, because numberForm asks for a known
        // currency and getNumber passes its entry in that case.
        return readCurrency(word, *currency);
    case NumberForm::cardinal:
        return readCardinal(word);
    case NumberForm::decimal:
        return readDecimal(word);
    case NumberForm::other:
        return readOther(word, parts.suffix && PhonemeTables::ordinals().count(*parts.suffix));
    }
}

// "3⁄4" as "three quarters", "7⁄16" as "seven sixteenths".
void NumberReader::readFraction(const std::string& word)
{
    // Dereferenced without a test because numberForm picks this form only after the same split
    // succeeded on the same word.
    const Fraction fraction = *fractionParts(Text::toUtf32(word));
    std::optional<std::int64_t> numerator = NumberToWords::parseInteger(fraction.numerator);
    std::optional<std::int64_t> denominator = NumberToWords::parseInteger(fraction.denominator);
    // Both parts are non-empty digit strings, so a failure means a value beyond 64 bits. The
    // digits are then read singly, with the slash unspoken.
    if (!numerator || !denominator) {
        readCharacters(fraction.numerator);
        readCharacters(fraction.denominator);
        return;
    }
    const bool plural = *numerator != 1;
    // Halves and quarters have names of their own; other denominators use the ordinal, so 16 gives
    // "sixteenth". "halves" is spelled out here because its plural is irregular.
    std::string below = *denominator == 2   ? (plural ? "halves" : "half")
                        : *denominator == 4 ? "quarter"
                                            : NumberToWords::ordinal(*denominator);
    appendWords(NumberToWords::cardinal(*numerator) + " " + below, true, true);
    // The plural goes on the phonemes of the last word, turning "seven sixteenth" into "seven
    // sixteenths"; two is left out as "halves" is already plural. If the last word was missing,
    // the wrong part is changed, but the reading is then incomplete and getNumber replaces it.
    if (plural && *denominator != 2 && !reading_.parts.empty()) {
        std::string& last = reading_.parts.back().first;
        last = lexicon_.pluralSuffix(last).value_or(last);
    }
}

// A plausible year; other four-digit numbers and whole thousands read as cardinals.
// Narrower than reading every four digits as a year, which misreads quantities ("ten hundred" for 1000).
void NumberReader::readYear(const std::string& word)
{
    std::int64_t value = NumberToWords::parseInteger(word).value_or(0);
    // 1984 gives "nineteen eighty-four" and 2005 "two thousand five". 1000 and 2000 fail the last
    // condition, 1050 and 2150 the range, and those read as cardinals.
    bool plausibleYear = value >= 1100 && value <= 2099 && value % 1000 != 0;
    appendWords(plausibleYear ? NumberToWords::year(value) : NumberToWords::cardinal(value), true, true);
}

// Short numbers as words, "101" as "one O one", longer ones digit by digit.
void NumberReader::readIdentifier(const std::string& word)
{
    std::string n = Text::removeAll(word, ',');
    std::size_t length = Text::length(n);
    // Commas are gone by now, so "1,234" counts as four digits and is read one by one.
    if (n.starts_with("0") || length > 3) {
        readCharacters(n);
    } else if (length == 3 && !n.ends_with("00")) {
        std::u32string chars = Text::toUtf32(n);
        appendWords(Text::toUtf8(chars.substr(0, 1)), true, false);
        if (chars[1] == U'0') {
            append(lexicon_.lookup("O", {.stress = -2.0}));
            readCharacters(Text::toUtf8(chars.substr(2, 1)));
        } else {
            appendWords(Text::toUtf8(chars.substr(1)), false, false);
        }
    } else {
        appendWords(n, true, false);
    }
}

// Each part between the dots on its own, the dots unspoken.
void NumberReader::readDottedParts(const std::string& word)
{
    std::string n = Text::removeAll(word, ',');
    bool first = true;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = n.find('.', start);
        std::string part = n.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Leading, trailing or doubled dots give empty parts, which are skipped. The test also
        // makes begin() + 1 below valid.
        if (!part.empty()) {
            std::u32string chars = Text::toUtf32(part);
            bool tailNotZero = std::any_of(chars.begin() + 1, chars.end(), [](char32_t c) { return c != U'0'; });
            // "5", "10" and "200" are read as words; "05" and "125" go digit by digit. Two-digit
            // parts are words unless they start with zero, and other lengths only when zeros alone
            // follow the first digit.
            if (part.starts_with("0") || (chars.size() != 2 && tailNotZero))
                readCharacters(part);
            else
                appendWords(part, first, false);
            // Only the opening part may have its "one" replaced under the 'a' flag.
            first = false;
        }
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
}

// "3.50" after "$" as "three dollars and fifty cents".
void NumberReader::readCurrency(const std::string& word, const PhonemeTables::CurrencyWords& currency)
{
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
        // Two kinds of failure are told apart here: a digit string that will not parse is too
        // large and keeps its value absent, to be read by digits later, while any other text
        // counts as 0.
        std::optional<std::int64_t> value = NumberToWords::parseInteger(digits);
        bool tooLong = !value && isDigitString(digits);
        return Amount{digits, tooLong ? std::nullopt : std::optional(value.value_or(0)), unitWord};
    };
    std::vector<Amount> amounts = {amountOf(units, currency.unit), amountOf(subunits, currency.subunit)};
    // Drops a zero amount: "3.00" keeps only the units and "0.50" only the subunits. The subunits
    // are tested first, so "0.00" still leaves "zero" units and the list never becomes empty. An
    // absent value does not equal 0, so an oversized amount stays.
    if (amounts[1].value == 0)
        amounts.pop_back();
    else if (amounts[0].value == 0)
        amounts.erase(amounts.begin());
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        const Amount& amount = amounts[i];
        if (i > 0)
            append(lexicon_.lookup("and"));
        // Going through the parsed value drops leading zeros, so the "05" of "3.05" reads as
        // "five".
        if (amount.value)
            appendWords(std::to_string(*amount.value), i == 0, false);
        else
            readCharacters(amount.digits);
        bool single = amount.value && (*amount.value == 1 || *amount.value == -1);
        // "pence" is already plural and must not take another "s". An amount too large to parse is
        // never single, so it gets the plural form.
        if (single || amount.word == "pence" || currency.pluralAsSingular)
            append(lexicon_.lookup(amount.word));
        else
            append(lexicon_.stemS(amount.word + "s"));
    }
}

void NumberReader::readCardinal(const std::string& word)
{
    if (std::optional<std::string> words = NumberToWords::cardinal(word))
        appendWords(*words, true, true);
    else if (std::optional<std::string> fraction = vulgarFractionWords(word))
        appendWords(*fraction, true, true);
    else
        readCharacters(word);  // beyond the 64-bit range
}

// "3.14" as "three point one four".
void NumberReader::readDecimal(const std::string& word)
{
    std::string n = Text::removeAll(word, ',');
    std::size_t dot = n.find('.');
    std::string integer = n.substr(0, dot);
    std::string decimals = n.substr(dot + 1);
    std::string decimalWords;
    // Decimals are spelled digit by digit, so "14" becomes "one four" and not "fourteen".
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
        // These digits go into the reading at once, ahead of the words appended at the end, so the
        // spoken order holds. `text` stays empty, which is why "point" then goes without a leading
        // space.
        if (!integerWords && isDigitString(integer))
            readCharacters(integer);  // beyond the 64-bit range
        else
            text = integerWords.value_or(integer);
        // A trailing dot, as in "3.", is not spoken.
        if (!decimals.empty())
            text += (text.empty() ? "point " : " point ") + decimalWords;
    }
    appendWords(text, true, true);
}

void NumberReader::readOther(const std::string& word, bool ordinalSuffix)
{
    std::string n = Text::removeAll(word, ',');
    std::optional<std::string> words;
    // Grouped digits reach this form with their ending, so "1,000th" becomes "1000" and is spelled
    // as an ordinal. Each later attempt runs only if the one before gave no words.
    if (ordinalSuffix)
        words = NumberToWords::ordinal(n);
    if (!words)
        words = NumberToWords::cardinal(n);
    if (!words)
        words = vulgarFractionWords(n);
    // Digits that still have no words exceed the 64-bit range.
    if (!words && isDigitString(n))
        readCharacters(n);
    else
        appendWords(words.value_or(n), true, true);
}

void NumberReader::readDigitsInstead(const std::string& input)
{
    // Starting over drops the words found so far, including a leading "minus", so the two readings
    // do not mix. Signs, separators and suffix letters in the input are skipped.
    reading_ = {};
    for (char32_t c : Text::toUtf32(input))
        if (c < 0x80 && c >= '0' && c <= '9')
            readCharacters(std::string(1, static_cast<char>(c)));
    // If a digit is missing as well, the parts are cleared so that getNumber returns an empty
    // result, not a number with a gap.
    if (reading_.incomplete)
        reading_.parts.clear();
}

}  // namespace

// Splits the input, picks a form, lets the reader collect the words, then joins them and puts the
// suffix on the end. The result is empty when no reading could be built.
LookupResult Lexicon::getNumber(const std::string& input, const std::optional<std::string>& currency, bool isHead,
                                const std::string& numFlags) const
{
    const NumberParts parts = numberParts(input);
    const auto& currencies = PhonemeTables::currencies();
    auto currencyWords = currency ? currencies.find(*currency) : currencies.end();
    const bool knownCurrency = currencyWords != currencies.end();

    NumberReader reader(*this, numFlags);
    // Appended before the number so that it is spoken first; the reader gets the word without its
    // sign.
    if (parts.negative)
        reader.append(lookup("minus"));
    reader.read(numberForm(parts, currency.has_value(), knownCurrency, isHead), parts,
                knownCurrency ? &currencyWords->second : nullptr);
    // With no parts at all, the digits are not tried and the empty result is returned below.
    if (reader.reading().incomplete && !reader.reading().parts.empty())
        reader.readDigitsInstead(input);  // a word missing from the dictionaries

    const Reading& reading = reader.reading();
    // Must come before front(), which needs at least one part.
    if (reading.parts.empty())
        return {};
    std::string phonemes;
    std::int64_t rating = reading.parts.front().second;
    for (const auto& [part, partRating] : reading.parts) {
        if (!phonemes.empty())
            phonemes += " ";
        phonemes += part;
        // The number is only as sure as its least sure word: ratings of 4 and 3 give 3.
        rating = std::min(rating, partRating);
    }
    const std::optional<std::string>& suffix = parts.suffix;
    // The ending applies to the joined phonemes and so lands on the last word: "1990s" is
    // "nineteen ninety" with a plural ending. It is added after a digit-by-digit reading too.
    if (suffix == "s" || suffix == "'s")
        return {pluralSuffix(phonemes), rating};
    if (suffix == "ed" || suffix == "'d")
        return {edSuffix(phonemes), rating};
    if (suffix == "ing")
        return {ingSuffix(phonemes), rating};
    if (suffix == "ers")
        return {pluralSuffix(phonemes + "əɹ"), rating};  // "forty-niners"
    return {phonemes, rating};
}
