#pragma once

#include "Value.h"

#include <optional>
#include <string>
#include <string_view>

// Filters, tests, methods and operators with the Python semantics chat templates expect.
// Faults (a wrong operand kind, an unknown filter, an integer overflow, a budget exceeded)
// are thrown as std::runtime_error or std::length_error; the renderer adds the template
// name and position.
namespace jinja::builtins {

Value filter(const std::string& name, const Value& subject, Arguments& arguments);
bool test(const std::string& name, const Value& subject, Arguments& arguments);
// The method `name` of a string or dict called with `arguments`, or none when the value
// has no such method.
std::optional<Value> callMethod(const Value& object, const std::string& name, Arguments& arguments);

Value attribute(const Value& object, const std::string& name);
Value subscript(const Value& object, const Value& index);
Value slice(const Value& object, const Value& start, const Value& stop, const Value& step);

// Unary minus, checked like the binary operators.
Value negate(const Value& operand);
// Arithmetic and `~`: "+", "-", "*", "/", "//", "%", "**", "~".
Value arithmetic(std::string_view op, const Value& left, const Value& right);
// "==", "!=", "<", ">", "<=", ">=", "in", "not in".
bool compare(std::string_view op, const Value& left, const Value& right);

// The items a `for` loop visits: a list's items, a dict's keys, a string's characters.
Array iterate(const Value& value);

} // namespace jinja::builtins
