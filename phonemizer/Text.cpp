/*
 * Moves text between UTF-8 bytes and code points, classifies single characters and rewrites
 * strings by case, normalization and replacement. toUtf32 steps through the bytes with decodeNext,
 * which moves the caller's index, and toUtf8 reverses it through appendUtf8. Case changes and
 * normalization answer pure ASCII input with plain byte work and take other input through an ICU
 * UTF-16 string and back. The functions share no state of their own, so they can be called in any
 * order.
 */
#include "Text.h"

#include "Utf8Encoder.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace Text {

// Needs i below text.size(). It moves i by at least one byte even on malformed input, so a loop
// that runs until the end of the text terminates.
char32_t decodeNext(std::string_view text, std::size_t& i)
{
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The lead byte gives the length: 0xE2 means three bytes. A stray continuation byte (0x80 to
    // 0xBF) or a sequence cut off by the end of the text uses up one byte and gives U+FFFD.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) {
        ++i;
        return U'\uFFFD';
    }
    // The mask keeps the payload bits of the lead byte. For E2 80 99 it is 0x0F, leaving 2; two
    // rounds of six more bits give 0x80 and then 0x2019.
    char32_t cp = c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return cp;
}

std::u32string toUtf32(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        out += decodeNext(text, i);
    return out;
}

void appendUtf8(std::string& out, char32_t cp)
{
    utf8::append(out, cp);
}

std::string toUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        appendUtf8(out, cp);
    return out;
}

std::size_t length(std::string_view text)
{
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx, so counting the others counts characters: "é" is
    // C3 A9 and counts once.
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

bool isAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

bool isLetter(char32_t c)
{
    // Setting bit 0x20 folds capitals onto small letters. The neighbours stay outside the range:
    // '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
    if (c < 0x80)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_isalpha(static_cast<UChar32>(c));
}

bool isUppercase(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z';
    return u_isUUppercase(static_cast<UChar32>(c));
}

bool isNumeric(char32_t c)
{
    if (c < 0x80)
        return c >= '0' && c <= '9';
    // Wider than digits: "½" has a numeric value too.
    return u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}

bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace {

std::string fromIcu(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string lower(std::string_view text)
{
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    }
    // The root locale keeps the result independent of the machine's language; Turkish rules would
    // turn "I" into a dotless letter.
    return fromIcu(icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()));
}

std::string upper(std::string_view text)
{
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        return out;
    }
    return fromIcu(icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()));
}

std::string capitalizedWords(std::string_view text)
{
    if (isAscii(text)) {
        std::string out(text);
        bool inWord = false;
        for (char& c : out) {
            // An apostrophe or digit counts as part of a word, so "don't" becomes "Don't" and not
            // "Don'T", and "3rd" keeps its small r.
            bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
            if (c >= 'a' && c <= 'z' && !inWord)
                c = static_cast<char>(c - 32);
            else if (c >= 'A' && c <= 'Z' && inWord)
                c = static_cast<char>(c + 32);
            inWord = alnum;
        }
        return out;
    }
    return fromIcu(icu::UnicodeString::fromUTF8(text).toTitle(nullptr, icu::Locale::getRoot()));
}

std::string upperFirst(std::string_view text)
{
    if (text.empty())
        return {};
    if (static_cast<unsigned char>(text.front()) < 0x80) {
        std::string out(text);
        if (out[0] >= 'a' && out[0] <= 'z')
            out[0] = static_cast<char>(out[0] - 32);
        return out;
    }
    // Takes the whole first code point, since a single byte of it cannot be cased. The result may
    // grow: "ß" becomes "SS".
    std::u32string chars = toUtf32(text);
    std::string first = upper(toUtf8(chars.substr(0, 1)));
    return first + toUtf8(std::u32string_view(chars).substr(1));
}

namespace {

std::string normalize(std::string_view text, const icu::Normalizer2* normalizer)
{
    // ASCII text is already in normal form. A null normalizer or a failing ICU call gives the text
    // back unchanged.
    if (isAscii(text) || !normalizer)
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    return U_SUCCESS(status) ? fromIcu(normalized) : std::string(text);
}

}  // namespace

std::string nfkc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    return normalize(text, icu::Normalizer2::getNFKCInstance(status));
}

std::string nfc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    return normalize(text, icu::Normalizer2::getNFCInstance(status));
}

std::string withoutDiacritics(std::string_view text)
{
    if (isAscii(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString decomposed = decomposition->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString kept;
    // Steps by code point so that surrogate pairs stay together. "é" arrives as "e" plus U+0301;
    // the mark is dropped and "e" is kept.
    for (std::int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            kept.append(c);
    }
    return nfc(fromIcu(kept));
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string removeAll(std::string_view text, char character)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != character)
            out += c;
    return out;
}

}  // namespace Text
