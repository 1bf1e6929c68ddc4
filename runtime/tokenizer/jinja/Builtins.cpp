#include "Builtins.h"

#include "RenderBudget.h"
#include "Utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace jinja::builtins {

namespace {

using Error = std::runtime_error;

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

// The argument at `index` or named `name`, else `fallback`.
Value argument(const Arguments& arguments, std::size_t index, std::string_view name, Value fallback = {})
{
    if (index < arguments.positional.size())
        return arguments.positional[index];
    for (const auto& [key, value] : arguments.keywords) {
        if (key == name)
            return value;
    }
    return fallback;
}

Value keyword(const Arguments& arguments, std::string_view name, Value fallback = {})
{
    for (const auto& [key, value] : arguments.keywords) {
        if (key == name)
            return value;
    }
    return fallback;
}

// Appends to a text that the render's budget bounds; checked before the bytes are written.
void appendBounded(std::string& out, std::string_view text)
{
    RenderBudget::grow(out.size(), text.size());
    out += text;
}

// The first `needle` in `text` at or after `from`, or npos, in time linear in both: a
// scan that restarts at every partial match would be quadratic on "aaa…ab" in "aaa…a".
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from = 0)
{
    if (needle.size() <= 16 || from >= text.size())
        return text.find(needle, from);
    RenderBudget::scan(text.size() - from);
    std::vector<std::size_t> border(needle.size(), 0); // Knuth-Morris-Pratt failure table
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k])
            ++k;
        border[i] = k;
    }
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != needle[k])
            k = border[k - 1];
        if (text[i] == needle[k])
            ++k;
        if (k == needle.size())
            return i + 1 - needle.size();
    }
    return std::string_view::npos;
}

// Characters of a UTF-8 string as code points; Python indexes and counts these.
std::u32string decode(const std::string& text)
{
    RenderBudget::scan(text.size());
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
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

// str.isspace(): the characters Python's strip() and split() treat as whitespace.
bool isPythonSpace(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

enum class Side { Left, Right, Both };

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
    if (side != Side::Left) {
        while (end > begin && strippable(codePoints[end - 1]))
            --end;
    }
    return encode(std::u32string_view(codePoints).substr(begin, end - begin));
}

std::string changeCase(const std::string& text, bool upper)
{
    auto converted = icu::UnicodeString::fromUTF8(text);
    if (upper)
        converted.toUpper(icu::Locale::getRoot());
    else
        converted.toLower(icu::Locale::getRoot());
    std::string out;
    return converted.toUTF8String(out);
}

std::string title(const std::string& text)
{
    std::u32string codePoints = decode(text);
    bool previousCased = false;
    for (auto& cp : codePoints) {
        cp = static_cast<char32_t>(previousCased ? u_tolower(static_cast<UChar32>(cp)) : u_totitle(static_cast<UChar32>(cp)));
        previousCased = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED);
    }
    return encode(codePoints);
}

// The `title` filter, unlike str.title(), starts words only after "-", whitespace or an
// opening bracket: "it's" stays "It's".
std::string titleWords(const std::string& text)
{
    std::u32string codePoints = decode(text);
    bool wordStart = true;
    for (auto& cp : codePoints) {
        const bool separator = cp == '-' || cp == '(' || cp == '{' || cp == '[' || cp == '<' || isPythonSpace(cp);
        if (separator) {
            wordStart = true;
            continue;
        }
        cp = static_cast<char32_t>(wordStart ? u_toupper(static_cast<UChar32>(cp)) : u_tolower(static_cast<UChar32>(cp)));
        wordStart = false;
    }
    return encode(codePoints);
}

std::string capitalize(const std::string& text)
{
    const std::u32string codePoints = decode(text);
    if (codePoints.empty())
        return {};
    std::u32string first(1, static_cast<char32_t>(u_totitle(static_cast<UChar32>(codePoints[0]))));
    return encode(first) + changeCase(encode(std::u32string_view(codePoints).substr(1)), false);
}

std::string replace(const std::string& text, const std::string& from, const std::string& to, std::int64_t count)
{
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
    for (std::int64_t done = 0; count < 0 || done < count; ++done) {
        const auto found = findText(text, from, at);
        if (found == std::string::npos)
            break;
        appendBounded(out, std::string_view(text).substr(at, found - at));
        appendBounded(out, to);
        at = found + from.size();
    }
    out.append(text, at);
    return out;
}

