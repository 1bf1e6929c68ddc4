/*
 * Implements the value type that templates compute with: construction, truth, equality, and text
 * in Python's repr style or as JSON. Lists and dicts sit behind shared pointers with their nesting
 * depth stored beside them, and constructors check size and depth against the render budget before
 * keeping the data. Namespaces share the dict's storage but can change after they are made, so
 * they report depth 0, compare by identity and print as a fixed word. The two writers append
 * recursively to one string and check its size against the budget as it grows.
 */
#include "Value.h"

#include "RenderBudget.h"
#include "Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace jinja {

namespace {

// Python's float repr: the shortest round-trip digits, fixed notation for exponents in
// [-4, 16), scientific otherwise, and always a ".0" on integral values in fixed form.
std::string formatFloat(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double.
    // Both the digits and the exponent are taken from this one form: 1234.5 gives "1.2345e+03".
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string scientific(buffer, end);
    const auto e = scientific.find('e');
    const int exponent = std::stoi(scientific.substr(e + 1));
    if (exponent < -4 || exponent >= 16)
        return scientific;
    std::string sign;
    std::string digits;
    // Splits the mantissa into its sign and bare digits, so the point can be put back elsewhere:
    // "-1.25" gives "-" and "125".
    for (char c : std::string_view(scientific).substr(0, e)) {
        if (c == '-')
            sign = "-";
        else if (c != '.')
            digits += c;
    }
    std::string fixed;
    if (exponent < 0) {
        // An exponent of -3 needs two zeros after the point, so 1.25e-03 becomes "0." + "00" +
        // "125".
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        // The number of digits before the point. For 1e+02 it is 3, so "1" is padded to "100" and
        // gets ".0"; for 1.2345e+03 it is 4, so "12345" splits into "1234.5".
        const auto integerDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= integerDigits)
            fixed = digits + std::string(integerDigits - digits.size(), '0') + ".0";
        else
            fixed = digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
    }
    return sign + fixed;
}

