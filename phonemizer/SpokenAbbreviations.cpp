// Keys and abbreviations read in full.

#include "SpokenForms.h"

#include "Text.h"

#include <map>

namespace Spoken {

// A key's name, or an abbreviation (group 1) before its full stop.
std::optional<Phrase> abbreviationPhrase(const Match& m)
{
    static const std::map<std::string, std::string_view, std::less<>> words = {
        {"ctrl", "control"}, {"esc", "escape"},     {"cmd", "command"}, {"approx", "approximately"},
        {"vs", "versus"},    {"e.g", "for example"}, {"i.e", "that is"}, {"etc", "et cetera"},
        {"mr", "mister"},    {"mrs", "missus"},      {"dr", "doctor"}};
    auto found = words.find(Text::lower(m.groups.size() > 1 ? m[1] : m[0]));
    if (found == words.end())
        return std::nullopt;
    Phrase phrase;
    addWords(phrase, found->second);
    return phrase;
}

}  // namespace Spoken