Array split(const std::string& text, const Value& separator, std::int64_t maxSplit)
{
    Array parts;
    if (!separator.isString() || separator.isNone()) {
        const std::u32string codePoints = decode(text);
        std::size_t i = 0;
        while (i < codePoints.size()) {
            while (i < codePoints.size() && isPythonSpace(codePoints[i]))
                ++i;
            if (i >= codePoints.size())
                break;
            if (maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit) {
                std::size_t end = codePoints.size();
                while (end > i && isPythonSpace(codePoints[end - 1]))
                    --end;
                parts.emplace_back(encode(std::u32string_view(codePoints).substr(i, end - i)));
                break;
            }
            const std::size_t start = i;
            while (i < codePoints.size() && !isPythonSpace(codePoints[i]))
                ++i;
            RenderBudget::listSize(parts.size() + 1);
            parts.emplace_back(encode(std::u32string_view(codePoints).substr(start, i - start)));
        }
        return parts;
    }
    const std::string& sep = separator.asString();
    if (sep.empty())
        throw Error("empty separator");
    std::size_t at = 0;
    for (;;) {
        const auto found = maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit ? std::string::npos : findText(text, sep, at);
        if (found == std::string::npos) {
            parts.emplace_back(text.substr(at));
            return parts;
        }
        RenderBudget::listSize(parts.size() + 1);
        parts.emplace_back(text.substr(at, found - at));
        at = found + sep.size();
    }
}

bool hasAffix(const std::string& text, const Value& affix, bool prefix)
{
    const auto one = [&](const Value& candidate) {
        if (!candidate.isString())
            throw Error(std::string(prefix ? "startswith" : "endswith") + " needs a string, not a " + kindName(candidate));
        const std::string& s = candidate.asString();
        return s.size() <= text.size()
            && (prefix ? text.compare(0, s.size(), s) == 0 : text.compare(text.size() - s.size(), s.size(), s) == 0);
    };
    if (affix.isArray())
        return std::any_of(affix.asArray().begin(), affix.asArray().end(), one);
    return one(affix);
}

Array items(const Value& object)
{
    Array pairs;
    for (const auto& [key, value] : object.asObject())
        pairs.push_back(Value::array({Value(key), value}));
    return pairs;
}

std::int64_t length(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Undefined: return 0;
    case Value::Kind::String: return static_cast<std::int64_t>(decode(value.asString()).size());
    case Value::Kind::List: return static_cast<std::int64_t>(value.asArray().size());
    case Value::Kind::Dict:
    case Value::Kind::Namespace: return static_cast<std::int64_t>(value.asObject().size());
    default: throw Error("object of type " + kindName(value) + " has no length");
    }
}

// Python ordering for numbers, strings and lists; -1, 0 or 1.
int order(const Value& left, const Value& right)
{
    const auto numeric = [](const Value& v) { return v.isNumber() || v.isBoolean(); };
    if (numeric(left) && numeric(right)) {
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
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (!(a[i] == b[i]))
                return order(a[i], b[i]);
        }
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    throw Error("cannot compare " + kindName(left) + " with " + kindName(right));
}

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

Value toInteger(const Value& subject, const Value& fallback)
{
    switch (subject.kind()) {
    case Value::Kind::Integer: return subject;
    case Value::Kind::Boolean: return std::int64_t{subject.asBoolean()};
    case Value::Kind::Float: {
        const double number = subject.asNumber();
        if (std::isnan(number))
            return fallback;
        // Doubles in [-2^63, 2^63) convert; 2^63 itself is the first one that does not.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
            throw Error("cannot convert float " + subject.repr() + " to integer");
        return static_cast<std::int64_t>(number);
    }
    case Value::Kind::String:
        try {
            std::size_t used = 0;
            const std::string text = strip(subject.asString(), {}, Side::Both);
            const auto number = std::stoll(text, &used);
            return used == text.size() ? Value(static_cast<std::int64_t>(number)) : fallback;
        } catch (const std::exception&) {
            return fallback;
        }
    default: return fallback;
    }
}

