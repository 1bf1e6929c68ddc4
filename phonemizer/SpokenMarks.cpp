// Marks that stand for words: feet and inches, a multiple, and the section, paragraph and number
// signs.

#include "SpokenForms.h"

#include "NumberToWords.h"

#include <unicode/uchar.h>

namespace Spoken {

namespace {

// The quotation marks open before a position, counted back over at most a long sentence: a
// straight mark opens after a space or a sign and closes before one.
struct OpenQuotes {
    int single = 0, doubled = 0;
};

OpenQuotes quotesOpenBefore(const icu::UnicodeString& text, std::int32_t at)
{
    constexpr std::int32_t reach = 256;
    OpenQuotes open;
    auto boundary = [&](std::int32_t i) { return i < 0 || i >= text.length() || !u_isalnum(text.charAt(i)); };
    // A single mark before two digits stands for the century left out ("the '90s", "’24").
    auto elision = [&](std::int32_t i) {
        return i + 2 < text.length() && u_isdigit(text.charAt(i + 1)) && u_isdigit(text.charAt(i + 2)) &&
               (i + 3 == text.length() || text.charAt(i + 3) == u's' ||
                (!u_isalnum(text.charAt(i + 3)) && text.charAt(i + 3) != text.charAt(i)));
    };
    for (std::int32_t i = std::max(0, at - reach); i < at; ++i) {
        const char16_t c = text.charAt(i);
        int* depth = c == u'"' || c == u'“' || c == u'”' ? &open.doubled
                     : c == u'\'' || c == u'‘' || c == u'’' ? &open.single
                                                           : nullptr;
        if (!depth || (depth == &open.single && elision(i)))
            continue;
        const bool opens = c == u'“' || c == u'‘' || ((c == u'"' || c == u'\'') && boundary(i - 1) && !boundary(i + 1));
        const bool closes = c == u'”' || c == u'"' || ((c == u'’' || c == u'\'') && boundary(i + 1) && !boundary(i - 1));
        if (opens)
            ++*depth;
        else if (closes && *depth > 0)
            --*depth;
    }
    return open;
}

bool inch(std::string_view mark) { return mark == "\"" || mark == "″" || mark == "”"; }

// Whether a mark after a number closes a quotation that it is inside ("“I have 5”") rather than
// standing for feet or inches; primes always stand for them.
bool closesQuotation(const Match& m, std::string_view mark)
{
    if (mark == "′" || mark == "″")
        return false;
    const OpenQuotes open = quotesOpenBefore(*m.text, m.groupStarts[0]);
    return inch(mark) ? open.doubled > 0 : open.single > 0;
}

// A length: the number, and the unit by it.
void addLength(Phrase& phrase, std::string_view integer, std::string_view decimals, std::string_view one,
               std::string_view many)
{
    addQuantity(phrase, integer, decimals);
    addWords(phrase, digitsOnly(integer) == "1" && decimals.empty() ? one : many);
}

}  // namespace

std::optional<Phrase> feetAndInchesPhrase(const Match& m)
{
    if (!m[4].empty() && closesQuotation(m, m[4]))
        return std::nullopt;
    Phrase phrase;
    if (m[2] == "0" && m[3].empty()) {
        addLength(phrase, m[1], "", "foot", "feet");
        return phrase;
    }
    addWords(phrase, NumberToWords::cardinal(valueOf(m[1])));
    addWords(phrase, "foot");
    addQuantity(phrase, m[2], m[3]);
    return phrase;
}

std::optional<Phrase> lengthMarkPhrase(const Match& m)
{
    if (closesQuotation(m, m[3]))
        return std::nullopt;
    Phrase phrase;
    if (inch(m[3]))
        addLength(phrase, m[1], m[2], "inch", "inches");
    else
        addLength(phrase, m[1], m[2], "foot", "feet");
    return phrase;
}

std::optional<Phrase> multiplePhrase(const Match& m)
{
    Phrase phrase;
    addQuantity(phrase, m[1], m[2]);
    addWords(phrase, "times");
    return phrase;
}

std::optional<Phrase> wordMarkPhrase(const Match& m)
{
    Phrase phrase;
    const bool two = m[0] == "§§" || m[0] == "¶¶";
    if (m[0].starts_with("§"))
        addWords(phrase, two ? "sections" : "section");
    else if (m[0].starts_with("¶"))
        addWords(phrase, two ? "paragraphs" : "paragraph");
    else
        addWords(phrase, "number");
    return phrase;
}

}  // namespace Spoken
