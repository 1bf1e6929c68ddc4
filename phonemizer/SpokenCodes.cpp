// Numbers read digit by digit or part by part: telephone numbers and versions.

#include "SpokenForms.h"

#include <algorithm>

namespace Spoken {

// Digit by digit in the number's own groups, a pause between groups.
std::optional<Phrase> telephonePhrase(const Match& m)
{
    Phrase phrase;
    const std::string& text = m[0];
    if (text.find('+') != std::string::npos)
        addWords(phrase, "plus");
    std::size_t start = 0;
    bool first = true;
    while ((start = text.find_first_of("0123456789", start)) != std::string::npos) {
        std::size_t end = text.find_first_not_of("0123456789", start);
        if (end == std::string::npos)
            end = text.size();
        if (!first)
            addPause(phrase);
        addDigits(phrase, std::string_view(text).substr(start, end - start));
        first = false;
        start = end;
    }
    return phrase;
}

// "555-0199": three and four digits; two round numbers ("300-1200") are a range.
std::optional<Phrase> shortTelephonePhrase(const Match& m)
{
    if (m[1].back() == '0' && m[2].back() == '0')
        return std::nullopt;
    return telephonePhrase(m);
}

// Groups: 1 a leading "v"; the parts follow it.
std::optional<Phrase> versionPhrase(const Match& m)
{
    std::string_view rest = std::string_view(m[0]).substr(m[1].size());
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t dot = rest.find('.', start);
        parts.push_back(rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Four parts within 0 to 255 with one of three digits are an IPv4 address, read as before.
    const bool address = parts.size() == 4 &&
                         std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return valueOf(p) <= 255; }) &&
                         std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.size() == 3; });
    if (address)
        return std::nullopt;
    Phrase phrase;
    if (!m[1].empty())
        addWords(phrase, "version");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            addWords(phrase, "point");
        addNumberPart(phrase, parts[i]);
    }
    return phrase;
}

}  // namespace Spoken