Value toFloat(const Value& subject, const Value& fallback)
{
    switch (subject.kind()) {
    case Value::Kind::Integer:
    case Value::Kind::Boolean:
    case Value::Kind::Float: return subject.asNumber();
    case Value::Kind::String:
        try {
            std::size_t used = 0;
            const std::string text = strip(subject.asString(), {}, Side::Both);
            const double number = std::stod(text, &used);
            return used == text.size() ? Value(number) : fallback;
        } catch (const std::exception&) {
            return fallback;
        }
    default: return fallback;
    }
}

// Arguments after the first `skip` positional ones, for a filter or test called by name.
Arguments rest(const Arguments& arguments, std::size_t skip)
{
    Arguments remaining;
    for (std::size_t i = skip; i < arguments.positional.size(); ++i)
        remaining.positional.push_back(arguments.positional[i]);
    remaining.keywords = arguments.keywords;
    return remaining;
}

Array selectItems(const Value& subject, Arguments& arguments, bool byAttribute, bool keep)
{
    Array selected;
    const std::size_t testIndex = byAttribute ? 1 : 0;
    const std::string attributeName = byAttribute ? stringArgument(argument(arguments, 0, "attribute"), "attribute") : std::string();
    const Value testName = argument(arguments, testIndex, "");
    Arguments testArguments = rest(arguments, testIndex + 1);
    testArguments.keywords.clear();
    for (const Value& item : iterate(subject)) {
        const Value probe = byAttribute ? attribute(item, attributeName) : item;
        const bool passes = testName.isString() ? test(testName.asString(), probe, testArguments) : probe.truthy();
        if (passes == keep)
            selected.push_back(item);
    }
    return selected;
}

// The arguments of the `tojson` filter as the hub's chat-template environment defines it:
// json.dumps(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False).
Value::JsonFormat jsonFormat(const Arguments& arguments)
{
    Value::JsonFormat format;
    format.ensureAscii = argument(arguments, 0, "ensure_ascii", false).truthy();
    const Value indentation = argument(arguments, 1, "indent", nullptr);
    if (indentation.isString())
        throw Error("tojson indent must be an integer");
    if (!indentation.isNone()) {
        const std::int64_t spaces = integerArgument(indentation, "indent");
        if (spaces > 1024)
            throw Error("tojson indent " + std::to_string(spaces) + " is wider than a template may ask for");
        format.indent = std::max<std::int64_t>(0, spaces);
    }
    const Value separators = argument(arguments, 2, "separators", nullptr);
    if (!separators.isNone()) {
        if (!separators.isArray() || separators.asArray().size() != 2)
            throw Error("tojson separators must be a pair of strings");
        format.itemSeparator = stringArgument(separators.asArray()[0], "tojson item separator");
        format.keySeparator = stringArgument(separators.asArray()[1], "tojson key separator");
        if (format.itemSeparator.empty())
            throw Error("tojson item separator must not be empty");
    }
    format.sortKeys = argument(arguments, 3, "sort_keys", false).truthy();
    return format;
}

std::string indent(const std::string& text, const Value& width, bool first, bool blank)
{
    std::string prefix;
    if (width.isString()) {
        prefix = width.asString();
    } else {
        const std::int64_t spaces = std::max<std::int64_t>(0, integerArgument(width, "width"));
        RenderBudget::text(static_cast<std::uint64_t>(spaces) > RenderLimits::maxTextBytes ? RenderLimits::maxTextBytes + 1
                                                                                            : static_cast<std::size_t>(spaces));
        prefix.assign(static_cast<std::size_t>(spaces), ' ');
    }
    std::string out;
    std::size_t at = 0;
    bool isFirst = true;
    for (;;) {
        const auto end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if ((!isFirst || first) && (blank || !line.empty()))
            appendBounded(out, prefix);
        appendBounded(out, line);
        if (end == std::string::npos)
            return out;
        out += '\n';
        at = end + 1;
        isFirst = false;
    }
}

// Checked 64-bit arithmetic: Python would give a big integer, which a template has no use for.
[[noreturn]] void integerOverflow()
{
    throw Error("integer result out of range");
}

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

