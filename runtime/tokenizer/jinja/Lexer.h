#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jinja {

struct Token {
    enum class Kind { Text, OutputBegin, OutputEnd, BlockBegin, BlockEnd, Name, String, Integer, Float, Operator, End };
    Kind kind;
    std::string text; // literal text, name, operator, or the decoded string literal
    std::size_t offset; // bytes from the start of the source
};

// Splits a template into text and tag tokens with the whitespace rules chat templates are
// written for: `{%-`/`-%}` strip all whitespace on that side, a block or comment tag's
// leading spaces on its own line are dropped (lstrip_blocks) and the first newline after
// it is removed (trim_blocks). `{% raw %}` bodies come out as text. Throws TemplateError.
std::vector<Token> tokenize(std::string_view source, const std::string& templateName);

} // namespace jinja
