/*
 * Gives operators and filters their argument handling, Python-style text functions, ordering,
 * membership and overflow-checked integers. Text work that depends on characters decodes UTF-8 to
 * code points, edits those and encodes the result, while searching and comparing stay on the
 * bytes. A value of an unsuitable kind ends in an Error that names the kind, and the callers let
 * it pass upward.
 */
#include "BuiltinSupport.h"

#include "RenderBudget.h"
#include "Utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace jinja::builtins::support {

std::string kindName(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Undefined: return "undefined";
    case Value::Kind::None: return "none";
    case Value::Kind::Boolean: return "boolean";
    case Value::Kind::Integer: return "integer";
    case Value::Kind::Float: return "float";
    case Value::Kind::String: return "string";
    case Value::Kind::List: return "list";
    case Value::Kind::Dict: return "dict";
    case Value::Kind::Namespace: return "namespace";
    case Value::Kind::Callable: return "function";
    }
    return "value";
}

// A positional argument wins over a keyword of the same name. An argument passed as none counts as
// given, so the fallback is not used for it.
Value argument(const Arguments& arguments, std::size_t index, std::string_view name, Value fallback)
{
    if (index < arguments.positional.size())
        return arguments.positional[index];
    for (const auto& [key, value] : arguments.keywords) {
        if (key == name)
            return value;
    }
    return fallback;
}

void appendBounded(std::string& out, std::string_view text)
{
    RenderBudget::grow(out.size(), text.size());
    out += text;
}

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from)
{
    // With at most 16 bytes to recheck per position, the library search stays linear enough and
    // needs no table. A longer needle with `from` at or past the end gives npos here, which also
    // keeps the subtraction below from wrapping.
    if (needle.size() <= 16 || from >= text.size())
        return text.find(needle, from);
    RenderBudget::scan(text.size() - from);
    std::vector<std::size_t> border(needle.size(), 0); // Knuth-Morris-Pratt failure table
    // border[i] is the length of the longest proper prefix of the needle that also ends at i:
    // "abab" gives 0, 0, 1, 2.
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k])
            ++k;
        border[i] = k;
    }
    // On a mismatch only k falls back, never i, so each text byte is passed once.
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != needle[k])
            k = border[k - 1];
        if (text[i] == needle[k])
            ++k;
        // Here i is the last matched byte: a 20-byte needle that ends at 24 starts at 24 + 1 - 20
        // = 5.
        if (k == needle.size())
            return i + 1 - needle.size();
    }
    return std::string_view::npos;
}

// Expects well-formed UTF-8: the lead byte alone sets the length, and continuation bytes are
// masked without a check.
std::u32string decode(const std::string& text)
{
    RenderBudget::scan(text.size());
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is shortened, so the inner loop cannot read
        // past it.
        length = std::min(length, text.size() - i);
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
        char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += cp;
        i += length;
    }
    return out;
}

std::string encode(std::u32string_view codePoints)
{
    std::string out;
    for (const char32_t cp : codePoints)
        utf8::append(out, cp);
    return out;
}