std::int64_t power(std::int64_t base, std::int64_t exponent)
{
    if (base == 0 || base == 1)
        return exponent == 0 ? 1 : base;
    if (base == -1)
        return exponent % 2 == 0 ? 1 : -1;
    std::int64_t result = 1; // |base| >= 2 overflows within 63 squarings
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1)
            result = checkedMultiply(result, base);
        if (exponent > 1)
            base = checkedMultiply(base, base);
    }
    return result;
}

} // namespace

Array iterate(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Undefined: return {};
    case Value::Kind::List:
        RenderBudget::items(value.asArray().size());
        return value.asArray();
    case Value::Kind::Dict: {
        RenderBudget::items(value.asObject().size());
        Array keys;
        for (const auto& entry : value.asObject())
            keys.emplace_back(entry.first);
        return keys;
    }
    case Value::Kind::String: {
        Array characters;
        const std::u32string codePoints = decode(value.asString());
        RenderBudget::items(codePoints.size());
        for (std::size_t i = 0; i < codePoints.size(); ++i)
            characters.emplace_back(encode(std::u32string_view(codePoints).substr(i, 1)));
        return characters;
    }
    default: throw Error("'" + kindName(value) + "' object is not iterable");
    }
}

Value attribute(const Value& object, const std::string& name)
{
    if (object.isUndefined())
        throw Error("undefined value has no attribute '" + name + "'");
    if (const Value* found = object.find(name))
        return *found;
    return {};
}

Value subscript(const Value& object, const Value& index)
{
    switch (object.kind()) {
    case Value::Kind::Undefined: throw Error("undefined value has no item " + index.repr());
    case Value::Kind::Dict:
    case Value::Kind::Namespace:
        if (index.isString()) {
            if (const Value* found = object.find(index.asString()))
                return *found;
        }
        return {};
    case Value::Kind::List:
    case Value::Kind::String: {
        if (!index.isInteger())
            return {};
        const bool isString = object.isString();
        const std::u32string codePoints = isString ? decode(object.asString()) : std::u32string();
        const auto size = static_cast<std::int64_t>(isString ? codePoints.size() : object.asArray().size());
        std::int64_t at = index.asInteger();
        if (at < 0)
            at += size;
        if (at < 0 || at >= size)
            return {};
        if (isString)
            return encode(std::u32string_view(codePoints).substr(static_cast<std::size_t>(at), 1));
        return object.asArray()[static_cast<std::size_t>(at)];
    }
    default: return {};
    }
}

Value slice(const Value& object, const Value& start, const Value& stop, const Value& step)
{
    if (!object.isArray() && !object.isString())
        throw Error("cannot slice a " + kindName(object));
    const std::u32string codePoints = object.isString() ? decode(object.asString()) : std::u32string();
    const auto size = static_cast<std::int64_t>(object.isString() ? codePoints.size() : object.asArray().size());
    const auto given = [](const Value& v) { return !v.isUndefined() && !v.isNone(); };
    const std::int64_t stride = given(step) ? integerArgument(step, "slice step") : 1;
    if (stride == 0)
        throw Error("slice step cannot be zero");
    // Python's slice.indices().
    const auto bound = [&](const Value& v, std::int64_t fallback) {
        if (!given(v))
            return fallback;
        std::int64_t i = integerArgument(v, "slice index");
        if (i < 0)
            i += size;
        return stride > 0 ? std::clamp<std::int64_t>(i, 0, size) : std::clamp<std::int64_t>(i, -1, size - 1);
    };
    const std::int64_t first = bound(start, stride > 0 ? 0 : size - 1);
    const std::int64_t last = bound(stop, stride > 0 ? size : -1);
    std::u32string text;
    Array items;
    for (std::int64_t i = first; stride > 0 ? i < last : i > last;) {
        if (object.isString())
            text += codePoints[static_cast<std::size_t>(i)];
        else
            items.push_back(object.asArray()[static_cast<std::size_t>(i)]);
        if (__builtin_add_overflow(i, stride, &i))
            break;
    }
    return object.isString() ? Value(encode(text)) : Value(std::move(items));
}

