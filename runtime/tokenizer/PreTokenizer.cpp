#include "PreTokenizer.h"

#include "TokenizerErrors.h"
#include "Utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/regex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace {

// `\s` -> `\p{White_Space}`, `\S` -> `\P{White_Space}`; other escapes are copied as they are.
std::string withUnicodeWhiteSpace(std::string_view pattern)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '\\' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char escaped = pattern[++i];
        if (escaped == 's')
            out += "\\p{White_Space}";
        else if (escaped == 'S')
            out += "\\P{White_Space}";
        else
            (out += '\\') += escaped;
    }
    return out;
}

// ICU's match-time limit for one match, in its steps of ten thousand match operations
// (a fraction of a millisecond each): a fixed allowance plus one step per thousand UTF-16
// units, since one match of a linear pattern may span the whole text (4 MiB of spaces
// takes some 500 steps). A pattern that backtracks without bound (`(a+)+$`) reaches the
// limit on a short text in tens of milliseconds.
int32_t matchTimeLimit(int32_t units)
{
    return 300 + units / 1000;
}

// Text on which patterns that backtrack without bound show it at once: long runs of each
// character class, each ended by a character of another class.
std::string probeText()
{
    std::string text = "Hello, world! It's 2024-05-01.\n\n  def f(x):\r\n\treturn x ** 2  # ok \u00e9\u4f60\U0001F600 ";
    for (const std::string_view run : {"a", "A", "1", " ", "\n", ".", "'", "\u00e9"}) {
        for (int i = 0; i < 40; ++i)
            text += run;
        text += "!";
    }
    return text;
}

} // namespace

PreTokenizer::PreTokenizer(std::string_view pattern, bool normalizeNfc, bool isolateDigits)
    : normalizeNfc_(normalizeNfc)
    , isolateDigits_(isolateDigits)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(withUnicodeWhiteSpace(pattern)), 0, where, status));
    if (U_FAILURE(status))
        throw UnsupportedTokenizerError("tokenizer.json: pre-tokenizer pattern does not compile (" + std::string(u_errorName(status))
            + " at offset " + std::to_string(where.offset) + "): " + std::string(pattern));
    if (normalizeNfc_) {
        icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status))
            throw TokenizerError("Unicode NFC data is unavailable: " + std::string(u_errorName(status)));
    }
    std::string normalized;
    std::vector<std::string_view> pieces;
    split(probeText(), normalized, pieces);
}

PreTokenizer::~PreTokenizer() = default;
PreTokenizer::PreTokenizer(PreTokenizer&&) noexcept = default;
PreTokenizer& PreTokenizer::operator=(PreTokenizer&&) noexcept = default;

void PreTokenizer::split(std::string_view text, std::string& normalized, std::vector<std::string_view>& pieces) const
{
    pieces.clear();
    normalized.clear();
    if (text.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (normalizeNfc_ && !utf8::isAscii(text)) {
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (nfc->quickCheck(units, status) != UNORM_YES)
            units = nfc->normalize(units, status);
    }
    // UTF-8 offset of every UTF-16 index, so that matches become views into `normalized`.
    const int32_t length = units.length();
    std::vector<std::size_t> offsets(static_cast<std::size_t>(length) + 1);
    normalized.reserve(text.size());
    for (int32_t i = 0; i < length;) {
        const UChar32 c = units.char32At(i);
        const int32_t width = U16_LENGTH(c);
        char buffer[4];
        int32_t written = 0;
        U8_APPEND_UNSAFE(buffer, written, c); // c is a scalar value: fromUTF8 leaves no lone surrogate
        for (int32_t k = 0; k < width; ++k)
            offsets[static_cast<std::size_t>(i + k)] = normalized.size();
        normalized.append(buffer, static_cast<std::size_t>(written));
        i += width;
    }
    offsets[static_cast<std::size_t>(length)] = normalized.size();

    const auto piece = [&](int32_t begin, int32_t end) {
        if (end > begin)
            pieces.emplace_back(normalized.data() + offsets[static_cast<std::size_t>(begin)],
                offsets[static_cast<std::size_t>(end)] - offsets[static_cast<std::size_t>(begin)]);
    };
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(units, status));
    if (matcher)
        matcher->setTimeLimit(matchTimeLimit(length), status);
    // The pattern over [regionBegin, regionEnd): opaque bounds, so a look-ahead at the end
    // of a stretch sees the end of the text.
    const auto splitRegion = [&](int32_t regionBegin, int32_t regionEnd) {
        if (regionEnd <= regionBegin || U_FAILURE(status))
            return;
        matcher->region(regionBegin, regionEnd, status);
        int32_t previousEnd = regionBegin;
        while (U_SUCCESS(status) && matcher->find(status)) {
            const int32_t begin = matcher->start(status);
            const int32_t end = matcher->end(status);
            piece(previousEnd, begin);
            piece(begin, end);
            previousEnd = end;
        }
        if (U_SUCCESS(status))
            piece(previousEnd, regionEnd);
    };
    if (!isolateDigits_) {
        splitRegion(0, length);
    } else {
        int32_t stretch = 0;
        for (int32_t i = 0; i < length && U_SUCCESS(status);) {
            const UChar32 c = units.char32At(i);
            const int32_t next = i + U16_LENGTH(c);
            const int8_t type = u_charType(c);
            if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
                splitRegion(stretch, i);
                piece(i, next);
                stretch = next;
            }
            i = next;
        }
        splitRegion(stretch, length);
    }
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        throw TokenizerError("tokenizer.json: the pre-tokenizer pattern backtracks without bound and was stopped ("
            + std::string(u_errorName(status)) + ")");
    if (U_FAILURE(status))
        throw TokenizerError("tokenizer.json: the pre-tokenizer pattern failed (" + std::string(u_errorName(status)) + ")");
}
