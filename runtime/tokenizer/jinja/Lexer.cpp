/*
 * Turns template source into a flat list of tokens by moving one byte position forward from start
 * to end. The main loop finds the next tag opener, trims and emits the text before it, then hands
 * over to the comment, raw or tag reader. Each reader leaves the position past its closing
 * delimiter and past the whitespace that delimiter removes, so the loop can resume there. Inside a
 * tag, names, numbers, strings and operators become tokens until the closing delimiter appears
 * where a token could start. The list ends with an End token, and malformed input throws a
 * TemplateError with a byte offset.
 */
#include "Lexer.h"

#include "TemplateError.h"

#include "Utf8.h"

#include <cctype>
#include <optional>

namespace jinja {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isNameStart(char c)
{
    // The cast matters: a byte of a multi-byte UTF-8 character can be negative as a plain char,
    // and passing that to isalpha is undefined behaviour.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Lexer {
public:
    // Both the source view and the name are borrowed, so they must outlive the lexer. The tokens
    // own their text and do not.
    Lexer(std::string_view source, const std::string& name) : source_(source), name_(name) {}

    std::vector<Token> run()
    {
        while (position_ < source_.size()) {
            // Text runs up to the next opener, or to the end of the source when there is none.
            const auto tag = findTag(position_);
            const std::size_t textEnd = tag.value_or(source_.size());
            std::string text(source_.substr(position_, textEnd - position_));
            if (!tag) {
                emitText(std::move(text), position_);
                break;
            }
            const char kind = source_[*tag + 1];
            // An opener can be the last two bytes of the source, so the modifier is read only if a
            // third byte exists.
            const char modifier = *tag + 2 < source_.size() ? source_[*tag + 2] : '\0';
            // Trimming has to come before emitText, which drops empty text: the two spaces in "\n
            // {% if x %}" go, and text that was nothing but indent yields no token. Output tags
            // keep their indent unless they carry a "-", and "+" keeps it for block and comment
            // tags.
            if (modifier == '-')
                stripTrailingWhitespace(text);
            else if (kind != '{' && modifier != '+')
                stripLineIndent(text, *tag);
            emitText(std::move(text), position_);
            // The modifier is consumed with the opener, so the tag readers never see it as a minus
            // or plus sign.
            position_ = *tag + 2 + (modifier == '-' || modifier == '+' ? 1 : 0);
            if (kind == '#')
                lexComment(*tag);
            else if (kind == '%' && isRawBlock())
                lexRaw(*tag);
            else
                lexTag(kind == '{', *tag);
        }
        tokens_.push_back({Token::Kind::End, {}, source_.size()});
        // tokens_ is a member, so without the explicit move the whole vector would be copied. A
        // lexer is good for one run.
        return std::move(tokens_);
    }

private:
    std::optional<std::size_t> findTag(std::size_t from) const
    {
        // The test on i + 1 lets the loop look one byte ahead and also covers an empty source,
        // where size() - 1 would wrap around.
        for (std::size_t i = from; i + 1 < source_.size(); ++i) {
            if (source_[i] == '{' && (source_[i + 1] == '{' || source_[i + 1] == '%' || source_[i + 1] == '#'))
                return i;
        }
        return std::nullopt;
    }

    [[noreturn]] void fail(std::size_t offset, const std::string& detail) const
    {
        throw TemplateError(name_, source_, offset, detail);
    }

    void emitText(std::string text, std::size_t offset)
    {
        if (!text.empty())
            tokens_.push_back({Token::Kind::Text, std::move(text), offset});
    }

    static void stripTrailingWhitespace(std::string& text)
    {
        while (!text.empty() && isSpace(text.back()))
            text.pop_back();
    }

