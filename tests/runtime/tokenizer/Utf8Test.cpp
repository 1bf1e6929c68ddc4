/*
 * Compares the lossy UTF-8 reader and the code point encoder with tables of exact bytes.
 * Ill-formed input is judged by how many replacement characters come out, and the encoder is tried
 * at both ends of each encoded length from one to four bytes.
 */
#include "Utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, IllFormedBytesBecomeOneReplacementPerMaximalSubpart)
{
    struct Case {
        const char* fault;
        std::string bytes;
        std::string expected;
    };
    // U+FFFD in UTF-8. F0 9F 98 is a valid start cut short and gives one, while in ED A0 80 the A0
    // cannot follow ED, so the three bytes give one each.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"well-formed text passes", "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80", "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80"},
        {"sequence cut at the end", "ab\xF0\x9F\x98", "ab" + r},
        {"sequence cut by ASCII", "\xE4\xBD" "x", r + "x"},
        {"lone continuation bytes", "\x80\x80", r + r},
        {"surrogate code point", "\xED\xA0\x80", r + r + r},
        {"overlong encoding", "\xC0\xAF", r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string out;
        utf8::appendLossy(out, c.bytes);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Utf8, EachCodePointIsEncodedInTheShortestFormThatDecodesBackToIt)
{
    struct Case {
        char32_t codePoint;
        std::string bytes;
    };
    const Case cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
        // The text already in the string must survive, since append adds to its end.
        std::string out = "a";
        utf8::append(out, c.codePoint);
        EXPECT_EQ(out, "a" + c.bytes);
        EXPECT_EQ(utf8::sequenceLength(c.bytes), c.bytes.size());
    }
}

} // namespace
