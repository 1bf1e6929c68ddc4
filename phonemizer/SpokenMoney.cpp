// Amounts of money with a currency's sign or code, and amounts with a scale letter ("1.2M", "$5k").

#include "SpokenForms.h"

#include "PhonemeTables.h"
#include "Text.h"

#include <unicode/uchar.h>
#include <unicode/ucurr.h>

#include <algorithm>
#include <array>
#include <map>

namespace Spoken {

namespace {

struct CurrencyWords {
    std::string singular, plural;
};

// The word a scale letter or word after a number stands for: "k" for thousand, "bn" for billion.
std::optional<std::string_view> scaleWord(std::string_view written)
{
    if (written == "k" || written == "K" || written == "thousand")
        return "thousand";
    if (written == "m" || written == "M" || written == "million")
        return "million";
    if (written == "B" || written == "bn" || written == "billion")
        return "billion";
    if (written == "T" || written == "tn" || written == "trillion")
        return "trillion";
    return std::nullopt;
}

// A currency's name whose plural is the singular.
bool invariantPlural(std::string_view name)
{
    static constexpr std::array<std::string_view, 18> same = {
        "yen", "won", "dong", "baht", "riel", "kip", "rand", "yuan", "tenge", "lari", "manat", "tugrik",
        "naira", "cedi", "guarani", "lira", "afghani", "dram"};
    return std::find(same.begin(), same.end(), name) != same.end();
}

// The words of a currency sign: those of the signs number reading knows, else the last word of the
// sign's Unicode name ("INDIAN RUPEE SIGN", "THAI CURRENCY SYMBOL BAHT").
std::optional<CurrencyWords> signWords(const std::string& sign)
{
    if (auto known = PhonemeTables::currencies().find(sign); known != PhonemeTables::currencies().end()) {
        const std::string unit = known->second.unit;
        return CurrencyWords{unit, known->second.pluralAsSingular ? unit : unit + "s"};
    }
    std::u32string characters = Text::toUtf32(sign);
    if (characters.size() != 1 || u_charType(static_cast<UChar32>(characters[0])) != U_CURRENCY_SYMBOL)
        return std::nullopt;
    char name[128];
    UErrorCode status = U_ZERO_ERROR;
    u_charName(static_cast<UChar32>(characters[0]), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    std::string_view words(name);
    if (words.ends_with(" SIGN"))
        words.remove_suffix(5);
    std::size_t space = words.rfind(' ');
    std::string unit = Text::lower(space == std::string_view::npos ? words : words.substr(space + 1));
    if (unit.empty())
        return std::nullopt;
    return CurrencyWords{unit, invariantPlural(unit) ? unit : unit + "s"};
}

// The English names of the currencies whose codes people write beside an amount ("CHF 20"); codes
// that are also words or names ("TOP", "ALL", "PHP") are not among them.
std::optional<CurrencyWords> codeWords(const std::string& code)
{
    static constexpr std::array<std::string_view, 32> written = {
        "USD", "EUR", "GBP", "JPY", "CHF", "CAD", "AUD", "NZD", "CNY", "INR", "KRW", "RUB", "TRY", "VND", "SEK", "NOK",
        "DKK", "PLN", "CZK", "HUF", "BRL", "MXN", "ZAR", "SGD", "HKD", "THB", "IDR", "ILS", "AED", "SAR", "NGN", "UAH"};
    if (std::find(written.begin(), written.end(), code) == written.end())
        return std::nullopt;
    const icu::UnicodeString isoCode = icu::UnicodeString::fromUTF8(code);
    auto name = [&](const char* count) -> std::optional<std::string> {
        UErrorCode status = U_ZERO_ERROR;
        UBool isChoiceFormat = false;
        std::int32_t length = 0;
        const UChar* found = ucurr_getPluralName(isoCode.getBuffer(), "en", &isChoiceFormat, count, &length, &status);
        if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || !found)
            return std::nullopt;
        std::string out;
        icu::UnicodeString(found, length).toUTF8String(out);
        return Text::lower(out);
    };
    std::optional<std::string> singular = name("one"), plural = name("other");
    if (!singular || !plural)
        return std::nullopt;
    return CurrencyWords{*singular, *plural};
}

// A currency's words, with the letters of a country's initials spelled ("US dollars").
void addCurrency(Phrase& phrase, std::string_view words, bool upperCaseInitials)
{
    for (std::size_t start = 0; start < words.size();) {
        std::size_t end = std::min(words.find(' ', start), words.size());
        std::string word(words.substr(start, end - start));
        if (upperCaseInitials && word == "us")
            phrase.push_back({Item::Kind::spelled, "US"});
        else
            addWords(phrase, word);
        start = end + 1;
    }
}

// The amount, its scale and the currency after them; the signs number reading knows are read
// there, unless a scale follows the amount.
std::optional<Phrase> moneyPhrase(const std::string& unit, const std::string& integer, const std::string& decimals,
                                  const std::string& scaleLetter, const std::string& scale)
{
    const std::string& written = !scaleLetter.empty() ? scaleLetter : scale;
    std::optional<std::string_view> scaleName = written.empty() ? std::nullopt : scaleWord(written);
    if (!written.empty() && !scaleName)
        return std::nullopt;
    const bool code = unit.size() == 3 && std::all_of(unit.begin(), unit.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!code && !scaleName && PhonemeTables::currencies().count(unit))
        return std::nullopt;
    std::optional<CurrencyWords> words = code ? codeWords(unit) : signWords(unit);
    if (!words)
        return std::nullopt;
    Phrase phrase;
    addQuantity(phrase, integer, decimals);
    if (scaleName)
        addWords(phrase, *scaleName);
    const bool one = digitsOnly(integer) == "1" && decimals.empty() && !scaleName;
    addCurrency(phrase, one ? words->singular : words->plural, code);
    return phrase;
}

}  // namespace

std::optional<Phrase> moneyBeforePhrase(const Match& m) { return moneyPhrase(m[1], m[2], m[3], m[4], m[5]); }

std::optional<Phrase> moneyAfterPhrase(const Match& m)
{
    return moneyPhrase(!m[5].empty() ? m[5] : m[6], m[1], m[2], m[3], m[4]);
}

std::optional<Phrase> moneyRangePhrase(const Match& m)
{
    std::optional<CurrencyWords> words = signWords(m[1]);
    std::optional<std::string_view> low = scaleWord(m[3]), high = scaleWord(m[5]);
    if (!words || (!m[3].empty() && !low) || (!m[5].empty() && !high))
        return std::nullopt;
    Phrase phrase;
    addQuantity(phrase, m[2], "");
    if (low)
        addWords(phrase, *low);
    addWords(phrase, "to");
    addQuantity(phrase, m[4], "");
    if (high)
        addWords(phrase, *high);
    addCurrency(phrase, words->plural, false);
    return phrase;
}

std::optional<Phrase> moneyPerPhrase(const Match& m, const Lexicon& lexicon)
{
    static const std::map<std::string, std::string_view, std::less<>> periods = {
        {"mo", "month"}, {"yr", "year"}, {"wk", "week"}, {"hr", "hour"}};
    // The signs number reading knows read their amounts there ("and ninety-nine pence").
    std::optional<Phrase> phrase;
    if (PhonemeTables::currencies().count(m[1])) {
        if (std::optional<std::string> amount = lexicon.getNumber(m[2], m[1], true, "").phonemes)
            phrase = Phrase{{Item::Kind::phonemes, *amount}};
    } else {
        const std::size_t point = std::min(m[2].find('.'), m[2].size());
        phrase = moneyPhrase(m[1], m[2].substr(0, point), m[2].substr(std::min(point + 1, m[2].size())), "", "");
    }
    if (!phrase)
        return std::nullopt;
    addWords(*phrase, "per");
    auto period = periods.find(m[3]);
    addWords(*phrase, period != periods.end() ? period->second : std::string_view(m[3]));
    return phrase;
}

std::optional<Phrase> scaledNumberPhrase(const Match& m)
{
    // "4K" is the screen and the race, "250K" and "2.5K" thousands; a whole number with a letter
    // is a scale only before a word in small letters ("7B parameters", not "221B Baker Street"),
    // and never an address's unit ("Apt. 4B").
    const std::string next = m.wordAfter();
    const bool beforeWord = !next.empty() && u_islower(static_cast<unsigned char>(next.front()));
    if (afterAddressUnit(m) || ((!beforeWord || (m[3] == "K" && valueOf(digitsOnly(m[1])) < 20)) && m[2].empty()))
        return std::nullopt;
    std::optional<std::string_view> scale = scaleWord(m[3]);
    if (!scale)
        return std::nullopt;
    Phrase phrase;
    addQuantity(phrase, m[1], m[2]);
    addWords(phrase, *scale);
    return phrase;
}

}  // namespace Spoken
