// Numbers read digit by digit or part by part: telephone numbers, their extensions, postal codes
// and versions.

#include "SpokenForms.h"

#include <algorithm>
#include <array>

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

std::optional<Phrase> extensionPhrase(const Match& m)
{
    Phrase phrase;
    addWords(phrase, "extension");
    addDigits(phrase, m[1]);
    return phrase;
}

namespace {

bool stateAbbreviation(std::string_view letters)
{
    static constexpr std::array<std::string_view, 51> abbreviations = {
        "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS", "KY",
        "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND",
        "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC"};
    return std::find(abbreviations.begin(), abbreviations.end(), letters) != abbreviations.end();
}

// The last word of a state's name, or a word a postal code follows ("ZIP", "zip code").
bool beforePostalCode(std::string_view word)
{
    static constexpr std::array<std::string_view, 47> states = {
        "Alabama", "Alaska", "Arizona", "Arkansas", "California", "Colorado", "Connecticut", "Delaware",
        "Florida", "Georgia", "Hawaii", "Idaho", "Illinois", "Indiana", "Iowa", "Kansas", "Kentucky",
        "Louisiana", "Maine", "Maryland", "Massachusetts", "Michigan", "Minnesota", "Mississippi", "Missouri",
        "Montana", "Nebraska", "Nevada", "Hampshire", "Jersey", "Mexico", "York", "Carolina", "Dakota", "Ohio",
        "Oklahoma", "Oregon", "Pennsylvania", "Island", "Tennessee", "Texas", "Utah", "Vermont", "Virginia",
        "Washington", "Wisconsin", "Wyoming"};
    static constexpr std::array<std::string_view, 4> naming = {"ZIP", "zip", "Zip", "code"};
    return std::find(states.begin(), states.end(), word) != states.end() ||
           std::find(naming.begin(), naming.end(), word) != naming.end();
}

}  // namespace

std::optional<Phrase> postalCodePhrase(const Match& m)
{
    if (!m[1].empty() ? !stateAbbreviation(m[1]) : !beforePostalCode(m.wordBefore()))
        return std::nullopt;
    Phrase phrase;
    if (!m[1].empty())
        phrase.push_back({Item::Kind::spelled, m[1]});
    addDigits(phrase, m[2]);
    if (!m[3].empty()) {
        addPause(phrase);
        addDigits(phrase, m[3]);
    }
    return phrase;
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
