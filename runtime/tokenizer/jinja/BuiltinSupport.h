#pragma once

// What the filters, tests, string methods and operators share: arguments by position or name,
// Python's text rules over UTF-8 strings, value order and membership, checked integers.
#include "Value.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jinja::builtins::support {

using Error = std::runtime_error;

enum class Side { Left, Right, Both };

std::string kindName(const Value& value);

// The argument at `index` or named `name`, else `fallback`.
Value argument(const Arguments& arguments, std::size_t index, std::string_view name, Value fallback = {});

// Appends to a text that the render's budget bounds; checked before the bytes are written.
void appendBounded(std::string& out, std::string_view text);

// The first `needle` in `text` at or after `from`, or npos, in time linear in both: a
// scan that restarts at every partial match would be quadratic on "aaa…ab" in "aaa…a".
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from = 0);

// Characters of a UTF-8 string as code points; Python indexes and counts these.
std::u32string decode(const std::string& text);

std::string encode(std::u32string_view codePoints);

// str.isspace(): the characters Python's strip() and split() treat as whitespace.
bool isPythonSpace(char32_t cp);

std::string strip(const std::string& text, const Value& characters, Side side);

std::string changeCase(const std::string& text, bool upper);

std::string capitalize(const std::string& text);

std::string replace(const std::string& text, const std::string& from, const std::string& to, std::int64_t count);

Array items(const Value& object);

// Python ordering for numbers, strings and lists; -1, 0 or 1.
int order(const Value& left, const Value& right);

bool contains(const Value& container, const Value& item);

std::int64_t integerArgument(const Value& value, std::string_view what);

std::string stringArgument(const Value& value, std::string_view what);

// Checked 64-bit arithmetic: Python would give a big integer, which a template has no use for.
[[noreturn]] void integerOverflow();

std::int64_t checkedAdd(std::int64_t a, std::int64_t b);

std::int64_t checkedSubtract(std::int64_t a, std::int64_t b);

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b);

} // namespace jinja::builtins::support