Value negate(const Value& operand)
{
    if (operand.isInteger() || operand.isBoolean())
        return checkedSubtract(0, operand.isBoolean() ? std::int64_t{operand.asBoolean()} : operand.asInteger());
    if (operand.isFloat())
        return -operand.asNumber();
    throw Error("bad operand type for unary -: " + kindName(operand));
}

Value arithmetic(std::string_view op, const Value& left, const Value& right)
{
    if (op == "~") {
        const std::string a = left.str();
        const std::string b = right.str();
        RenderBudget::text(a.size() + b.size());
        return a + b;
    }
    const auto numeric = [](const Value& v) { return v.isNumber() || v.isBoolean(); };
    const bool integers = (left.isInteger() || left.isBoolean()) && (right.isInteger() || right.isBoolean());
    const auto integer = [](const Value& v) { return v.isBoolean() ? std::int64_t{v.asBoolean()} : v.asInteger(); };
    if (op == "+") {
        if (left.isString() && right.isString()) {
            RenderBudget::text(left.asString().size() + right.asString().size());
            return left.asString() + right.asString();
        }
        if (left.isArray() && right.isArray()) {
            RenderBudget::items(left.asArray().size() + right.asArray().size());
            Array joined = left.asArray();
            joined.insert(joined.end(), right.asArray().begin(), right.asArray().end());
            return joined;
        }
    }
    if (op == "*") {
        const bool textTimes = left.isString() && (right.isInteger() || right.isBoolean());
        const bool timesText = right.isString() && (left.isInteger() || left.isBoolean());
        if (textTimes || timesText) {
            const std::string& text = textTimes ? left.asString() : right.asString();
            const std::int64_t times = std::max<std::int64_t>(0, integer(textTimes ? right : left));
            if (text.empty() || times == 0)
                return std::string();
            if (static_cast<std::uint64_t>(times) > RenderLimits::maxTextBytes / text.size())
                throw std::length_error("repeating a text of " + std::to_string(text.size()) + " bytes " + std::to_string(times)
                    + " times is longer than a template may build");
            RenderBudget::text(text.size() * static_cast<std::size_t>(times));
            std::string out;
            out.reserve(text.size() * static_cast<std::size_t>(times));
            for (std::int64_t i = 0; i < times; ++i)
                out += text;
            return out;
        }
    }
    if (!numeric(left) || !numeric(right))
        throw Error("unsupported operand kinds for " + std::string(op) + ": " + kindName(left) + " and " + kindName(right));
    const double a = left.asNumber();
    const double b = right.asNumber();
    if (op == "+")
        return integers ? Value(checkedAdd(integer(left), integer(right))) : Value(a + b);
    if (op == "-")
        return integers ? Value(checkedSubtract(integer(left), integer(right))) : Value(a - b);
    if (op == "*")
        return integers ? Value(checkedMultiply(integer(left), integer(right))) : Value(a * b);
    if (op == "**") {
        if (integers && integer(right) >= 0)
            return power(integer(left), integer(right));
        if (a == 0 && b < 0)
            throw Error("0.0 cannot be raised to a negative power");
        return std::pow(a, b);
    }
    if (b == 0)
        throw Error(integers ? "integer division or modulo by zero" : "float division by zero");
    if (op == "/")
        return a / b;
    if (op == "//") {
        if (integers) {
            const std::int64_t x = integer(left);
            const std::int64_t y = integer(right);
            if (y == -1)
                return checkedSubtract(0, x);
            const std::int64_t q = x / y;
            return (x % y != 0 && ((x < 0) != (y < 0))) ? q - 1 : q;
        }
        return std::floor(a / b);
    }
    if (op == "%") {
        if (integers) {
            const std::int64_t y = integer(right);
            if (y == -1)
                return std::int64_t{0};
            const std::int64_t r = integer(left) % y;
            return (r != 0 && ((r < 0) != (y < 0))) ? r + y : r;
        }
        const double r = std::fmod(a, b);
        return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
    }
    throw Error("unknown operator " + std::string(op));
}

bool compare(std::string_view op, const Value& left, const Value& right)
{
    if (op == "==")
        return left == right;
    if (op == "!=")
        return !(left == right);
    if (op == "in")
        return contains(right, left);
    if (op == "not in")
        return !contains(right, left);
    const int c = order(left, right);
    if (op == "<")
        return c < 0;
    if (op == ">")
        return c > 0;
    if (op == "<=")
        return c <= 0;
    return c >= 0;
}

