// Dotted file and domain names, mail addresses and hyphenated words.

#include "SpokenForms.h"

#include "Text.h"

#include <algorithm>
#include <map>

namespace Spoken {

namespace {

bool knownWord(const std::string& word, const Lexicon& lexicon)
{
    return lexicon.getWord(word, std::nullopt, std::nullopt, TokenContext{}).phonemes.has_value();
}

// One piece of a name or an address, between its marks: a dictionary word read as one (after a dot
// only from three letters on: "co", "uk"), anything else spelled.
void addNamePiece(Phrase& phrase, const std::string& piece, bool afterDot, const Lexicon& lexicon)
{
    const std::string lower = Text::lower(piece);
    const bool word = (lexicon.golds().count(lower) || lexicon.silvers().count(lower)) && (!afterDot || piece.size() >= 3);
    phrase.push_back({word ? Item::Kind::word : Item::Kind::spelled, piece});
}

}  // namespace

std::optional<Phrase> mailAddressPhrase(const Match& m, const Lexicon& lexicon)
{
    Phrase phrase;
    std::size_t start = 0;
    bool afterDot = false;
    for (std::size_t i = 0; i <= m[0].size(); ++i) {
        const char mark = i < m[0].size() ? m[0][i] : '\0';
        if (mark == '_')
            return std::nullopt;  // read as every address reads it
        if (mark != '\0' && mark != '.' && mark != '+' && mark != '-' && mark != '@')
            continue;
        // Two marks in a row, or digits, are left to the address reading.
        if (i == start || std::any_of(m[0].begin() + static_cast<std::ptrdiff_t>(start),
                                      m[0].begin() + static_cast<std::ptrdiff_t>(i),
                                      [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        addNamePiece(phrase, m[0].substr(start, i - start), afterDot, lexicon);
        afterDot = mark == '.';
        start = i + 1;
        // The marks are read as in every address ("dot" and "dash" unstressed).
        if (mark == '.' || mark == '-')
            phrase.push_back({Item::Kind::word, mark == '.' ? "dot" : "dash", std::nullopt, {}, -0.5});
        else if (mark == '+')
            addWords(phrase, "plus");
        else if (mark == '@')
            addWords(phrase, "at");
    }
    return phrase;
}

// "index.html", "example.co.uk", "acme-corp.com": each part as its pieces with "dash" between them,
// and "dot" between the parts. Dotted abbreviations ("e.g", "U.S") have no part longer than two.
std::optional<Phrase> dottedNamePhrase(const Match& m, const Lexicon& lexicon)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        std::size_t dot = m[0].find('.', start);
        parts.push_back(m[0].substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return p.size() <= 2; }))
        return std::nullopt;
    Phrase phrase;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            addWords(phrase, "dot");
        // A domain's hyphens are read ("acme-corp.com").
        for (std::size_t start = 0; start <= parts[i].size();) {
            std::size_t hyphen = std::min(parts[i].find('-', start), parts[i].size());
            if (start > 0)
                addWords(phrase, "dash");
            addNamePiece(phrase, parts[i].substr(start, hyphen - start), i > 0 && start == 0, lexicon);
            start = hyphen + 1;
        }
    }
    return phrase;
}

// A hyphenated word that no dictionary holds whole, with known parts and unknown ones: the known
// parts as words, the unknown ones spelled ("Zorp-based"). Everyday words whose parts are no
// words of their own ("Wi-Fi", "T-shirt") are read from a table.
std::optional<Phrase> hyphenatedPhrase(const Match& m, const Lexicon& lexicon)
{
    static const std::map<std::string, std::string_view, std::less<>> everyday = {
        {"wi-fi", "wifi"},     {"t-shirt", "tee shirt"}, {"t-shirts", "tee shirts"}, {"x-ray", "ex ray"},
        {"x-rays", "ex rays"}, {"u-turn", "you turn"},   {"u-turns", "you turns"}};
    const std::string lower = Text::lower(m[0]);
    Phrase phrase;
    if (auto found = everyday.find(lower); found != everyday.end()) {
        addWords(phrase, found->second);
        return phrase;
    }
    if (lexicon.golds().count(lower) || lexicon.silvers().count(lower) || lexicon.golds().count(m[0]))
        return std::nullopt;
    bool unknown = false, known = false;
    for (std::size_t start = 0; start <= m[0].size();) {
        std::size_t hyphen = std::min(m[0].find('-', start), m[0].size());
        std::string part = m[0].substr(start, hyphen - start);
        const bool word = knownWord(part, lexicon);
        unknown = unknown || !word;
        known = known || word;
        phrase.push_back({word ? Item::Kind::word : Item::Kind::spelled, part});
        start = hyphen + 1;
    }
    // With no part known the word is left to the unknown-word rules, which spell it whole.
    if (!unknown || !known)
        return std::nullopt;
    return phrase;
}

}  // namespace Spoken
