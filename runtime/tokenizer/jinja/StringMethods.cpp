/*
 * Implements the methods a template can call on strings and dicts. callMethod picks a table by the
 * kind of the object, looks the name up and runs the entry, which takes its parameters from the
 * call's arguments by position, name and default before handing them to a helper. An unknown name
 * or another kind of value gives an empty optional, while bad input is reported by throwing. Work
 * that depends on characters decodes the text to code points first; plain matching stays on bytes.
 */
#include "Builtins.h"

#include "BuiltinSupport.h"
#include "RenderBudget.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>

namespace jinja::builtins {

using namespace support;

namespace {

std::string title(const std::string& text)
{
    std::u32string codePoints = decode(text);
    bool previousCased = false;
    for (auto& cp : codePoints) {
        // Each code point maps to exactly one other, so the length in code points is kept.
        // Anything uncased starts a new word: "it's 3rd" becomes "It'S 3Rd".
        cp = static_cast<char32_t>(previousCased ? u_tolower(static_cast<UChar32>(cp)) : u_totitle(static_cast<UChar32>(cp)));
        previousCased = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED);
    }
    return encode(codePoints);
}

// Cuts text at runs of whitespace when separator is not a string, and at each exact match of it
// otherwise. maxSplit counts cuts, not parts, and a negative value means no limit.
Array split(const std::string& text, const Value& separator, std::int64_t maxSplit)
{
    Array parts;
    if (!separator.isString() || separator.isNone()) {
        const std::u32string codePoints = decode(text);
        std::size_t i = 0;
        while (i < codePoints.size()) {
            while (i < codePoints.size() && isPythonSpace(codePoints[i]))
                ++i;
            // Whitespace at the end leaves no empty part behind, and a blank text gives an empty
            // list.
            if (i >= codePoints.size())
                break;
            // The limit is tested after the leading whitespace is skipped, so the remainder starts
            // at a word and keeps its inner spacing: "a b  c" with maxSplit 1 gives "a" and "b
            // c".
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
    // An empty separator would match without moving the position forward, and the loop below would
    // not end.
    if (sep.empty())
        throw Error("empty separator");
    std::size_t at = 0;
    for (;;) {
        // Once maxSplit cuts are made the search is skipped and reported as not found, which sends
        // the rest out whole: "a,b,c" cut once at "," gives "a" and "b,c".
        const auto found = maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit ? std::string::npos : findText(text, sep, at);
        if (found == std::string::npos) {
            // The tail is added even when empty, so "a," gives "a" and "", and an empty text gives
            // one empty part, unlike the whitespace form.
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
        // The size test has to come first: with a longer affix the unsigned subtraction would wrap
        // and compare would throw std::out_of_range.
        return s.size() <= text.size()
            && (prefix ? text.compare(0, s.size(), s) == 0 : text.compare(text.size() - s.size(), s.size(), s) == 0);
    };
    // A list matches if one of its entries does, and an empty list never does. The search stops at
    // the first match, so a non-string after it raises no error.
    if (affix.isArray())
        return std::any_of(affix.asArray().begin(), affix.asArray().end(), one);
    return one(affix);
}

// One method of a string: its text and the call's arguments.
using StringMethod = Value (*)(const std::string& text, Arguments& arguments);
// One method of a dict.
using DictMethod = Value (*)(const Value& object, Arguments& arguments);

const std::unordered_map<std::string_view, StringMethod>& stringMethods()
{
    // Built once, on the first call. The keys are views of string literals, which outlive the
    // table, and the lambdas capture nothing, so they convert to plain function pointers.
    static const std::unordered_map<std::string_view, StringMethod> table = {
        {"strip", [](const std::string& t, Arguments& a) -> Value { return strip(t, argument(a, 0, "chars"), Side::Both); }},
        {"lstrip", [](const std::string& t, Arguments& a) -> Value { return strip(t, argument(a, 0, "chars"), Side::Left); }},
        {"rstrip", [](const std::string& t, Arguments& a) -> Value { return strip(t, argument(a, 0, "chars"), Side::Right); }},
        {"split", [](const std::string& t, Arguments& a) -> Value {
             return split(t, argument(a, 0, "sep"), integerArgument(argument(a, 1, "maxsplit", -1), "maxsplit"));
         }},
        {"startswith", [](const std::string& t, Arguments& a) -> Value { return hasAffix(t, argument(a, 0, "prefix"), true); }},
        {"endswith", [](const std::string& t, Arguments& a) -> Value { return hasAffix(t, argument(a, 0, "suffix"), false); }},
        {"upper", [](const std::string& t, Arguments&) -> Value { return changeCase(t, true); }},
        {"lower", [](const std::string& t, Arguments&) -> Value { return changeCase(t, false); }},
        {"title", [](const std::string& t, Arguments&) -> Value { return title(t); }},
        {"capitalize", [](const std::string& t, Arguments&) -> Value { return capitalize(t); }},
        {"replace", [](const std::string& t, Arguments& a) -> Value {
             return replace(t, stringArgument(argument(a, 0, "old"), "old"), stringArgument(argument(a, 1, "new"), "new"),
                 integerArgument(argument(a, 2, "count", -1), "count"));
         }},
        {"find", [](const std::string& t, Arguments& a) -> Value {
             const auto found = findText(t, stringArgument(argument(a, 0, "sub"), "sub"));
             // The match is a byte offset but templates count characters, so the text before it is
             // decoded and measured: an "é" held as two UTF-8 bytes moves the result by one.
             return found == std::string::npos ? std::int64_t{-1} : static_cast<std::int64_t>(decode(t.substr(0, found)).size());
         }},
        {"join", [](const std::string& t, Arguments& a) -> Value {
             std::string out;
             bool first = true;
             for (const Value& item : iterate(argument(a, 0, "iterable"))) {
                 // A flag is used rather than a test for empty output, because the first item may
                 // itself be empty: joining "" and "a" with "," must give ",a".
                 if (!first)
                     appendBounded(out, t);
                 appendBounded(out, stringArgument(item, "joined item"));
                 first = false;
             }
             return out;
         }},
    };
    return table;
}

const std::unordered_map<std::string_view, DictMethod>& dictMethods()
{
    static const std::unordered_map<std::string_view, DictMethod> table = {
        {"items", [](const Value& o, Arguments&) -> Value { return items(o); }},
        {"keys", [](const Value& o, Arguments&) -> Value { return iterate(o); }},
        {"values", [](const Value& o, Arguments&) -> Value {
             Array values;
             for (const auto& entry : o.asObject())
                 values.push_back(entry.second);
             return values;
         }},
        {"get", [](const Value& o, Arguments& a) -> Value {
             const Value key = argument(a, 0, "key");
             // A key that is not a string skips the lookup and falls through to the default.
             const Value* found = key.isString() ? o.find(key.asString()) : nullptr;
             // A null pointer means the key is absent, so a key stored with a none value returns
             // that none and not the default.
             return found ? *found : argument(a, 1, "default", nullptr);
         }},
    };
    return table;
}

} // namespace

std::optional<Value> callMethod(const Value& object, const std::string& name, Arguments& arguments)
{
    if (object.isString()) {
        const auto found = stringMethods().find(name);
        if (found != stringMethods().end())
            return found->second(object.asString(), arguments);
    } else if (object.isObject()) {
        const auto found = dictMethods().find(name);
        if (found != dictMethods().end())
            return found->second(object, arguments);
    }
    // Kept apart from a method that returns none, so the caller can tell that no such method
    // exists.
    return std::nullopt;
}

} // namespace jinja::builtins
