#pragma once

#include "Ast.h"
#include "Value.h"

#include <string>

namespace jinja {

// A parsed Jinja template with the environment chat templates are written for: trim_blocks
// and lstrip_blocks on, no autoescaping, `break`/`continue` available, and the globals
// `range`, `namespace` and `raise_exception`. Parsing and rendering throw TemplateError,
// which names `name` and the position.
class Template {
public:
    Template(std::string source, std::string name);

    // Renders with `context` as the template's variables. Thread-safe: rendering does not
    // change the template.
    [[nodiscard]] std::string render(const Object& context) const;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::string& source() const { return source_; }

private:
    std::string source_;
    std::string name_;
    Body body_;
};

} // namespace jinja