bool isPythonSpace(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

// A string in `characters` is a set of code points, not a prefix or suffix: stripping "ab" from
// "abba-x" leaves "-x". Any other kind, undefined included, selects whitespace.
std::string strip(const std::string& text, const Value& characters, Side side)
{
    const std::u32string codePoints = decode(text);
    const std::u32string set = characters.isString() ? decode(characters.asString()) : std::u32string();
    const auto strippable = [&](char32_t cp) {
        return characters.isString() ? set.find(cp) != std::u32string::npos : isPythonSpace(cp);
    };
    std::size_t begin = 0;
    std::size_t end = codePoints.size();
    if (side != Side::Right) {
        while (begin < end && strippable(codePoints[begin]))
            ++begin;
    }
    // This pass stops at `begin`, so a text made up of strippable characters becomes empty instead
    // of crossing over.
    if (side != Side::Left) {
        while (end > begin && strippable(codePoints[end - 1]))
            --end;
    }
    return encode(std::u32string_view(codePoints).substr(begin, end - begin));
}

std::string changeCase(const std::string& text, bool upper)
{
    // The root locale keeps the result independent of the machine's settings. Whole-string mapping
    // can change the length: "ß" in upper case is "SS".
    auto converted = icu::UnicodeString::fromUTF8(text);
    if (upper)
        converted.toUpper(icu::Locale::getRoot());
    else
        converted.toLower(icu::Locale::getRoot());
    std::string out;
    return converted.toUTF8String(out);
}

std::string capitalize(const std::string& text)
{
    const std::u32string codePoints = decode(text);
    if (codePoints.empty())
        return {};
    // Title case differs from upper case for a few digraphs: U+01C6 becomes U+01C5, not U+01C4.
    // The rest is lowercased, so "aBC" gives "Abc".
    std::u32string first(1, static_cast<char32_t>(u_totitle(static_cast<UChar32>(codePoints[0]))));
    return encode(first) + changeCase(encode(std::u32string_view(codePoints).substr(1)), false);
}

std::string replace(const std::string& text, const std::string& from, const std::string& to, std::int64_t count)
{
    // An empty `from` matches before each code point and at the end, hence the `<=` in the loop:
    // "ab" with "-" becomes "-a-b-", and with a count of 1 "-ab". Going by code points keeps `to`
    // from landing inside a multi-byte character.
    if (from.empty()) {
        std::string out;
        std::int64_t done = 0;
        const std::u32string codePoints = decode(text);
        for (std::size_t i = 0; i <= codePoints.size(); ++i) {
            if (count < 0 || done < count) {
                appendBounded(out, to);
                ++done;
            }
            if (i < codePoints.size())
                appendBounded(out, encode(std::u32string_view(codePoints).substr(i, 1)));
        }
        return out;
    }
    std::string out;
    std::size_t at = 0;
    // A negative count replaces all matches.
    for (std::int64_t done = 0; count < 0 || done < count; ++done) {
        const auto found = findText(text, from, at);
        if (found == std::string::npos)
            break;
        appendBounded(out, std::string_view(text).substr(at, found - at));
        appendBounded(out, to);
        // Resuming after the match keeps matches from overlapping: "aaa" with "aa" replaced by "b"
        // gives "ba".
        at = found + from.size();
    }
    out.append(text, at);
    return out;
}

Array items(const Value& object)
{
    Array pairs;
    for (const auto& [key, value] : object.asObject())
        pairs.push_back(Value::array({Value(key), value}));
    return pairs;
}

int order(const Value& left, const Value& right)
{
    const auto numeric = [](const Value& v) { return v.isNumber() || v.isBoolean(); };
    if (numeric(left) && numeric(right)) {
        // Integers and booleans are compared as 64-bit integers, since a double cannot tell 2^53
        // from 2^53 + 1.
        if (!left.isFloat() && !right.isFloat()) {
            const auto integer = [](const Value& v) { return v.isBoolean() ? std::int64_t{v.asBoolean()} : v.asInteger(); };
            return integer(left) < integer(right) ? -1 : integer(left) > integer(right) ? 1 : 0;
        }
        return left.asNumber() < right.asNumber() ? -1 : left.asNumber() > right.asNumber() ? 1 : 0;
    }
    if (left.isString() && right.isString()) {
        const int c = left.asString().compare(right.asString()); // UTF-8 byte order is code point order
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (left.isArray() && right.isArray()) {
        const auto& a = left.asArray();
        const auto& b = right.asArray();
        // The first unequal pair decides, so [1, "a"] against [2, 5] never compares "a" with 5. If
        // there is none, the shorter list comes first: [1] before [1, 0].
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (!(a[i] == b[i]))
                return order(a[i], b[i]);
        }
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    throw Error("cannot compare " + kindName(left) + " with " + kindName(right));
}

// Strings are searched for a substring, lists for an equal item, and dicts and namespaces for a
// key, never a value. A key that is not a string is simply absent, while a non-string sought in a
// string throws.
bool contains(const Value& container, const Value& item)
{
    switch (container.kind()) {
    case Value::Kind::Undefined: return false;
    case Value::Kind::String:
        if (!item.isString())
            throw Error("'in <string>' needs a string on the left, not a " + kindName(item));
        return findText(container.asString(), item.asString()) != std::string::npos;
    case Value::Kind::List:
        return std::find(container.asArray().begin(), container.asArray().end(), item) != container.asArray().end();
    case Value::Kind::Dict:
    case Value::Kind::Namespace:
        return item.isString() && container.find(item.asString()) != nullptr;
    default: throw Error("argument of type " + kindName(container) + " is not iterable");
    }
}

std::int64_t integerArgument(const Value& value, std::string_view what)
{
    // Booleans pass as 1 and 0, but a float is refused even when it is whole.
    if (value.isInteger())
        return value.asInteger();
    if (value.isBoolean())
        return value.asBoolean();
    throw Error(std::string(what) + " must be an integer, not a " + kindName(value));
}

std::string stringArgument(const Value& value, std::string_view what)
{
    if (!value.isString())
        throw Error(std::string(what) + " must be a string, not a " + kindName(value));
    return value.asString();
}

[[noreturn]] void integerOverflow()
{
    throw Error("integer result out of range");
}

// Signed overflow is undefined in C++, so the builtin reports it and the wrapped result is never
// returned.
std::int64_t checkedAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        integerOverflow();
    return result;
}

std::int64_t checkedSubtract(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        integerOverflow();
    return result;
}

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        integerOverflow();
    return result;
}

} // namespace jinja::builtins::support
