#include "Value.h"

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
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string scientific(buffer, end);
    const auto e = scientific.find('e');
    const int exponent = std::stoi(scientific.substr(e + 1));
    if (exponent < -4 || exponent >= 16)
        return scientific;
    std::string sign;
    std::string digits;
    for (char c : std::string_view(scientific).substr(0, e)) {
        if (c == '-')
            sign = "-";
        else if (c != '.')
            digits += c;
    }
    std::string fixed;
    if (exponent < 0) {
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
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
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string out(1, quote);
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

void appendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (const unsigned char c : text) {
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
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void appendJson(std::string& out, const Value& value, int indent, int depth)
{
    const auto newline = [&](int level) {
        if (indent >= 0) {
            out += '\n';
            out.append(static_cast<size_t>(indent * level), ' ');
        }
    };
    const char* itemSeparator = indent >= 0 ? "," : ", ";
    switch (value.kind()) {
    case Value::Kind::None: out += "null"; return;
    case Value::Kind::Boolean: out += value.asBoolean() ? "true" : "false"; return;
    case Value::Kind::Integer: out += std::to_string(value.asInteger()); return;
    case Value::Kind::Float: {
        const double number = value.asNumber();
        if (std::isnan(number))
            out += "NaN";
        else if (std::isinf(number))
            out += number < 0 ? "-Infinity" : "Infinity";
        else
            out += formatFloat(number);
        return;
    }
    case Value::Kind::String: appendJsonString(out, value.asString()); return;
    case Value::Kind::Array: {
        const auto& items = value.asArray();
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += itemSeparator;
            newline(depth + 1);
            appendJson(out, items[i], indent, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    case Value::Kind::Object:
    case Value::Kind::Namespace: {
        const auto& entries = value.asObject();
        if (entries.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out += itemSeparator;
            newline(depth + 1);
            appendJsonString(out, entries[i].first);
            out += ": ";
            appendJson(out, entries[i].second, indent, depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    case Value::Kind::Undefined:
    case Value::Kind::Function:
        break;
    }
    throw std::invalid_argument("a value of this kind cannot be written as JSON");
}

} // namespace

Value::Kind Value::kind() const
{
    switch (payload_.index()) {
    case 0: return Kind::Undefined;
    case 1: return Kind::None;
    case 2: return Kind::Boolean;
    case 3: return Kind::Integer;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    case 7: return std::get<ObjectHolder>(payload_).isNamespace ? Kind::Namespace : Kind::Object;
    default: return Kind::Function;
    }
}

Value Value::makeNamespace(Object attributes)
{
    Value value;
    value.payload_ = ObjectHolder{std::make_shared<Object>(std::move(attributes)), true};
    return value;
}

double Value::asNumber() const
{
    switch (kind()) {
    case Kind::Boolean: return asBoolean() ? 1.0 : 0.0;
    case Kind::Integer: return static_cast<double>(asInteger());
    default: return std::get<double>(payload_);
    }
}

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

void Value::setAttribute(const std::string& name, Value value) const
{
    auto& entries = *std::get<ObjectHolder>(payload_).entries;
    for (auto& entry : entries) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    entries.emplace_back(name, std::move(value));
}

bool Value::truthy() const
{
    switch (kind()) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Boolean: return asBoolean();
    case Kind::Integer: return asInteger() != 0;
    case Kind::Float: return asNumber() != 0.0;
    case Kind::String: return !asString().empty();
    case Kind::Array: return !asArray().empty();
    case Kind::Object: return !asObject().empty();
    case Kind::Namespace:
    case Kind::Function: return true;
    }
    return false;
}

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
    switch (kind()) {
    case Kind::Undefined: return {};
    case Kind::None: return "None";
    case Kind::Boolean: return asBoolean() ? "True" : "False";
    case Kind::Integer: return std::to_string(asInteger());
    case Kind::Float: return formatFloat(asNumber());
    case Kind::String: return pythonStringRepr(asString());
    case Kind::Array: {
        std::string out = "[";
        const auto& items = asArray();
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += items[i].repr();
        }
        return out + "]";
    }
    case Kind::Object: {
        std::string out = "{";
        const auto& entries = asObject();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += pythonStringRepr(entries[i].first) + ": " + entries[i].second.repr();
        }
        return out + "}";
    }
    case Kind::Namespace: return "<Namespace>";
    case Kind::Function: return "<function>";
    }
    return {};
}

std::string Value::toJson(int indent) const
{
    std::string out;
    appendJson(out, *this, indent, 0);
    return out;
}

bool operator==(const Value& a, const Value& b)
{
    const auto numeric = [](const Value& v) { return v.isNumber() || v.isBoolean(); };
    if (numeric(a) && numeric(b)) {
        // Booleans are integers in Python: True == 1.
        const auto integer = [](const Value& v) { return v.isBoolean() ? std::int64_t{v.asBoolean()} : v.asInteger(); };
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
    case Value::Kind::Array: return a.asArray() == b.asArray();
    case Value::Kind::Object: {
        const auto& entries = a.asObject();
        if (entries.size() != b.asObject().size())
            return false;
        for (const auto& [key, value] : entries) {
            const Value* other = b.find(key);
            if (!other || !(*other == value))
                return false;
        }
        return true;
    }
    case Value::Kind::Namespace: return &a.asObject() == &b.asObject();
    case Value::Kind::Function: return &a.asFunction() == &b.asFunction();
    default: return false;
    }
}

} // namespace jinja