std::string pythonStringRepr(const std::string& text)
{
    const bool hasSingle = text.find('\'') != std::string::npos;
    const bool hasDouble = text.find('"') != std::string::npos;
    // Double quotes are used only when the text has a single quote and no double one: it's becomes
    // "it's". With both present, single quotes are used and those inside are escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string out(1, quote);
    // Bytes are read as unsigned so that those of UTF-8 sequences, 0x80 and up, do not look
    // negative and get escaped as control characters. They are copied unchanged.
    for (const unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c == static_cast<unsigned char>(quote)) {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += quote;
    return out;
}

// Appends to a text that the render's budget bounds; checked before the bytes are written.
void appendBounded(std::string& out, std::string_view text)
{
    RenderBudget::grow(out.size(), text.size());
    out += text;
}

void appendJsonString(std::string& out, const std::string& text, bool ensureAscii)
{
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else if (c >= 0x80 && ensureAscii) {
                // At least 1, so the loop moves on even when no sequence starts here. Such a byte
                // is written as the replacement character U+FFFD.
                const std::size_t length = std::max<std::size_t>(1, utf8::sequenceLength(std::string_view(text).substr(i)));
                char32_t cp = 0xFFFD;
                if (length > 1) {
                    cp = c & (0x3F >> (length - 1));
                    for (std::size_t k = 1; k < length; ++k)
                        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
                }
                char escape[16];
                if (cp > 0xFFFF)
                    std::snprintf(escape, sizeof escape, "\\u%04x\\u%04x", 0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF));
                else
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
                out += escape;
                // The loop adds the last one itself.
                i += length - 1;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    // Escapes can make the result longer than the text, so the length is checked once the string
    // is complete.
    RenderBudget::grow(out.size(), 0);
}

// JSON has no words for these values; the names used are those of Python's json module, which
// differ from the repr forms "nan" and "inf".
std::string jsonNumber(double number)
{
    if (std::isnan(number))
        return "NaN";
    if (std::isinf(number))
        return number < 0 ? "-Infinity" : "Infinity";
    return formatFloat(number);
}

void appendJson(std::string& out, const Value& value, const Value::JsonFormat& format, int depth)
{
    // The depth stored in a value is not enough here: a namespace counts as 0 and may contain
    // itself, and its entries are written out. This check ends such a recursion.
    if (depth > RenderLimits::maxValueDepth)
        throw std::length_error("value nested too deeply to write as JSON");
    // Does nothing when indent is negative, which is the one-line form. An indent of 0 still
    // breaks lines but adds no spaces; an indent of 2 at level 2 adds 4. The space is checked
    // before it is written.
    const auto newline = [&](int level) {
        if (format.indent >= 0) {
            RenderBudget::grow(out.size(), 1 + static_cast<std::size_t>(format.indent) * static_cast<std::size_t>(level));
            out += '\n';
            out.append(static_cast<std::size_t>(format.indent) * static_cast<std::size_t>(level), ' ');
        }
    };
    // A separator given by the caller wins. Otherwise the indented form drops the space after the
    // comma, which would be left trailing at the end of each line.
    const std::string_view itemSeparator = !format.itemSeparator.empty() ? std::string_view(format.itemSeparator)
        : format.indent >= 0                                               ? std::string_view(",")
                                                                           : std::string_view(", ");
    switch (value.kind()) {
    case Value::Kind::None: out += "null"; return;
    case Value::Kind::Boolean: out += value.asBoolean() ? "true" : "false"; return;
    case Value::Kind::Integer: out += std::to_string(value.asInteger()); return;
    case Value::Kind::Float: out += jsonNumber(value.asNumber()); return;
    case Value::Kind::String: appendJsonString(out, value.asString(), format.ensureAscii); return;
    case Value::Kind::List: {
        const auto& items = value.asArray();
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                appendBounded(out, itemSeparator);
            newline(depth + 1);
            appendJson(out, items[i], format, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    case Value::Kind::Dict:
    case Value::Kind::Namespace: {
        const auto& entries = value.asObject();
        if (entries.empty()) {
            out += "{}";
            return;
        }
        // Sorting pointers leaves the dict in its own order and copies no values. The sort applies
        // at every level, as the same format is passed down.
        std::vector<const std::pair<std::string, Value>*> order;
        for (const auto& entry : entries)
            order.push_back(&entry);
        if (format.sortKeys)
            std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        out += '{';
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0)
                appendBounded(out, itemSeparator);
            newline(depth + 1);
            appendJsonString(out, order[i]->first, format.ensureAscii);
            appendBounded(out, format.keySeparator);
            appendJson(out, order[i]->second, format, depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    // Neither kind has a JSON form, so both reach the throw below, also when they are nested in a
    // list or dict.
    case Value::Kind::Undefined:
    case Value::Kind::Callable:
        break;
    }
    throw std::invalid_argument("a value of this kind cannot be written as JSON");
}

// Strings are quoted here, which is why str() handles a top-level string itself: 'a' prints as a,
// but ['a'] prints as ['a'].
void appendRepr(std::string& out, const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Undefined: return;
    case Value::Kind::None: out += "None"; return;
    case Value::Kind::Boolean: out += value.asBoolean() ? "True" : "False"; return;
    case Value::Kind::Integer: out += std::to_string(value.asInteger()); return;
    case Value::Kind::Float: out += formatFloat(value.asNumber()); return;
    case Value::Kind::String: appendBounded(out, pythonStringRepr(value.asString())); return;
    case Value::Kind::List: {
        out += '[';
        const auto& items = value.asArray();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ", ";
            appendRepr(out, items[i]);
            // Covers the brackets, separators and short values added without a check of their own.
            RenderBudget::grow(out.size(), 0);
        }
        out += ']';
        return;
    }
    case Value::Kind::Dict: {
        out += '{';
        const auto& entries = value.asObject();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out += ", ";
            appendBounded(out, pythonStringRepr(entries[i].first));
            out += ": ";
            appendRepr(out, entries[i].second);
            RenderBudget::grow(out.size(), 0);
        }
        out += '}';
        return;
    }
    // A fixed word, so a namespace that contains itself cannot recurse here.
    case Value::Kind::Namespace: out += "<Namespace>"; return;
    case Value::Kind::Callable: out += "<function>"; return;
    }
}

} // namespace

Value::Value(std::string value)
{
    // The size is checked before the text is moved into shared storage, so a refused string does
    // not become a value.
    RenderBudget::text(value.size());
    payload_ = std::make_shared<const std::string>(std::move(value));
}

Value::Value(Array value)
{
    RenderBudget::items(value.size());
    // A container is one level deeper than its deepest item: for [[1], 2], the number has depth 0,
    // [1] has 1 and the outer list 2. An empty list has 1. Items carry their depth, so this looks
    // one level down and does not walk the whole tree.
    int depth = 0;
    for (const Value& item : value)
        depth = std::max(depth, item.depth());
    RenderBudget::depth(depth + 1);
    payload_ = ArrayHolder{std::make_shared<const Array>(std::move(value)), depth + 1};
}

Value::Value(Object value)
{
    RenderBudget::items(value.size());
    int depth = 0;
    for (const auto& entry : value)
        depth = std::max(depth, entry.second.depth());
    // Checked as the value is built, so a template cannot nest lists and dicts past the limit one
    // layer at a time.
    RenderBudget::depth(depth + 1);
    payload_ = ObjectHolder{std::make_shared<Object>(std::move(value)), false, depth + 1};
}

// The cases follow the order of the alternatives in payload_, so a change to that order has to be
// made here too. Dicts and namespaces share alternative 7 and are told apart by the holder's flag.
Value::Kind Value::kind() const
{
    switch (payload_.index()) {
    case 0: return Kind::Undefined;
    case 1: return Kind::None;
    case 2: return Kind::Boolean;
    case 3: return Kind::Integer;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::List;
    case 7: return std::get<ObjectHolder>(payload_).isNamespace ? Kind::Namespace : Kind::Dict;
    default: return Kind::Callable;
    }
}