    // lstrip_blocks: spaces and tabs between the start of a line and a block tag go.
    void stripLineIndent(std::string& text, std::size_t tagOffset) const
    {
        // cut becomes the length of the text without its trailing spaces and tabs.
        std::size_t cut = text.size();
        while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == '\t'))
            --cut;
        bool atLineStart = false;
        if (cut > 0) {
            atLineStart = text[cut - 1] == '\n';
        } else {
            // The text is all blanks, so what precedes it must be read from the source. In "{% a
            // %}\n  {% b %}" the first tag has already swallowed the newline, yet the byte before
            // the two spaces is still '\n', so they count as indent.
            const std::size_t textStart = tagOffset - text.size();
            atLineStart = textStart == 0 || source_[textStart - 1] == '\n';
        }
        if (atLineStart)
            text.resize(cut);
    }

    // After a tag's closing delimiter: "-" strips all whitespace, trim_blocks one newline.
    void afterTag(bool stripAll, bool isBlockOrComment)
    {
        if (stripAll) {
            while (position_ < source_.size() && isSpace(source_[position_]))
                ++position_;
        } else if (isBlockOrComment && position_ < source_.size() && source_[position_] == '\n') {
            // One newline goes and a second one stays, so a blank line after a block tag survives.
            // Output tags skip this branch and keep their newline.
            ++position_;
        } else if (isBlockOrComment && source_.substr(position_, 2) == "\r\n") {
            position_ += 2;
        }
    }

    void lexComment(std::size_t tagOffset)
    {
        const auto end = source_.find("#}", position_);
        // The failure points at the opener, because the end of the source would say little about
        // which comment was left open.
        if (end == std::string_view::npos)
            fail(tagOffset, "unclosed comment");
        // The test on position_ keeps one dash from counting twice: in "{#-#}" the opener has
        // already consumed it, so nothing after the comment is stripped.
        const bool stripAfter = end > position_ && source_[end - 1] == '-';
        position_ = end + 2;
        afterTag(stripAfter, true);
    }

    // Reads `name` after optional whitespace at `at`; returns the offset past it or npos.
    std::size_t matchWord(std::size_t at, std::string_view word) const
    {
        while (at < source_.size() && isSpace(source_[at]))
            ++at;
        if (source_.substr(at, word.size()) != word)
            return std::string_view::npos;
        at += word.size();
        // Requires the word to end here, so that "raw_data" does not match "raw".
        if (at < source_.size() && isNameChar(source_[at]))
            return std::string_view::npos;
        return at;
    }

    // Offset past a block end ("%}" or "-%}") after optional whitespace, or npos.
    std::size_t matchBlockEnd(std::size_t at, bool& stripAfter) const
    {
        while (at < source_.size() && isSpace(source_[at]))
            ++at;
        stripAfter = source_.substr(at, 3) == "-%}";
        if (stripAfter)
            return at + 3;
        return source_.substr(at, 2) == "%}" ? at + 2 : std::string_view::npos;
    }

    bool isRawBlock() const
    {
        bool strip = false;
        const auto afterName = matchWord(position_, "raw");
        // Only looks ahead and leaves position_ alone. Both the word and the block end must match,
        // so "{% raw x %}" goes to the ordinary tag reader.
        return afterName != std::string_view::npos && matchBlockEnd(afterName, strip) != std::string_view::npos;
    }

    void lexRaw(std::size_t tagOffset)
    {
        bool stripAfter = false;
        // Relies on isRawBlock having just succeeded at this position; otherwise either match
        // could return npos.
        position_ = matchBlockEnd(matchWord(position_, "raw"), stripAfter);
        afterTag(stripAfter, true);
        // Looks for the endraw tag itself, not the next tag, so "{{ x }}" or "{% if %}" inside the
        // body remains plain text. position_ stays at the start of the body while search moves on.
        for (std::size_t search = position_;;) {
            const auto tag = source_.find("{%", search);
            if (tag == std::string_view::npos)
                fail(tagOffset, "unclosed raw block");
            std::size_t at = tag + 2;
            if (at < source_.size() && (source_[at] == '-' || source_[at] == '+'))
                ++at;
            const auto afterName = matchWord(at, "endraw");
            const auto afterEnd = afterName == std::string_view::npos ? afterName : matchBlockEnd(afterName, stripAfter);
            if (afterEnd == std::string_view::npos) {
                // This tag is part of the body, so the search resumes after its opener.
                search = tag + 2;
                continue;
            }
            std::string text(source_.substr(position_, tag - position_));
            if (source_[tag + 2] == '-')
                stripTrailingWhitespace(text);
            emitText(std::move(text), position_);
            position_ = afterEnd;
            afterTag(stripAfter, true);
            return;
        }
    }

    void lexTag(bool isOutput, std::size_t tagOffset)
    {
        tokens_.push_back({isOutput ? Token::Kind::OutputBegin : Token::Kind::BlockBegin, {}, tagOffset});
        const std::string_view close = isOutput ? "}}" : "%}";
        for (;;) {
            // Whitespace separates tokens and is dropped here, which means lexExpressionToken
            // starts on a non-space byte.
            while (position_ < source_.size() && isSpace(source_[position_]))
                ++position_;
            if (position_ >= source_.size())
                fail(tagOffset, isOutput ? "unclosed '{{'" : "unclosed '{%'");
            // A dash belongs to the delimiter only when the close follows at once: "x -}}" strips,
            // while "x - }}" yields a minus operator.
            const bool strip = source_[position_] == '-' && source_.substr(position_ + 1, 2) == close;
            if (strip || source_.substr(position_, 2) == close) {
                tokens_.push_back({isOutput ? Token::Kind::OutputEnd : Token::Kind::BlockEnd, {}, position_});
                position_ += strip ? 3 : 2;
                afterTag(strip, !isOutput);
                return;
            }
            // Strings are consumed whole by this call, so a "%}" between quotes does not end the
            // tag.
            lexExpressionToken();
        }
    }

    void lexExpressionToken()
    {
        const std::size_t start = position_;
        const char c = source_[position_];
        if (isNameStart(c)) {
            while (position_ < source_.size() && isNameChar(source_[position_]))
                ++position_;
            tokens_.push_back({Token::Kind::Name, std::string(source_.substr(start, position_ - start)), start});
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            lexNumber();
            return;
        }
        if (c == '\'' || c == '"') {
            lexString();
            return;
        }
        static constexpr std::string_view twoCharacterOperators[] = {"==", "!=", "<=", ">=", "//", "**"};
        // Two-character operators are tried first, or "<=" would come out as "<" and "=". A lone
        // "!" is in neither list and fails.
        for (const auto op : twoCharacterOperators) {
            if (source_.substr(position_, 2) == op) {
                tokens_.push_back({Token::Kind::Operator, std::string(op), start});
                position_ += 2;
                return;
            }
        }
        if (std::string_view("+-*/%~|.,:()[]{}<>=").find(c) != std::string_view::npos) {
            tokens_.push_back({Token::Kind::Operator, std::string(1, c), start});
            ++position_;
            return;
        }
        fail(start, std::string("unexpected character '") + c + "'");
    }

    void lexNumber()
    {
        const std::size_t start = position_;
        bool isFloat = false;
        const auto digits = [&] {
            while (position_ < source_.size() && (std::isdigit(static_cast<unsigned char>(source_[position_])) || source_[position_] == '_'))
                ++position_;
        };
        digits();
        // A dot joins the number only if a digit follows it. "1.5" is one Float, whereas "1.x"
        // gives Integer 1, then "." and the name x.
        if (position_ + 1 < source_.size() && source_[position_] == '.' && std::isdigit(static_cast<unsigned char>(source_[position_ + 1]))) {
            isFloat = true;
            ++position_;
            digits();
        }
        if (position_ < source_.size() && (source_[position_] == 'e' || source_[position_] == 'E')) {
            // The exponent is checked through a separate offset, so "1e" without digits leaves
            // position_ at the "e" and stays an Integer followed by a name.
            std::size_t at = position_ + 1;
            if (at < source_.size() && (source_[at] == '+' || source_[at] == '-'))
                ++at;
            if (at < source_.size() && std::isdigit(static_cast<unsigned char>(source_[at]))) {
                isFloat = true;
                position_ = at;
                digits();
            }
        }
        std::string text;
        // Underscores are dropped so that the parser can convert the text directly: "1_000"
        // becomes "1000".
        for (char d : source_.substr(start, position_ - start)) {
            if (d != '_')
                text += d;
        }
        tokens_.push_back({isFloat ? Token::Kind::Float : Token::Kind::Integer, std::move(text), start});
    }

    // Python string literal escapes, as Jinja reads them.
    void lexString()
    {
        const std::size_t start = position_;
        const char quote = source_[position_++];
        std::string value;
        while (position_ < source_.size() && source_[position_] != quote) {
            char c = source_[position_++];
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash as the last byte leaves the loop and ends in the unclosed string error
            // below.
            if (position_ >= source_.size())
                break;
            c = source_[position_++];
            switch (c) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case 'b': value += '\b'; break;
            case 'f': value += '\f'; break;
            case 'v': value += '\v'; break;
            case '0': value += '\0'; break;
            case '\\': value += '\\'; break;
            case '\'': value += '\''; break;
            case '"': value += '"'; break;
            // A backslash before a line break joins the two lines and adds nothing to the value.
            case '\n': break;
            case 'x':
            case 'u':
            case 'U': {
                const std::size_t length = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                const auto hex = source_.substr(position_, length);
                // Checking the digits first means stoul cannot throw, and at most eight of them
                // fit an unsigned long. A short slice near the end of the source fails on its
                // size.
                if (hex.size() != length || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
                    fail(position_ - 2, "malformed escape in string literal");
                const auto codePoint = static_cast<char32_t>(std::stoul(std::string(hex), nullptr, 16));
                // Eight digits can exceed the Unicode range, for example \U00110000. position_ - 2
                // is the offset of the backslash.
                if (codePoint > 0x10FFFF)
                    fail(position_ - 2, "escape names no Unicode character");
                position_ += length;
                utf8::append(value, codePoint);
                break;
            }
            default:
                // An unknown escape keeps its backslash, so "\d" stays two characters.
                value += '\\';
                value += c;
            }
        }
        if (position_ >= source_.size())
            fail(start, "unclosed string literal");
        ++position_;
        tokens_.push_back({Token::Kind::String, std::move(value), start});
    }

    std::string_view source_;
    const std::string& name_;
    // Next unread byte. It stays at or below source_.size(), which the substr calls need because
    // they throw beyond that.
    std::size_t position_ = 0;
    std::vector<Token> tokens_;
};

} // namespace

std::vector<Token> tokenize(std::string_view source, const std::string& templateName)
{
    return Lexer(source, templateName).run();
}

} // namespace jinja