std::optional<Value> callMethod(const Value& object, const std::string& name, Arguments& arguments)
{
    if (object.isString()) {
        const std::string& text = object.asString();
        if (name == "strip")
            return strip(text, argument(arguments, 0, "chars"), Side::Both);
        if (name == "lstrip")
            return strip(text, argument(arguments, 0, "chars"), Side::Left);
        if (name == "rstrip")
            return strip(text, argument(arguments, 0, "chars"), Side::Right);
        if (name == "split")
            return split(text, argument(arguments, 0, "sep"), integerArgument(argument(arguments, 1, "maxsplit", -1), "maxsplit"));
        if (name == "startswith")
            return hasAffix(text, argument(arguments, 0, "prefix"), true);
        if (name == "endswith")
            return hasAffix(text, argument(arguments, 0, "suffix"), false);
        if (name == "upper")
            return changeCase(text, true);
        if (name == "lower")
            return changeCase(text, false);
        if (name == "title")
            return title(text);
        if (name == "capitalize")
            return capitalize(text);
        if (name == "replace")
            return replace(text, stringArgument(argument(arguments, 0, "old"), "old"),
                stringArgument(argument(arguments, 1, "new"), "new"), integerArgument(argument(arguments, 2, "count", -1), "count"));
        if (name == "find") {
            const auto found = findText(text, stringArgument(argument(arguments, 0, "sub"), "sub"));
            return found == std::string::npos ? std::int64_t{-1} : static_cast<std::int64_t>(decode(text.substr(0, found)).size());
        }
        if (name == "join") {
            std::string out;
            bool first = true;
            for (const Value& item : iterate(argument(arguments, 0, "iterable"))) {
                if (!first)
                    appendBounded(out, text);
                appendBounded(out, stringArgument(item, "joined item"));
                first = false;
            }
            return out;
        }
        return std::nullopt;
    }
    if (object.isObject()) {
        if (name == "items")
            return items(object);
        if (name == "keys")
            return iterate(object);
        if (name == "values") {
            Array values;
            for (const auto& entry : object.asObject())
                values.push_back(entry.second);
            return values;
        }
        if (name == "get") {
            const Value key = argument(arguments, 0, "key");
            const Value* found = key.isString() ? object.find(key.asString()) : nullptr;
            return found ? *found : argument(arguments, 1, "default", nullptr);
        }
    }
    return std::nullopt;
}

