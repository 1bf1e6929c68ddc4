/*
 * Evaluates operators, attribute and item access, slices and loop iteration by branching on the
 * kinds of the operands. Looking up something absent on a defined value gives undefined, while
 * access on an undefined value throws, so a template can probe one level but not chain through a
 * gap. Joined and repeated texts and joined lists are announced to the render budget before they
 * are built. Integer results stay in 64 bits and throw when they do not fit.
 */
#include "Builtins.h"

#include "BuiltinSupport.h"
#include "RenderBudget.h"

#include <algorithm>
#include <cmath>

namespace jinja::builtins {

using namespace support;

namespace {

// Needs an exponent of zero or more; arithmetic() sends negative ones to std::pow.
std::int64_t power(std::int64_t base, std::int64_t exponent)
{
    // Powers of 0, 1 and -1 never grow, so they are answered directly; 0 ** 0 is 1.
    if (base == 0 || base == 1)
        return exponent == 0 ? 1 : base;
    if (base == -1)
        return exponent % 2 == 0 ? 1 : -1;
    std::int64_t result = 1; // |base| >= 2 overflows within 63 squarings
    // Square and multiply, one exponent bit per round: for 3 ** 5 the result goes 3, 3, 243 while
    // the base goes 3, 9, 81.
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1)
            result = checkedMultiply(result, base);
        // The square after the last bit would go unused and could overflow for nothing: 2 ** 62
        // fits, but its base has reached 2^32 by then, and squaring that would throw.
        if (exponent > 1)
            base = checkedMultiply(base, base);
    }
    return result;
}

} // namespace

// The item count goes to the budget before the array is filled. A namespace is not iterable,
// although its entries can be looked up like those of a dict.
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
    // A missing attribute is undefined rather than an error, so with `a` defined and `b` missing,
    // a.b is undefined and a.b.c throws.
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
        // A key that is not a string cannot match, so it gives undefined like a missing one.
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
        // Negative positions count from the end: with three items -1 becomes 2, while -4 becomes
        // -1 and gives undefined.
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
    // None and undefined both mean that the bound or step was left out.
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
        // Going backwards, -1 stands for the place before the first item, so the range shifts down
        // by one. Both ranges keep the indices visited by the loop inside the object.
        return stride > 0 ? std::clamp<std::int64_t>(i, 0, size) : std::clamp<std::int64_t>(i, -1, size - 1);
    };
    // The defaults skip the adjustment for negative indices, so a left-out stop of -1 is not read
    // as the last item: reversing "abc" starts at 2, stops at -1 and visits 2, 1, 0. An explicit
    // stop of -1 becomes 2 and gives an empty text.
    const std::int64_t first = bound(start, stride > 0 ? 0 : size - 1);
    const std::int64_t last = bound(stop, stride > 0 ? size : -1);
    std::u32string text;
    Array items;
    for (std::int64_t i = first; stride > 0 ? i < last : i > last;) {
        if (object.isString())
            text += codePoints[static_cast<std::size_t>(i)];
        else
            items.push_back(object.asArray()[static_cast<std::size_t>(i)]);
        // A huge step can leave the 64-bit range, which also means that it has passed the last
        // item.
        if (__builtin_add_overflow(i, stride, &i))
            break;
    }
    return object.isString() ? Value(encode(text)) : Value(std::move(items));
}

Value negate(const Value& operand)
{
    // Subtracting from zero turns the smallest 64-bit integer, which has no positive counterpart,
    // into an error.
    if (operand.isInteger() || operand.isBoolean())
        return checkedSubtract(0, operand.isBoolean() ? std::int64_t{operand.asBoolean()} : operand.asInteger());
    if (operand.isFloat())
        return -operand.asNumber();
    throw Error("bad operand type for unary -: " + kindName(operand));
}

Value arithmetic(std::string_view op, const Value& left, const Value& right)
{
    // `~` turns both sides into text whatever their kind, so it comes before the kind checks.
    if (op == "~") {
        const std::string a = left.str();
        const std::string b = right.str();
        RenderBudget::text(a.size() + b.size());
        return a + b;
    }
    const auto numeric = [](const Value& v) { return v.isNumber() || v.isBoolean(); };
    const bool integers = (left.isInteger() || left.isBoolean()) && (right.isInteger() || right.isBoolean());
    const auto integer = [](const Value& v) { return v.isBoolean() ? std::int64_t{v.asBoolean()} : v.asInteger(); };
    // Two strings or two lists are joined here. A mixed pair, such as a string and an integer,
    // falls through to the numeric check and throws.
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
            // Leaving early for an empty text also keeps the division below from dividing by zero.
            if (text.empty() || times == 0)
                return std::string();
            // Dividing the limit avoids the product, which could wrap around for a large count and
            // seem small.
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
    // Rounding to double can blur large integers, so these serve only float results and the zero
    // test; a nonzero integer never rounds to zero.
    const double a = left.asNumber();
    const double b = right.asNumber();
    if (op == "+")
        return integers ? Value(checkedAdd(integer(left), integer(right))) : Value(a + b);
    if (op == "-")
        return integers ? Value(checkedSubtract(integer(left), integer(right))) : Value(a - b);
    if (op == "*")
        return integers ? Value(checkedMultiply(integer(left), integer(right))) : Value(a * b);
    if (op == "**") {
        // A negative integer exponent leaves the integers: 2 ** -1 is 0.5.
        if (integers && integer(right) >= 0)
            return power(integer(left), integer(right));
        if (a == 0 && b < 0)
            throw Error("0.0 cannot be raised to a negative power");
        return std::pow(a, b);
    }
    // One test covers "/", "//" and "%", and it has to follow the operators that accept a zero on
    // the right.
    if (b == 0)
        throw Error(integers ? "integer division or modulo by zero" : "float division by zero");
    // True division gives a float even for integers: 4 / 2 is 2.0.
    if (op == "/")
        return a / b;
    if (op == "//") {
        if (integers) {
            const std::int64_t x = integer(left);
            const std::int64_t y = integer(right);
            // Dividing the smallest 64-bit integer by -1 overflows, which is undefined for the
            // built-in operator; the checked negation throws instead.
            if (y == -1)
                return checkedSubtract(0, x);
            const std::int64_t q = x / y;
            // C++ rounds toward zero and Python rounds down: for -7 // 2 the quotient is -3 with
            // remainder -1, and the differing signs make it -4.
            return (x % y != 0 && ((x < 0) != (y < 0))) ? q - 1 : q;
        }
        return std::floor(a / b);
    }
    if (op == "%") {
        if (integers) {
            const std::int64_t y = integer(right);
            // Each integer is divisible by -1, and answering here avoids the same overflow as in
            // the division.
            if (y == -1)
                return std::int64_t{0};
            const std::int64_t r = integer(left) % y;
            // The remainder takes the sign of the divisor: -7 % 3 starts as -1 and becomes 2, 7 %
            // -3 starts as 1 and becomes -2.
            return (r != 0 && ((r < 0) != (y < 0))) ? r + y : r;
        }
        const double r = std::fmod(a, b);
        // fmod follows the sign of the dividend, so it needs the same correction: -7.5 % 2 goes
        // from -1.5 to 0.5.
        return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
    }
    throw Error("unknown operator " + std::string(op));
}

bool compare(std::string_view op, const Value& left, const Value& right)
{
    // Equality and membership are settled before order() is called, because order() throws for
    // kinds that have no order between them.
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

} // namespace jinja::builtins
