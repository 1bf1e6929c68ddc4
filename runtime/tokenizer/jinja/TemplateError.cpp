/*
 * Builds the error's message and position from a byte offset. The constructor has locate() scan
 * the source for line and column, and describe() puts them before the detail.
 */
#include "TemplateError.h"

#include <algorithm>

namespace jinja {

namespace {

struct LineColumn {
    int line;
    int column;
};

LineColumn locate(std::string_view source, std::size_t offset)
{
    // An offset past the end is read as the end of the source.
    offset = std::min(offset, source.size());
    LineColumn at{1, 1};
    for (std::size_t i = 0; i < offset; ++i) {
        if (source[i] == '\n') {
            ++at.line;
            at.column = 1;
        } else if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) {
            ++at.column; // columns count characters, not UTF-8 continuation bytes
        }
    }
    return at;
}

std::string describe(const std::string& name, LineColumn at, const std::string& detail)
{
    return name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + detail;
}

} // namespace

TemplateError::TemplateError(const std::string& templateName, std::string_view source, std::size_t offset,
    const std::string& detail)
    : std::runtime_error(describe(templateName, locate(source, offset), detail))
    , templateName_(templateName)
    , line_(locate(source, offset).line)
    , column_(locate(source, offset).column)
    , detail_(detail)
{
}

} // namespace jinja
