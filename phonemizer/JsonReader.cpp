/*
 * Walks one JSON text from front to back with a single cursor, pos_, which no read moves back.
 * Callers drive it by the shape they expect: peek to choose a branch, consumeIf and expect for
 * punctuation, readString for keys and values, skipValue for what they do not need. Whitespace is
 * dropped before a token rather than after it. The text is held as a view, so its bytes must
 * outlive the reader, and syntax errors leave through fail as a JsonError.
 */
#include "JsonReader.h"

#include "Text.h"

namespace {
// Depth counts from 0 at the outermost value, so 64 arrays around a number pass and 65 do not.
// This bounds the recursion of skipValue and with it the stack.
constexpr int maxDepth = 64;
}

JsonReader::JsonReader(std::string_view text, std::string name) : text_(text), name_(std::move(name)) {}

void JsonReader::fail(const std::string& what) const
{
    throw JsonError(name_ + ": " + what + " at byte " + std::to_string(pos_));
}

void JsonReader::skipWhitespace()
{
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
        ++pos_;
}

char JsonReader::peek()
{
    skipWhitespace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

void JsonReader::expect(char character)
{
    // peek has already moved past whitespace, so on a mismatch the reported byte is that of the
    // offending character.
    if (peek() != character)
        fail(std::string("expected '") + character + "'");
    ++pos_;
}

bool JsonReader::consumeIf(char character)
{
    if (peek() != character)
        return false;
    ++pos_;
    return true;
}

void JsonReader::readHex4(unsigned& value)
{
    // One check up front covers all four digits, so the loop can index without testing for the
    // end.
    if (pos_ + 4 > text_.size())
        fail("truncated \\u escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = text_[pos_++];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            value |= static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else
            fail("bad \\u escape");
    }
}

std::string JsonReader::readString()
{
    expect('"');
    std::string out;
    for (;;) {
        // Plain runs are copied whole.
        std::size_t run = pos_;
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise compare
        // below 0x20 and end the run.
        while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' && static_cast<unsigned char>(text_[run]) >= 0x20)
            ++run;
        out.append(text_.substr(pos_, run - pos_));
        pos_ = run;
        if (pos_ >= text_.size())
            fail("unterminated string");
        char c = text_[pos_++];
        if (c == '"')
            return out;
        if (static_cast<unsigned char>(c) < 0x20)
            fail("control character in string");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos_ >= text_.size())
            fail("unterminated escape");
        char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned value = 0;
            readHex4(value);
            if (value >= 0xD800 && value < 0xDC00) {
                unsigned low = 0;
                if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                    fail("lone surrogate escape");
                pos_ += 2;
                readHex4(low);
                if (low < 0xDC00 || low >= 0xE000)
                    fail("lone surrogate escape");
                value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            } else if (value >= 0xDC00 && value < 0xE000) {
                fail("lone surrogate escape");
            }
            Text::appendUtf8(out, value);
            break;
        }
        default: fail("bad escape");
        }
    }
}

void JsonReader::readNull()
{
    skipWhitespace();
    if (text_.substr(pos_, 4) != "null")
        fail("expected null");
    pos_ += 4;
}

void JsonReader::skipValue(int depth)
{
    if (depth > maxDepth)
        fail("nesting too deep");
    // Besides returning the character, peek leaves pos_ on the value's first byte, which the
    // substr tests below rely on.
    char c = peek();
    if (c == '"') {
        readString();
    } else if (c == '{') {
        ++pos_;
        if (consumeIf('}'))
            return;
        // A comma must be followed by another key, so a trailing comma fails in readString.
        do {
            readString();
            expect(':');
            skipValue(depth + 1);
        } while (consumeIf(','));
        expect('}');
    } else if (c == '[') {
        ++pos_;
        if (consumeIf(']'))
            return;
        do
            skipValue(depth + 1);
        while (consumeIf(','));
        expect(']');
    } else if (text_.substr(pos_, 4) == "null" || text_.substr(pos_, 4) == "true") {
        pos_ += 4;
    } else if (text_.substr(pos_, 5) == "false") {
        pos_ += 5;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (pos_ == start)
            fail("bad number");
    } else {
        fail("unexpected character");
    }
}

void JsonReader::expectEnd()
{
    if (peek() != '\0')
        fail("text after the value");
}
