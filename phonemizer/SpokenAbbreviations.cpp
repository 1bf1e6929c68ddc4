// Keys and abbreviations read in full; an abbreviation's full stop is no pause inside a sentence.

#include "SpokenForms.h"

#include "Text.h"

#include <algorithm>
#include <array>
#include <map>

namespace Spoken {

namespace {

// Where an abbreviation stands: before a name or a number, where its full stop ends no sentence;
// before a number only ("no. 5", "pp. 10"); or after a name or a number ("Main St.", "Jr.",
// "p.m."), where a capital after it starts the next sentence.
enum class Place { before, beforeNumber, after };

struct Abbreviation {
    std::string_view words;
    Place place;
    bool spelled = false;  // the words are letters ("PM")
    bool alsoAWord = false;  // "Jan.", "Sun.": an abbreviation only before a word in small letters or a mark
};

// Written as listed, or in lower case for the ones listed in lower case.
const std::map<std::string, Abbreviation, std::less<>>& abbreviations()
{
    static const std::map<std::string, Abbreviation, std::less<>> table = {
        {"approx", {"approximately", Place::before}}, {"vs", {"versus", Place::before}},
        {"e.g", {"for example", Place::before}},      {"i.e", {"that is", Place::before}},
        {"etc", {"et cetera", Place::after}},         {"a.m", {"AM", Place::after, true}},
        {"p.m", {"PM", Place::after, true}},               {"no", {"number", Place::beforeNumber}},
        {"vol", {"volume", Place::before}},           {"p", {"page", Place::beforeNumber}},
        {"pp", {"pages", Place::beforeNumber}},       {"Rm", {"room", Place::beforeNumber}},
        {"Mon", {"Monday", Place::after}},            {"Tue", {"Tuesday", Place::after}},
        {"Tues", {"Tuesday", Place::after}},          {"Wed", {"Wednesday", Place::after, false, true}},
        {"Thu", {"Thursday", Place::after}},          {"Thur", {"Thursday", Place::after}},
        {"Thurs", {"Thursday", Place::after}},        {"Fri", {"Friday", Place::after}},
        {"Sat", {"Saturday", Place::after, false, true}},          {"Sun", {"Sunday", Place::after, false, true}},
        {"fig", {"figure", Place::before}},           {"Mr", {"mister", Place::before}},
        {"Mrs", {"missus", Place::before}},           {"Dr", {"doctor", Place::before}},
        {"Prof", {"professor", Place::before}},       {"Sgt", {"sergeant", Place::before}},
        {"Capt", {"captain", Place::before}},         {"Gen", {"general", Place::before}},
        {"Gov", {"governor", Place::before}},         {"Sen", {"senator", Place::before}},
        {"Rev", {"reverend", Place::before}},         {"Mt", {"mount", Place::before}},
        {"Ft", {"fort", Place::before}},              {"St", {"saint", Place::before}},
        {"Jr", {"junior", Place::after}},             {"Sr", {"senior", Place::after}},
        {"Inc", {"incorporated", Place::after}},      {"Ltd", {"limited", Place::after}},
        {"Co", {"company", Place::after}},            {"Corp", {"corporation", Place::after}},
        {"Bros", {"brothers", Place::after}},         {"Dept", {"department", Place::after}},
        {"Ave", {"avenue", Place::after}},            {"Rd", {"road", Place::after}},
        {"Blvd", {"boulevard", Place::after}},        {"Ln", {"lane", Place::after}},
        {"Hwy", {"highway", Place::after}},           {"Jan", {"January", Place::after, false, true}},
        {"Feb", {"February", Place::after}},          {"Mar", {"March", Place::after, false, true}},
        {"Apr", {"April", Place::after}},             {"Jun", {"June", Place::after}},
        {"Jul", {"July", Place::after}},              {"Aug", {"August", Place::after}},
        {"Sep", {"September", Place::after}},         {"Sept", {"September", Place::after}},
        {"Oct", {"October", Place::after}},           {"Nov", {"November", Place::after}},
        {"Dec", {"December", Place::after}},
    };
    return table;
}

// After a street's name "St." and "Dr." are the street and the drive, not the saint and the doctor.
const std::map<std::string, Abbreviation, std::less<>>& streetReadings()
{
    static const std::map<std::string, Abbreviation, std::less<>> table = {
        {"St", {"street", Place::after}}, {"Dr", {"drive", Place::after}}};
    return table;
}

bool capitalised(std::string_view word) { return !word.empty() && word.front() >= 'A' && word.front() <= 'Z'; }

template <std::size_t size>
bool listed(std::string_view word, const std::array<std::string_view, size>& list)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The words a capitalised word at a sentence's start or before a place's name may be.
bool leadingWord(std::string_view word)
{
    static constexpr std::array<std::string_view, 14> leading = {
        "In", "At", "On", "To", "From", "The", "Visit", "Near", "Of", "And", "Or", "By", "Via", "Dear"};
    return listed(word, leading);
}

// Groups: 1 the abbreviation without its full stop.
std::optional<Abbreviation> abbreviationOf(const Match& m)
{
    auto found = abbreviations().find(m[1]);
    if (found == abbreviations().end()) {
        found = abbreviations().find(Text::lower(m[1]));
        if (found == abbreviations().end() || capitalised(found->first))
            return std::nullopt;
    }
    const std::string before = m.wordBefore(), after = m.wordAfter();
    if (found->second.place == Place::beforeNumber && (after.empty() || after.front() < '0' || after.front() > '9'))
        return std::nullopt;
    if (found->second.alsoAWord && (after.empty() || capitalised(after)))
        return std::nullopt;
    auto street = streetReadings().find(found->first);
    if (street != streetReadings().end() && capitalised(before) && !leadingWord(before))
        return street->second;
    if (street != streetReadings().end() && !capitalised(after))
        return found->first == "St" ? street->second : found->second;
    return found->second;
}

}  // namespace

std::string abbreviationPattern()
{
    // The longest first, so that "p.m." is not taken for "p.".
    std::vector<std::string_view> written;
    for (const auto& [abbreviation, reading] : abbreviations())
        written.push_back(abbreviation);
    std::stable_sort(written.begin(), written.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::string exact, anyCase;
    for (std::string_view abbreviation : written) {
        std::string& alternatives = capitalised(abbreviation) ? exact : anyCase;
        alternatives += (alternatives.empty() ? "" : "|") + Text::replaceAll(std::string(abbreviation), ".", "\\.");
    }
    return R"((?<![\p{L}\p{N}_.])((?i:)" + anyCase + ")|" + exact + R"()\.)";
}

std::optional<Phrase> abbreviationPhrase(const Match& m)
{
    static const std::map<std::string, std::string_view, std::less<>> keys = {
        {"ctrl", "control"}, {"esc", "escape"}, {"cmd", "command"}};
    Phrase phrase;
    if (m.groups.size() == 1) {
        auto key = keys.find(Text::lower(m[0]));
        if (key == keys.end())
            return std::nullopt;
        addWords(phrase, key->second);
        return phrase;
    }
    std::optional<Abbreviation> abbreviation = abbreviationOf(m);
    if (!abbreviation)
        return std::nullopt;
    if (abbreviation->spelled)
        phrase.push_back({Item::Kind::spelled, std::string(abbreviation->words)});
    else
        addWords(phrase, abbreviation->words);
    return phrase;
}

// A capital after a full stop starts a sentence, unless it is a compass point ("Ave. NW").
bool capitalFollows(const Match& m)
{
    static constexpr std::array<std::string_view, 8> compass = {"N", "S", "E", "W", "NE", "NW", "SE", "SW"};
    const std::string after = m.wordAfter();
    return capitalised(after) && !listed(after, compass);
}

std::string dayPattern()
{
    return "Mon|Tue|Tues|Wed|Thu|Thur|Thurs|Fri|Sat|Sun|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday";
}

std::optional<Phrase> dayRangePhrase(const Match& m)
{
    auto day = [](const std::string& written) -> std::optional<std::string_view> {
        if (written.size() > 5)
            return written.ends_with("day") ? std::optional<std::string_view>(written) : std::nullopt;
        auto found = abbreviations().find(written);
        return found == abbreviations().end() ? std::nullopt : std::optional(found->second.words);
    };
    std::optional<std::string_view> first = day(m[1]), last = day(m[2]);
    if (!first || !last)
        return std::nullopt;
    Phrase phrase;
    addWords(phrase, *first);
    addWords(phrase, "to");
    addWords(phrase, *last);
    return phrase;
}

bool abbreviationEndsSentence(const Match& m)
{
    std::optional<Abbreviation> abbreviation = abbreviationOf(m);
    return abbreviation && abbreviation->place == Place::after && capitalFollows(m);
}

}  // namespace Spoken