Value Value::makeNamespace(Object attributes)
{
    RenderBudget::items(attributes.size());
    Value value;
    // The depth is fixed at 0 because attributes can change later, when the values around the
    // namespace have already stored a depth of their own.
    value.payload_ = ObjectHolder{std::make_shared<Object>(std::move(attributes)), true, 0};
    return value;
}

int Value::depth() const
{
    if (const auto* array = std::get_if<ArrayHolder>(&payload_))
        return array->depth;
    if (const auto* object = std::get_if<ObjectHolder>(&payload_))
        return object->depth;
    return 0;
}

// Widens booleans and integers to double; integers beyond 2^53 may be rounded. A value that is not
// a number makes std::get throw std::bad_variant_access.
double Value::asNumber() const
{
    switch (kind()) {
    case Kind::Boolean: return asBoolean() ? 1.0 : 0.0;
    case Kind::Integer: return static_cast<double>(asInteger());
    default: return std::get<double>(payload_);
    }
}

// Searches in insertion order and returns null for a missing key as well as for a value that is no
// dict or namespace. The pointer leads into the stored entries, so setting or clearing attributes
// can invalidate it.
const Value* Value::find(std::string_view key) const
{
    const auto* holder = std::get_if<ObjectHolder>(&payload_);
    if (!holder)
        return nullptr;
    for (const auto& [name, value] : *holder->entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// Const because the Value itself does not change, only the entries behind its shared pointer.
// Every Value that shares them sees the new attribute, which is how a loop body can pass results
// outwards.
void Value::setAttribute(const std::string& name, Value value) const
{
    auto& entries = *std::get<ObjectHolder>(payload_).entries;
    for (auto& entry : entries) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    // Only a new name makes the namespace larger, so replacing a value skips this check. It comes
    // before the insertion, so a refused attribute is not added.
    RenderBudget::items(entries.size() + 1);
    entries.emplace_back(name, std::move(value));
}

// Empties the shared entries and not just this handle. A namespace held by its own attributes
// would otherwise keep its reference count above zero.
void Value::clearAttributes() const
{
    std::get<ObjectHolder>(payload_).entries->clear();
}

// Python's truth rules: zero and empty containers are false. A namespace is true even without
// attributes, unlike an empty dict.
bool Value::truthy() const
{
    switch (kind()) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Boolean: return asBoolean();
    case Kind::Integer: return asInteger() != 0;
    case Kind::Float: return asNumber() != 0.0;
    case Kind::String: return !asString().empty();
    case Kind::List: return !asArray().empty();
    case Kind::Dict: return !asObject().empty();
    case Kind::Namespace:
    case Kind::Callable: return true;
    }
    return false;
}

// The text used for output: an undefined value prints nothing and a string prints without quotes.
std::string Value::str() const
{
    switch (kind()) {
    case Kind::Undefined: return {};
    case Kind::String: return asString();
    default: return repr();
    }
}

std::string Value::repr() const
{
    std::string out;
    appendRepr(out, *this);
    return out;
}

std::string Value::toJson(const JsonFormat& format) const
{
    std::string out;
    appendJson(out, *this, format, 0);
    return out;
}

bool operator==(const Value& a, const Value& b)
{
    const auto numeric = [](const Value& v) { return v.isNumber() || v.isBoolean(); };
    // Numbers are handled before the kinds are compared, because 1, 1.0 and true are equal
    // although their kinds differ.
    if (numeric(a) && numeric(b)) {
        // Booleans are integers in Python: True == 1.
        const auto integer = [](const Value& v) { return v.isBoolean() ? std::int64_t{v.asBoolean()} : v.asInteger(); };
        // Without a float, both sides are compared as 64-bit integers. As doubles, 2^53 and 2^53 +
        // 1 would look equal.
        if (!a.isFloat() && !b.isFloat())
            return integer(a) == integer(b);
        return a.asNumber() == b.asNumber();
    }
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None: return true;
    case Value::Kind::String: return a.asString() == b.asString();
    case Value::Kind::List: return a.asArray() == b.asArray();
    case Value::Kind::Dict: {
        const auto& entries = a.asObject();
        // Order does not matter: with equal sizes, each key of one is looked up in the other, so
        // {'a': 1, 'b': 2} equals {'b': 2, 'a': 1}.
        if (entries.size() != b.asObject().size())
            return false;
        for (const auto& [key, value] : entries) {
            const Value* other = b.find(key);
            if (!other || !(*other == value))
                return false;
        }
        return true;
    }
    // Compared by address and not by content, so two namespaces with the same attributes differ.
    // This also keeps the comparison from recursing into one that contains itself.
    case Value::Kind::Namespace: return &a.asObject() == &b.asObject();
    case Value::Kind::Callable: return &a.asFunction() == &b.asFunction();
    default: return false;
    }
}

} // namespace jinja
