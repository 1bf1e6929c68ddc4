/*
 * Implements the template language's "is" tests as a table from name to function. test() finds the
 * entry and calls it with the subject and the arguments; a negated test is flipped by the caller,
 * not here. Word and symbol spellings of a comparison have separate entries that share
 * comparedWith(), so they give the same answer. Errors are thrown without a source position, which
 * the renderer adds.
 */
#include "Builtins.h"

#include "BuiltinSupport.h"

#include <unordered_map>

namespace jinja::builtins {

using namespace support;

namespace {

// One test: the value tested and the call's arguments.
using TestFunction = bool (*)(const Value& subject, Arguments& arguments);

// Passes the subject as the left operand and the first argument as the right, so "x is lt 3" means
// x < 3. Going through compare() gives these tests the same rules as the comparison operators in
// expressions.
bool comparedWith(std::string_view op, const Value& subject, Arguments& arguments)
{
    return compare(op, subject, argument(arguments, 0, "other"));
}

bool isOdd(const Value& subject, std::string_view test)
{
    // Compares with 0 and not 1, because the remainder takes the sign of the subject: -3 % 2 is
    // -1, which is odd too. The test name only serves the error message, so "even" can reuse this
    // and negate it.
    return integerArgument(subject, std::string(test) + " test subject") % 2 != 0;
}

const std::unordered_map<std::string_view, TestFunction>& tests()
{
    // Built on first use and then shared by all calls. The keys are views of string literals,
    // which live as long as the program; a key made from a temporary string would dangle. The
    // lambdas capture nothing, as they must to convert to plain function pointers.
    static const std::unordered_map<std::string_view, TestFunction> table = {
        {"defined", [](const Value& s, Arguments&) { return !s.isUndefined(); }},
        {"undefined", [](const Value& s, Arguments&) { return s.isUndefined(); }},
        {"none", [](const Value& s, Arguments&) { return s.isNone(); }},
        {"boolean", [](const Value& s, Arguments&) { return s.isBoolean(); }},
        {"true", [](const Value& s, Arguments&) { return s.isBoolean() && s.asBoolean(); }},
        {"false", [](const Value& s, Arguments&) { return s.isBoolean() && !s.asBoolean(); }},
        {"integer", [](const Value& s, Arguments&) { return s.isInteger(); }},
        {"float", [](const Value& s, Arguments&) { return s.isFloat(); }},
        {"number", [](const Value& s, Arguments&) { return s.isNumber() || s.isBoolean(); }},
        {"string", [](const Value& s, Arguments&) { return s.isString(); }},
        {"mapping", [](const Value& s, Arguments&) { return s.isObject(); }},
        {"sequence", [](const Value& s, Arguments&) { return s.isString() || s.isArray() || s.isObject(); }},
        {"iterable", [](const Value& s, Arguments&) { return s.isString() || s.isArray() || s.isObject(); }},
        {"callable", [](const Value& s, Arguments&) { return s.isFunction(); }},
        {"odd", [](const Value& s, Arguments&) { return isOdd(s, "odd"); }},
        {"even", [](const Value& s, Arguments&) { return !isOdd(s, "even"); }},
        {"divisibleby", [](const Value& s, Arguments& a) {
             const std::int64_t divisor = integerArgument(argument(a, 0, "num"), "divisor");
             // Checked before the remainder is taken, because an integer % 0 is undefined
             // behaviour in C++ and not an exception. With subject 9 and divisor 3 the remainder
             // is 0, so the test holds.
             if (divisor == 0)
                 throw Error("division by zero");
             return integerArgument(s, "divisibleby subject") % divisor == 0;
         }},
        {"lower", [](const Value& s, Arguments&) { return s.isString() && changeCase(s.asString(), false) == s.asString(); }},
        {"upper", [](const Value& s, Arguments&) { return s.isString() && changeCase(s.asString(), true) == s.asString(); }},
        {"sameas", [](const Value& s, Arguments& a) {
             const Value other = argument(a, 0, "other");
             // For these subjects the kinds must match as well, since == treats booleans as
             // numbers: true == 1 holds, but "true is sameas(1)" is false because one is a boolean
             // and the other an integer.
             const bool scalar = s.isNone() || s.isBoolean() || s.isUndefined();
             return scalar ? s.kind() == other.kind() && s == other : s == other;
         }},
        {"in", [](const Value& s, Arguments& a) { return contains(argument(a, 0, "seq"), s); }},
        {"eq", [](const Value& s, Arguments& a) { return comparedWith("==", s, a); }},
        {"equalto", [](const Value& s, Arguments& a) { return comparedWith("==", s, a); }},
        {"==", [](const Value& s, Arguments& a) { return comparedWith("==", s, a); }},
        {"ne", [](const Value& s, Arguments& a) { return comparedWith("!=", s, a); }},
        {"!=", [](const Value& s, Arguments& a) { return comparedWith("!=", s, a); }},
        {"lt", [](const Value& s, Arguments& a) { return comparedWith("<", s, a); }},
        {"lessthan", [](const Value& s, Arguments& a) { return comparedWith("<", s, a); }},
        {"<", [](const Value& s, Arguments& a) { return comparedWith("<", s, a); }},
        {"le", [](const Value& s, Arguments& a) { return comparedWith("<=", s, a); }},
        {"<=", [](const Value& s, Arguments& a) { return comparedWith("<=", s, a); }},
        {"gt", [](const Value& s, Arguments& a) { return comparedWith(">", s, a); }},
        {"greaterthan", [](const Value& s, Arguments& a) { return comparedWith(">", s, a); }},
        {">", [](const Value& s, Arguments& a) { return comparedWith(">", s, a); }},
        {"ge", [](const Value& s, Arguments& a) { return comparedWith(">=", s, a); }},
        {">=", [](const Value& s, Arguments& a) { return comparedWith(">=", s, a); }},
    };
    return table;
}

} // namespace

bool test(const std::string& name, const Value& subject, Arguments& arguments)
{
    // An unknown name is an error and not a false result, so a misspelt test cannot silently
    // choose the wrong branch.
    const auto found = tests().find(name);
    if (found == tests().end())
        throw Error("unknown test '" + name + "'");
    return found->second(subject, arguments);
}

} // namespace jinja::builtins
