#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jinja {

// A template that cannot be parsed or rendered. The message names the template and the
// 1-based line and column where the fault was found:
// "chat_template.jinja:3:14: unknown filter 'frobnicate'".
class TemplateError : public std::runtime_error {
public:
    TemplateError(const std::string& templateName, std::string_view source, std::size_t offset,
        const std::string& detail);

    [[nodiscard]] const std::string& templateName() const { return templateName_; }
    [[nodiscard]] int line() const { return line_; }
    [[nodiscard]] int column() const { return column_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string templateName_;
    int line_ = 1;
    int column_ = 1;
    std::string detail_;
};

} // namespace jinja