namespace {

// One filter: the value piped in and the call's arguments.
using FilterFunction = Value (*)(const Value& subject, Arguments& arguments);

Value defaultFilter(const Value& subject, Arguments& arguments)
{
    const bool boolean = argument(arguments, 1, "boolean", false).truthy();
    const bool missing = boolean ? !subject.truthy() : subject.isUndefined();
    return missing ? argument(arguments, 0, "default_value", "") : subject;
}

Value absFilter(const Value& subject, Arguments&)
{
    if (subject.isInteger())
        return subject.asInteger() < 0 ? checkedSubtract(0, subject.asInteger()) : subject.asInteger();
    if (subject.isFloat())
        return std::fabs(subject.asNumber());
    throw Error("abs needs a number, not a " + kindName(subject));
}

Value roundFilter(const Value& subject, Arguments& arguments)
{
    if (!subject.isNumber())
        throw Error("round needs a number, not a " + kindName(subject));
    const auto precision = integerArgument(argument(arguments, 0, "precision", 0), "precision");
    const std::string method = stringArgument(argument(arguments, 1, "method", "common"), "method");
    const double scale = std::pow(10.0, static_cast<double>(precision));
    const double x = subject.asNumber() * scale;
    const double rounded = method == "floor" ? std::floor(x) : method == "ceil" ? std::ceil(x) : std::round(x);
    return rounded / scale;
}

Value firstFilter(const Value& subject, Arguments&)
{
    const Array all = iterate(subject);
    return all.empty() ? Value() : all.front();
}

Value lastFilter(const Value& subject, Arguments&)
{
    const Array all = iterate(subject);
    return all.empty() ? Value() : all.back();
}

Value reverseFilter(const Value& subject, Arguments&)
{
    if (subject.isString()) {
        std::u32string codePoints = decode(subject.asString());
        std::reverse(codePoints.begin(), codePoints.end());
        return encode(codePoints);
    }
    Array all = iterate(subject);
    std::reverse(all.begin(), all.end());
    return all;
}

Value joinFilter(const Value& subject, Arguments& arguments)
{
    const std::string separator = argument(arguments, 0, "d", "").str();
    const Value attributeName = argument(arguments, 1, "attribute", nullptr);
    std::string out;
    bool first = true;
    for (const Value& item : iterate(subject)) {
        if (!first)
            appendBounded(out, separator);
        appendBounded(out, (attributeName.isString() ? attribute(item, attributeName.asString()) : item).str());
        first = false;
    }
    return out;
}

Value itemsFilter(const Value& subject, Arguments&)
{
    if (subject.isUndefined())
        return Array{};
    if (!subject.isObject())
        throw Error("items needs a dict, not a " + kindName(subject));
    return items(subject);
}

Value dictsortFilter(const Value& subject, Arguments& arguments)
{
    if (!subject.isObject())
        throw Error("dictsort needs a dict, not a " + kindName(subject));
    const bool caseSensitive = argument(arguments, 0, "case_sensitive", false).truthy();
    const std::string by = stringArgument(argument(arguments, 1, "by", "key"), "by");
    const bool reverse = argument(arguments, 2, "reverse", false).truthy();
    Array pairs = items(subject);
    const std::size_t column = by == "value" ? 1 : 0;
    const auto key = [&](const Value& pair) {
        const Value& v = pair.asArray()[column];
        return !caseSensitive && v.isString() ? Value(changeCase(v.asString(), false)) : v;
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const Value& a, const Value& b) {
        const int c = order(key(a), key(b));
        return reverse ? c > 0 : c < 0;
    });
    return pairs;
}

// Each item's attribute, or each item through the filter named by the first argument.
Value mapFilter(const Value& subject, Arguments& arguments)
{
    Array mapped;
    const Value attributeName = keyword(arguments, "attribute", nullptr);
    if (attributeName.isString()) {
        const Value fallback = keyword(arguments, "default");
        for (const Value& item : iterate(subject)) {
            Value v = attribute(item, attributeName.asString());
            mapped.push_back(v.isUndefined() ? fallback : v);
        }
        return mapped;
    }
    const std::string filterName = stringArgument(argument(arguments, 0, ""), "map filter name");
    Arguments filterArguments = rest(arguments, 1);
    for (const Value& item : iterate(subject))
        mapped.push_back(filter(filterName, item, filterArguments));
    return mapped;
}

Value indentFilter(const Value& subject, Arguments& arguments)
{
    return indent(subject.str(), argument(arguments, 0, "width", 4), argument(arguments, 1, "first", false).truthy(),
        argument(arguments, 2, "blank", false).truthy());
}

