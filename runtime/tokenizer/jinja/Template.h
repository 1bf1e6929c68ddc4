#pragma once

#include "Ast.h"
#include "Value.h"

#include <chrono>
#include <functional>
#include <string>

namespace jinja {

// A parsed Jinja template with the environment chat templates are written for: trim_blocks
// and lstrip_blocks on, no autoescaping, `break`/`continue`, `{% filter %}` and the hub's
// `{% generation %}` block, and the globals `range`, `namespace`, `raise_exception` and
// `strftime_now`. As in Jinja2, "\r\n" and "\r" in the source read as "\n" and one newline
// at the very end is dropped. Parsing and rendering throw TemplateError, which names `name`
// and the position; a render that goes past the bounds of RenderBudget.h ends the same way.
class Template {
public:
    // The time `strftime_now` formats, in the local time zone.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    Template(std::string source, std::string name);

    // Renders with `context` as the template's variables; `clock` defaults to the system
    // clock. Thread-safe: rendering does not change the template.
    [[nodiscard]] std::string render(const Object& context, const Clock& clock = {}) const;

    [[nodiscard]] const std::string& name() const { return name_; }
    // The source as parsed: newlines normalised, the final one dropped.
    [[nodiscard]] const std::string& source() const { return source_; }

private:
    std::string source_;
    std::string name_;
    Body body_;
};

} // namespace jinja
