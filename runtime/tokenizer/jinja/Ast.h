#pragma once

#include "Value.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jinja {

struct Expression;
using ExpressionPointer = std::unique_ptr<Expression>;

// One expression node. Which fields hold what depends on `type`:
//   Literal      literal
//   Name         name
//   List, Tuple  operands = items
//   Dict         operands = key, value, key, value, ...
//   Attribute    name = attribute, operands = [object]
//   Subscript    operands = [object, index]
//   Slice        operands = [object, start, stop, step] (null where omitted)
//   Call         operands = [callee, positional...], keywords
//   Filter, Test name = filter or test, operands = [subject, positional...], keywords;
//                a Test with `negated` is `is not`
//   Unary        name = "-", "+" or "not", operands = [operand]
//   Binary       name = operator ("+", "~", "and", "in", "not in", ...), operands = [left, right]
//   Compare      operators[i] joins operands[i] and operands[i + 1]: a < b < c
//   Conditional  operands = [value, condition, otherwise or null]
struct Expression {
    enum class Type { Literal, Name, List, Tuple, Dict, Attribute, Subscript, Slice, Call, Filter, Test, Unary, Binary, Compare, Conditional };
    Type type;
    std::size_t offset;
    Value literal;
    std::string name;
    std::vector<ExpressionPointer> operands;
    std::vector<std::pair<std::string, ExpressionPointer>> keywords;
    std::vector<std::string> operators;
    bool negated = false;
    int height = 1; // nodes on the longest path down from this one; the parser bounds it
};

struct Node;
using NodePointer = std::unique_ptr<Node>;
using Body = std::vector<NodePointer>;

// One statement node:
//   Text      text
//   Output    expression
//   If        branches: condition and body; the else branch has a null condition
//   For       targets = loop variables, expression = iterable, condition = `if` filter or null,
//             body, otherwise = the `else` body
//   Set       targets = names (or [namespace] with `attribute`), expression = value
//   SetBlock  targets = [name], body
//   Macro     text = name, targets = parameters, defaults aligned with them (null if none), body
//   FilterBlock  body, then `filters` applied in order (each a Filter with a null subject)
//   Generation   body, rendered as it is (the hub marks the assistant's part with it)
//   Break, Continue
struct Node {
    enum class Type { Text, Output, If, For, Set, SetBlock, Macro, FilterBlock, Generation, Break, Continue };
    Type type;
    std::size_t offset;
    std::string text;
    ExpressionPointer expression;
    ExpressionPointer condition;
    std::vector<std::pair<ExpressionPointer, Body>> branches;
    std::vector<std::string> targets;
    std::string attribute;
    std::vector<ExpressionPointer> defaults;
    std::vector<ExpressionPointer> filters;
    Body body;
    Body otherwise;
};

} // namespace jinja
