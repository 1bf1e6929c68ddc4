#pragma once

#include "Ast.h"

#include <string>
#include <string_view>

namespace jinja {

// Parses a whole template into its statement list. Throws TemplateError.
Body parse(std::string_view source, const std::string& templateName);

} // namespace jinja
