// Dotted file and domain names and hyphenated words.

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

}  // namespace

// "index.html", "example.co.uk": the name as a word (spelled when no dictionary knows it), each
// later part as a word when it is a dictionary word of three letters or more, spelled otherwise,
// and "dot" between them. Dotted abbreviations ("e.g", "U.S") have no part longer than two.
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
    auto known = [&](const std::string& part) {
        std::string lower = Text::lower(part);
        return lexicon.golds().count(lower) || lexicon.silvers().count(lower);
    };
    Phrase phrase;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            addWords(phrase, "dot");
        const bool word = known(parts[i]) && (i == 0 || parts[i].size() >= 3);
        phrase.push_back({word ? Item::Kind::word : Item::Kind::spelled, parts[i]});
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
