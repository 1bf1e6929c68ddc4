/*
 * Finds a filter by name in a static table and runs it on the piped value and the call's
 * arguments. Short filters are lambdas that adapt a shared helper to the table's signature; longer
 * ones are functions of their own. `map` calls back into the lookup by name for each item, and the
 * select family calls tests the same way, each forwarding the arguments that follow the name.
 * Filters that walk a sequence go through iterate(), so a dict supplies its keys and a string its
 * characters.
 */
#include "Builtins.h"

#include "BuiltinSupport.h"
#include "RenderBudget.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace jinja::builtins {

using namespace support;

namespace {

// Looks at keywords alone, for arguments that must not be taken from a position: the first
// positional argument of `map` is a filter name, not an attribute.
Value keyword(const Arguments& arguments, std::string_view name, Value fallback = {})
{
    for (const auto& [key, value] : arguments.keywords) {
        if (key == name)
            return value;
    }
    return fallback;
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
        // Any character that is not a separator ends the word start, even one without case: "3D"
        // becomes "3d".
        cp = static_cast<char32_t>(wordStart ? u_toupper(static_cast<UChar32>(cp)) : u_tolower(static_cast<UChar32>(cp)));
        wordStart = false;
    }
    return encode(codePoints);
}

std::int64_t length(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Undefined: return 0;
    // Counts code points, so "é" has length 1 although it takes two bytes.
    case Value::Kind::String: return static_cast<std::int64_t>(decode(value.asString()).size());
    case Value::Kind::List: return static_cast<std::int64_t>(value.asArray().size());
    case Value::Kind::Dict:
    case Value::Kind::Namespace: return static_cast<std::int64_t>(value.asObject().size());
    default: throw Error("object of type " + kindName(value) + " has no length");
    }
}