const std::unordered_map<std::string_view, FilterFunction>& filters()
{
    static const std::unordered_map<std::string_view, FilterFunction> table = {
        {"trim", [](const Value& s, Arguments& a) -> Value { return strip(s.str(), argument(a, 0, "chars"), Side::Both); }},
        {"upper", [](const Value& s, Arguments&) -> Value { return changeCase(s.str(), true); }},
        {"lower", [](const Value& s, Arguments&) -> Value { return changeCase(s.str(), false); }},
        {"capitalize", [](const Value& s, Arguments&) -> Value { return capitalize(s.str()); }},
        {"title", [](const Value& s, Arguments&) -> Value { return titleWords(s.str()); }},
        {"length", [](const Value& s, Arguments&) -> Value { return length(s); }},
        {"count", [](const Value& s, Arguments&) -> Value { return length(s); }},
        {"default", defaultFilter},
        {"d", defaultFilter},
        {"tojson", [](const Value& s, Arguments& a) -> Value { return s.toJson(jsonFormat(a)); }},
        {"string", [](const Value& s, Arguments&) -> Value { return s.str(); }},
        {"safe", [](const Value& s, Arguments&) -> Value { return s; }},
        {"int", [](const Value& s, Arguments& a) -> Value { return toInteger(s, argument(a, 0, "default", 0)); }},
        {"float", [](const Value& s, Arguments& a) -> Value { return toFloat(s, argument(a, 0, "default", 0.0)); }},
        {"abs", absFilter},
        {"round", roundFilter},
        {"first", firstFilter},
        {"last", lastFilter},
        {"list", [](const Value& s, Arguments&) -> Value { return iterate(s); }},
        {"reverse", reverseFilter},
        {"join", joinFilter},
        {"replace", [](const Value& s, Arguments& a) -> Value {
             return replace(s.str(), argument(a, 0, "old").str(), argument(a, 1, "new").str(),
                 integerArgument(argument(a, 2, "count", -1), "count"));
         }},
        {"items", itemsFilter},
        {"dictsort", dictsortFilter},
        {"map", mapFilter},
        {"select", [](const Value& s, Arguments& a) -> Value { return selectItems(s, a, false, true); }},
        {"reject", [](const Value& s, Arguments& a) -> Value { return selectItems(s, a, false, false); }},
        {"selectattr", [](const Value& s, Arguments& a) -> Value { return selectItems(s, a, true, true); }},
        {"rejectattr", [](const Value& s, Arguments& a) -> Value { return selectItems(s, a, true, false); }},
        {"indent", indentFilter},
    };
    return table;
}

} // namespace

Value filter(const std::string& name, const Value& subject, Arguments& arguments)
{
    const auto& table = filters();
    const auto found = table.find(name);
    if (found == table.end())
        throw Error("unknown filter '" + name + "'");
    return found->second(subject, arguments);
}

bool test(const std::string& name, const Value& subject, Arguments& arguments)
{
    if (name == "defined")
        return !subject.isUndefined();
    if (name == "undefined")
        return subject.isUndefined();
    if (name == "none")
        return subject.isNone();
    if (name == "boolean")
        return subject.isBoolean();
    if (name == "true")
        return subject.isBoolean() && subject.asBoolean();
    if (name == "false")
        return subject.isBoolean() && !subject.asBoolean();
    if (name == "integer")
        return subject.isInteger();
    if (name == "float")
        return subject.isFloat();
    if (name == "number")
        return subject.isNumber() || subject.isBoolean();
    if (name == "string")
        return subject.isString();
    if (name == "mapping")
        return subject.isObject();
    if (name == "sequence" || name == "iterable")
        return subject.isString() || subject.isArray() || subject.isObject();
    if (name == "callable")
        return subject.isFunction();
    if (name == "odd" || name == "even") {
        const std::int64_t n = integerArgument(subject, name + " test subject");
        return (n % 2 != 0) == (name == "odd");
    }
    if (name == "divisibleby") {
        const std::int64_t divisor = integerArgument(argument(arguments, 0, "num"), "divisor");
        if (divisor == 0)
            throw Error("division by zero");
        return integerArgument(subject, "divisibleby subject") % divisor == 0;
    }
    if (name == "lower")
        return subject.isString() && changeCase(subject.asString(), false) == subject.asString();
    if (name == "upper")
        return subject.isString() && changeCase(subject.asString(), true) == subject.asString();
    if (name == "sameas") {
        const Value other = argument(arguments, 0, "other");
        const bool scalar = subject.isNone() || subject.isBoolean() || subject.isUndefined();
        return scalar ? subject.kind() == other.kind() && subject == other : subject == other;
    }
    if (name == "in")
        return contains(argument(arguments, 0, "seq"), subject);
    static const std::pair<std::string_view, std::string_view> comparisons[] = {
        {"eq", "=="}, {"equalto", "=="}, {"==", "=="}, {"ne", "!="}, {"!=", "!="},
        {"lt", "<"}, {"lessthan", "<"}, {"<", "<"}, {"le", "<="}, {"<=", "<="},
        {"gt", ">"}, {"greaterthan", ">"}, {">", ">"}, {"ge", ">="}, {">=", ">="}};
    for (const auto& [testName, op] : comparisons) {
        if (name == testName)
            return compare(op, subject, argument(arguments, 0, "other"));
    }
    throw Error("unknown test '" + name + "'");
}

} // namespace jinja::builtins
