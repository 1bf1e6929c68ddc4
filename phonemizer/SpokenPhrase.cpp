// The helpers that turn a written form's digits into the words of its phrase.

#include "SpokenPhrase.h"

#include "NumberToWords.h"
#include "NumberWords.h"

#include <unicode/uchar.h>

namespace Spoken {

namespace {

// Turns matched digits into the items of a Phrase and fetches the words around a match. Digit
// strings go through digitsOnly and valueOf to NumberToWords, or digit by digit to NumberWords,
// and the resulting English goes through addWords, which appends one item per word. The helpers
// only append to the caller's phrase, so call order is reading order. Neighbouring words are found
// by walking the searched text outward from group 0, in UTF-16 offsets.
bool partOfWord(UChar32 c) { return u_isalnum(c) || c == u'\'' || c == u'’'; }

std::string utf8(const icu::UnicodeString& text, std::int32_t start, std::int32_t end)
{
    std::string out;
    text.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

}  // namespace

std::string Match::wordBefore() const
{
    std::int32_t end = groupStarts[0];
    while (end > 0 && u_isUWhiteSpace(text->charAt(end - 1)))
        --end;
    std::int32_t start = end;
    // char32At yields the whole code point even from its trailing half, and moveIndex32 then steps
    // over both halves, so a surrogate pair is never split.
    while (start > 0 && partOfWord(text->char32At(start - 1)))
        start = text->moveIndex32(start, -1);
    // With no word character there, the range widens to the one code point before end, such as "("
    // or "."; at the text's start it stays empty.
    return utf8(*text, start == end && end > 0 ? text->moveIndex32(end, -1) : start, end);
}

std::string Match::wordAfter() const
{
    std::int32_t start = groupEnds[0];
    while (start < text->length() && u_isUWhiteSpace(text->charAt(start)))
        ++start;
    std::int32_t end = start;
    while (end < text->length() && partOfWord(text->char32At(end)))
        end = text->moveIndex32(end, 1);
    return utf8(*text, start, start == end && end < text->length() ? text->moveIndex32(end, 1) : end);
}

void addWords(Phrase& phrase, std::string_view words)
{
    std::size_t start = 0;
    while (start < words.size()) {
        std::size_t end = words.find_first_of(" -", start);
        if (end == std::string_view::npos)
            end = words.size();
        // "a" in a phrase is the article ("two and a half").
        std::string word(words.substr(start, end - start));
        // Separators in a row give an empty piece, which is skipped; "twenty-three" becomes two
        // items.
        if (end > start)
            phrase.push_back({Item::Kind::word, word, word == "a" ? std::optional<std::string>("DT") : std::nullopt});
        start = end + 1;
    }
}


void addPause(Phrase& phrase) { phrase.push_back({Item::Kind::pause, ","}); }

std::string digitsOnly(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}


std::int64_t valueOf(std::string_view digits)
{
    // A failed parse also gives 0, so callers can't tell it from a real zero.
    return NumberToWords::parseInteger(digits).value_or(0);
}


void addDigits(Phrase& phrase, std::string_view digits)
{
    for (char c : digitsOnly(digits))
        addWords(phrase, c == '0' ? std::string_view("oh") : NumberWords::units[static_cast<std::size_t>(c - '0')]);
}


void addNumberPart(Phrase& phrase, std::string_view digits)
{
    if (digits.size() > 1 && digits.front() == '0')
        addDigits(phrase, digits);
    else if (digits == "0")
        addWords(phrase, "oh");
    else
        addWords(phrase, NumberToWords::cardinal(valueOf(digits)));
}


void addQuantity(Phrase& phrase, std::string_view integer, std::string_view decimals)
{
    // Grouping marks are dropped before parsing: "1,234" is read as 1234.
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
    // Two digits keep a leading zero: "05" is read "oh five".
    if (digits.size() == 2)
        addNumberPart(phrase, digits);
    else
        addWords(phrase, value % 1000 == 0 ? NumberToWords::cardinal(value) : NumberToWords::year(value));
}

Phrase numbersBetween(const Match& m, std::string_view word)
{
    Phrase phrase;
    // An empty group 1 leaves the phrase empty.
    for (std::size_t i = 1; i < m.groups.size() && !m[i].empty(); ++i) {
        if (i > 1)
            addWords(phrase, word);
        addWords(phrase, NumberToWords::cardinal(valueOf(digitsOnly(m[i]))));
    }
    return phrase;
}

const std::array<std::string_view, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

void addDate(Phrase& phrase, std::int64_t month, std::int64_t day, std::string_view year)
{
    // The month must be 1 to 12, as it indexes the table unchecked.
    addWords(phrase, months[static_cast<std::size_t>(month - 1)]);
    addWords(phrase, NumberToWords::ordinal(day));
    addYear(phrase, year);
}

}  // namespace Spoken