Value toInteger(const Value& subject, const Value& fallback)
{
    switch (subject.kind()) {
    case Value::Kind::Integer: return subject;
    case Value::Kind::Boolean: return std::int64_t{subject.asBoolean()};
    case Value::Kind::Float: {
        const double number = subject.asNumber();
        // NaN fails the range test below too, so it must be caught first to yield the fallback
        // instead of an error. Infinities do reach that test and throw.
        if (std::isnan(number))
            return fallback;
        // Doubles in [-2^63, 2^63) convert; 2^63 itself is the first one that does not.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
            throw Error("cannot convert float " + subject.repr() + " to integer");
        // The cast drops the fraction toward zero: -2.9 becomes -2.
        return static_cast<std::int64_t>(number);
    }
    case Value::Kind::String:
        // stoll throws for text without a leading number and for values outside 64 bits; both end
        // in the fallback.
        try {
            std::size_t used = 0;
            const std::string text = strip(subject.asString(), {}, Side::Both);
            const auto number = std::stoll(text, &used);
            // stoll stops at the first character that it cannot use, so the whole text must have
            // been consumed: "12px" uses 2 of 4 characters and gives the fallback, as does "3.7".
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
            // Exponents are accepted, so "1e3" gives 1000. Trailing text leads to the fallback as
            // in toInteger().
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
    // Keywords are carried over whole, so that `map` can hand them to the filter it names;
    // selectItems() drops them.
    remaining.keywords = arguments.keywords;
    return remaining;
}

// Serves four filters: `byAttribute` tests an attribute of each item instead of the item, and
// `keep` says whether passing or failing items stay.
Array selectItems(const Value& subject, Arguments& arguments, bool byAttribute, bool keep)
{
    Array selected;
    const std::size_t testIndex = byAttribute ? 1 : 0;
    const std::string attributeName = byAttribute ? stringArgument(argument(arguments, 0, "attribute"), "attribute") : std::string();
    const Value testName = argument(arguments, testIndex, "");
    // For selectattr("role", "equalto", "user") the attribute is "role", the test is "equalto" at
    // index 1, and the test's own arguments start at index 2 with "user".
    Arguments testArguments = rest(arguments, testIndex + 1);
    testArguments.keywords.clear();
    for (const Value& item : iterate(subject)) {
        const Value probe = byAttribute ? attribute(item, attributeName) : item;
        // Without a test name, the truth of the probed value decides.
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
    // The default is none rather than undefined, so a left-out indent and an explicit none both
    // leave the format's own setting in place.
    const Value indentation = argument(arguments, 1, "indent", nullptr);
    if (indentation.isString())
        throw Error("tojson indent must be an integer");
    if (!indentation.isNone()) {
        const std::int64_t spaces = integerArgument(indentation, "indent");
        // Indentation is repeated on many lines of the output, so its width is capped before it
        // reaches the serializer.
        if (spaces > 1024)
            throw Error("tojson indent " + std::to_string(spaces) + " is wider than a template may ask for");
        // A negative width counts as zero.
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
    // A string is used as the prefix itself; otherwise the width is a number of spaces, with
    // negatives taken as zero.
    if (width.isString()) {
        prefix = width.asString();
    } else {
        const std::int64_t spaces = std::max<std::int64_t>(0, integerArgument(width, "width"));
        // The budget hears of the width before the prefix is allocated. A width above the limit is
        // passed as limit + 1, so the conversion to size_t cannot cut a large number down to a
        // small one.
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
        // The first line is prefixed only with `first`, and empty lines only with `blank`:
        // "a\n\nb" with width 2 becomes "a\n\n  b".
        if ((!isFirst || first) && (blank || !line.empty()))
            appendBounded(out, prefix);
        appendBounded(out, line);
        // The exit follows the append, so the part after the last newline is kept. A text that
        // ends in a newline has an empty last part and keeps that newline.
        if (end == std::string::npos)
            return out;
        out += '\n';
        at = end + 1;
        isFirst = false;
    }
}

// One filter: the value piped in and the call's arguments.
using FilterFunction = Value (*)(const Value& subject, Arguments& arguments);

Value defaultFilter(const Value& subject, Arguments& arguments)
{
    const bool boolean = argument(arguments, 1, "boolean", false).truthy();
    // Only undefined is replaced unless `boolean` is set; then any false value is too, such as
    // none.
    const bool missing = boolean ? !subject.truthy() : subject.isUndefined();
    return missing ? argument(arguments, 0, "default_value", "") : subject;
}

Value absFilter(const Value& subject, Arguments&)
{
    // The smallest 64-bit integer has no positive counterpart, so the checked subtraction throws
    // for it.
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
    // The value is scaled, rounded to a whole number and scaled back: 1.25 with precision 1 goes
    // to 12.5, 13 and 1.3. A negative precision rounds left of the point: 1234 with -2 goes to
    // 12.34, 12 and 1200.
    const double scale = std::pow(10.0, static_cast<double>(precision));
    const double x = subject.asNumber() * scale;
    // std::round takes halves away from zero, so 2.5 gives 3. The result is a float even for an
    // integer subject.
    const double rounded = method == "floor" ? std::floor(x) : method == "ceil" ? std::ceil(x) : std::round(x);
    return rounded / scale;
}

Value firstFilter(const Value& subject, Arguments&)
{
    const Array all = iterate(subject);
    // An empty sequence gives undefined, which a following `default` can replace.
    return all.empty() ? Value() : all.front();
}

Value lastFilter(const Value& subject, Arguments&)
{
    const Array all = iterate(subject);
    return all.empty() ? Value() : all.back();
}

Value reverseFilter(const Value& subject, Arguments&)
{
    // A string comes back as a string, reversed by code point so that multi-byte characters stay
    // whole; other sequences come back as lists.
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
        // A flag is needed because `out` may still be empty after the first item: "" and "a"
        // joined with "," give ",a".
        if (!first)
            appendBounded(out, separator);
        appendBounded(out, (attributeName.isString() ? attribute(item, attributeName.asString()) : item).str());
        first = false;
    }
    return out;
}

Value itemsFilter(const Value& subject, Arguments&)
{
    // An undefined subject gives no pairs, so a loop over a missing dict runs zero times instead
    // of failing.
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
    // Each pair is [key, value], so the column picks what is compared.
    const std::size_t column = by == "value" ? 1 : 0;
    const auto key = [&](const Value& pair) {
        const Value& v = pair.asArray()[column];
        // Lowercasing affects the comparison only; the returned pairs keep their spelling.
        return !caseSensitive && v.isString() ? Value(changeCase(v.asString(), false)) : v;
    };
    // Keys such as "a" and "A" tie when case is ignored, and the stable sort leaves them in the
    // dict's order. Values that have no order between them throw out of the sort.
    std::stable_sort(pairs.begin(), pairs.end(), [&](const Value& a, const Value& b) {
        const int c = order(key(a), key(b));
        // Flipping the comparison, rather than reversing the sorted list, keeps ties in their
        // original order in both directions.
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
            // The default stands in for a missing attribute only; an attribute that holds none is
            // kept.
            mapped.push_back(v.isUndefined() ? fallback : v);
        }
        return mapped;
    }
    const std::string filterName = stringArgument(argument(arguments, 0, ""), "map filter name");
    // For map("replace", "a", "b") the filter is "replace" and its arguments are "a" and "b". They
    // are built once and shared by all items.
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
    // Built on the first call and kept from then on. The keys are views of string literals, which
    // outlive the table, and the lambdas capture nothing, so they convert to plain function
    // pointers.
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
             // A count of -1, the default, replaces all matches.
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

// Names that `map` takes from its arguments come back through here, so an unknown one fails just
// like a filter written directly in the template.
Value filter(const std::string& name, const Value& subject, Arguments& arguments)
{
    const auto& table = filters();
    const auto found = table.find(name);
    if (found == table.end())
        throw Error("unknown filter '" + name + "'");
    return found->second(subject, arguments);
}

} // namespace jinja::builtins
