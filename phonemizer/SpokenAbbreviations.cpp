// Keys and abbreviations read in full. Whether an abbreviation's full stop ends a sentence is told
// by what follows it and by where the abbreviation stands; a short dotted word no table lists keeps
// its full stop silent before a word in small letters.

#include "SpokenForms.h"

#include "Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>

namespace Spoken {

namespace {

// Where an abbreviation stands. Only "after" and its kin may end a sentence, before a capital.
enum class Place {
    before,        // before what it names: a title before a name ("Maj. Ortiz"), "e.g.", "approx."
    betweenNames,  // between two names: "Roe v. Wade"
    beforeNumber,  // before a number only: "no. 5", "pp. 10"
    unit,          // an address's unit, before its number or letter: "Ste. 210", "Apt. B"
    houseSide,     // a compass point between a house number and a street: "12 N. Main St."
    after,         // after a name or a number: "Jr.", "etc.", "p.m."
    street,        // a street's suffix, after its name: "Oak Ave.", "Hwy. 101"
    afterNumber,   // after a number only: "2nd ed.", "5 pct."
    state,         // a state's name after a city: "Tucson, Ariz.", "Tucson Ariz."
};

// One reading of an abbreviation: what to say and where it has to stand. abbreviationOf hands out
// copies, so words has to view text that outlives them, as the literals in the tables do.
struct Abbreviation {
    std::string_view words;
    Place place;
    bool spelled = false;  // the words are letters ("PM")
    // Also a word: a month or a day ("Jan.", "Sun.") is one only before small letters or a mark, a
    // state ("Mass.", "Wash.") only after a city and a comma.
    bool alsoAWord = false;
    // Checked in abbreviationOf, and only when the entry was reached through the lowered form of
    // what was written.
    bool smallLettersOnly = false;  // capitalised or in capitals it is something else ("Ed.", "EST", "CA")
};

using Table = std::multimap<std::string, Abbreviation, std::less<>>;

// Written as listed, or for most listed in small letters also capitalised or in capitals. Where a
// form is listed more than once, the first reading whose place fits is read. The families follow
// the usual US lists: titles and ranks, street suffixes and unit designators of postal addresses,
// the traditional state abbreviations, company and institution words, Latin and editing
// abbreviations, and measures.
const Table& abbreviations()
{
    // Keys leave out the last full stop, as group 1 of abbreviationPattern does: "p.m." is looked
    // up as "p.m". A multimap keeps equal keys in the order listed, so the narrow reading has to
    // come before the broad one: "Sec. 5" is tried first as section, which needs a number, and
    // only then as secretary, which fits anywhere. Listed the other way round, section would never
    // be reached.
    static const Table table = {
        // Civil titles.
        {"Mr", {"mister", Place::before}},
        {"Mrs", {"missus", Place::before}},
        {"Ms", {"ms", Place::before}},
        {"Mx", {"mix", Place::before}},
        {"Messrs", {"messrs", Place::before}},
        {"Mmes", {"mesdames", Place::before}},
        {"Dr", {"doctor", Place::before}},
        {"Prof", {"professor", Place::before}},
        {"Rev", {"reverend", Place::before}},
        {"Fr", {"father", Place::before}},
        {"Msgr", {"monsignor", Place::before}},
        {"Hon", {"honorable", Place::before}},
        {"Pres", {"president", Place::before}},
        {"Gov", {"governor", Place::before}},
        {"Sen", {"senator", Place::before}},
        {"Sens", {"senators", Place::before}},
        {"Rep", {"representative", Place::before}},
        {"Reps", {"representatives", Place::before}},
        {"Amb", {"ambassador", Place::before}},
        {"Atty", {"attorney", Place::before}},
        {"Sec", {"section", Place::beforeNumber}},
        {"Sec", {"secretary", Place::before}},
        {"Treas", {"treasurer", Place::before}},
        {"Supt", {"superintendent", Place::before}},
        {"Dir", {"director", Place::before}},
        {"Mgr", {"manager", Place::before}},
        {"Asst", {"assistant", Place::before}},
        {"Insp", {"inspector", Place::before}},
        {"Det", {"detective", Place::before}},
        {"Ofc", {"office", Place::unit}},
        {"Ofc", {"officer", Place::before}},
        {"Dep", {"deputy", Place::before}},
        {"Esq", {"esquire", Place::after}},
        {"Jr", {"junior", Place::after}},
        {"Sr", {"senior", Place::after}},
        // Military ranks.
        {"Pvt", {"private", Place::before}},
        {"Pfc", {"private first class", Place::before}},
        {"Spc", {"specialist", Place::before}},
        {"Cpl", {"corporal", Place::before}},
        {"Sgt", {"sergeant", Place::before}},
        {"SSgt", {"staff sergeant", Place::before}},
        {"TSgt", {"technical sergeant", Place::before}},
        {"MSgt", {"master sergeant", Place::before}},
        {"SMSgt", {"senior master sergeant", Place::before}},
        {"CMSgt", {"chief master sergeant", Place::before}},
        {"Lt", {"lieutenant", Place::before}},
        {"Capt", {"captain", Place::before}},
        {"Maj", {"major", Place::before}},
        {"Col", {"colonel", Place::before}},
        {"Brig", {"brigadier", Place::before}},
        {"Gen", {"general", Place::before}},
        {"Ens", {"ensign", Place::before}},
        {"Cmdr", {"commander", Place::before}},
        {"Cdr", {"commander", Place::before}},
        {"Comdr", {"commander", Place::before}},
        {"Commo", {"commodore", Place::before}},
        {"Adm", {"admiral", Place::before}},
        // Places before their names.
        {"Mt", {"mount", Place::before}},
        {"Mtn", {"mountain", Place::before}},
        {"Ft", {"fort", Place::before}},
        {"Pt", {"point", Place::before}},
        {"St", {"saint", Place::before}},
        {"Ste", {"suite", Place::unit}},
        {"Ste", {"saint", Place::before}},
        {"p.o", {"PO", Place::before, true}},
        // Street suffixes.
        {"Ave", {"avenue", Place::street}},
        {"Rd", {"road", Place::street}},
        {"Blvd", {"boulevard", Place::street}},
        {"Ln", {"lane", Place::street}},
        {"Hwy", {"highway", Place::street}},
        {"Aly", {"alley", Place::street}},
        {"Brg", {"bridge", Place::street}},
        {"Byp", {"bypass", Place::street}},
        {"Cswy", {"causeway", Place::street}},
        {"Ctr", {"center", Place::street}},
        {"Cir", {"circle", Place::street}},
        {"Ct", {"court", Place::street}},
        {"Cv", {"cove", Place::street}},
        {"Crk", {"creek", Place::street}},
        {"Cres", {"crescent", Place::street}},
        {"Cyn", {"canyon", Place::street}},
        {"Xing", {"crossing", Place::street}},
        {"Expy", {"expressway", Place::street}},
        {"Fwy", {"freeway", Place::street}},
        {"Gdns", {"gardens", Place::street}},
        {"Grn", {"green", Place::street}},
        {"Hbr", {"harbor", Place::street}},
        {"Hts", {"heights", Place::street}},
        {"Jct", {"junction", Place::street}},
        {"Lndg", {"landing", Place::street}},
        {"Mdws", {"meadows", Place::street}},
        {"Mnr", {"manor", Place::street}},
        {"Pkwy", {"parkway", Place::street}},
        {"Pl", {"place", Place::street}},
        {"Plz", {"plaza", Place::street}},
        {"Rdg", {"ridge", Place::street}},
        {"Rte", {"route", Place::street}},
        {"Spgs", {"springs", Place::street}},
        {"Sq", {"square", Place::street}},
        {"Sta", {"station", Place::street}},
        {"Ter", {"terrace", Place::street}},
        {"Tpke", {"turnpike", Place::street}},
        {"Trl", {"trail", Place::street}},
        {"Vlg", {"village", Place::street}},
        {"Vly", {"valley", Place::street}},
        {"Vw", {"view", Place::street}},
        {"Twp", {"township", Place::street}},
        // Units and compass points of an address.
        {"apt", {"apartment", Place::unit}},
        {"bldg", {"building", Place::unit}},
        {"bsmt", {"basement", Place::unit}},
        {"fl", {"floor", Place::unit}},
        {"rm", {"room", Place::unit}},
        {"ste", {"suite", Place::unit}},
        {"trlr", {"trailer", Place::unit}},
        {"N", {"north", Place::houseSide}},
        {"S", {"south", Place::houseSide}},
        {"E", {"east", Place::houseSide}},
        {"W", {"west", Place::houseSide}},
        // States.
        {"Ala", {"Alabama", Place::state}},
        {"Ariz", {"Arizona", Place::state}},
        {"Ark", {"Arkansas", Place::state}},
        {"Cal", {"California", Place::state, false, true}},
        {"Calif", {"California", Place::state}},
        {"Colo", {"Colorado", Place::state}},
        {"Conn", {"Connecticut", Place::state}},
        {"Del", {"Delaware", Place::state, false, true}},
        {"Fla", {"Florida", Place::state}},
        {"Ga", {"Georgia", Place::state}},
        {"Ill", {"Illinois", Place::state, false, true}},
        {"Ind", {"Indiana", Place::state, false, true}},
        {"Kan", {"Kansas", Place::state}},
        {"Kans", {"Kansas", Place::state}},
        {"Ky", {"Kentucky", Place::state}},
        {"La", {"Louisiana", Place::state, false, true}},
        {"Me", {"Maine", Place::state, false, true}},
        {"Md", {"Maryland", Place::state}},
        {"Mass", {"Massachusetts", Place::state, false, true}},
        {"Mich", {"Michigan", Place::state}},
        {"Minn", {"Minnesota", Place::state}},
        {"Miss", {"Mississippi", Place::state, false, true}},
        {"Mo", {"Missouri", Place::state, false, true}},
        {"Mont", {"Montana", Place::state}},
        {"Neb", {"Nebraska", Place::state}},
        {"Nebr", {"Nebraska", Place::state}},
        {"Nev", {"Nevada", Place::state}},
        {"N.H", {"New Hampshire", Place::state}},
        {"N.J", {"New Jersey", Place::state}},
        {"N.M", {"New Mexico", Place::state}},
        {"N.Mex", {"New Mexico", Place::state}},
        {"N.Y", {"New York", Place::state}},
        {"N.C", {"North Carolina", Place::state}},
        {"N.D", {"North Dakota", Place::state}},
        {"N.Dak", {"North Dakota", Place::state}},
        {"Okla", {"Oklahoma", Place::state}},
        {"Ore", {"Oregon", Place::state, false, true}},
        {"Oreg", {"Oregon", Place::state}},
        {"Pa", {"Pennsylvania", Place::state, false, true}},
        {"Penn", {"Pennsylvania", Place::state, false, true}},
        {"Penna", {"Pennsylvania", Place::state}},
        {"R.I", {"Rhode Island", Place::state}},
        {"S.C", {"South Carolina", Place::state}},
        {"S.D", {"South Dakota", Place::state}},
        {"S.Dak", {"South Dakota", Place::state}},
        {"Tenn", {"Tennessee", Place::state}},
        {"Tex", {"Texas", Place::state, false, true}},
        {"Vt", {"Vermont", Place::state}},
        {"Va", {"Virginia", Place::state}},
        {"Wash", {"Washington", Place::state, false, true}},
        {"W.Va", {"West Virginia", Place::state}},
        {"Wis", {"Wisconsin", Place::state}},
        {"Wisc", {"Wisconsin", Place::state}},
        {"Wyo", {"Wyoming", Place::state}},
        // Companies and institutions.
        {"Inc", {"incorporated", Place::after}},
        {"Ltd", {"limited", Place::after}},
        {"Co", {"company", Place::after}},
        {"Cos", {"companies", Place::after}},
        {"Corp", {"corporation", Place::after}},
        {"Bros", {"brothers", Place::after}},
        {"Hldgs", {"holdings", Place::after}},
        {"Svcs", {"services", Place::after}},
        {"Dept", {"department", Place::after}},
        {"Mfg", {"manufacturing", Place::before}},
        {"Assn", {"association", Place::before}},
        {"Intl", {"international", Place::before}},
        {"Natl", {"national", Place::before}},
        {"Univ", {"university", Place::before}},
        {"Inst", {"institute", Place::before}},
        {"Coll", {"college", Place::before}},
        {"Acad", {"academy", Place::before}},
        {"Admin", {"administration", Place::before}},
        {"Govt", {"government", Place::before}},
        {"Dist", {"district", Place::before}},
        {"Div", {"division", Place::before}},
        {"Hosp", {"hospital", Place::before}},
        {"Soc", {"society", Place::before}},
        {"Fdn", {"foundation", Place::before}},
        // Latin and editing.
        {"e.g", {"for example", Place::before}},
        {"i.e", {"that is", Place::before}},
        {"eg", {"for example", Place::before}},
        {"ie", {"that is", Place::before, false, false, true}},
        {"etc", {"et cetera", Place::after}},
        {"et al", {"et al", Place::after}},
        {"vs", {"versus", Place::before}},
        {"v", {"version", Place::beforeNumber, false, false, true}},
        {"v", {"versus", Place::betweenNames, false, false, true}},
        {"cf", {"compare", Place::before}},
        {"viz", {"namely", Place::before}},
        {"a.k.a", {"also known as", Place::before}},
        {"n.b", {"NB", Place::before, true}},
        {"p.s", {"PS", Place::before, true}},
        {"ca", {"circa", Place::beforeNumber, false, false, true}},
        {"c", {"circa", Place::beforeNumber, false, false, true}},
        {"ibid", {"ibid", Place::after}},
        {"ff", {"and following", Place::after}},
        {"esp", {"especially", Place::before}},
        {"incl", {"including", Place::before}},
        {"excl", {"excluding", Place::before}},
        {"resp", {"respectively", Place::after}},
        {"misc", {"miscellaneous", Place::after}},
        {"orig", {"original", Place::before}},
        {"abbr", {"abbreviation", Place::before}},
        {"cont", {"continued", Place::after}},
        {"contd", {"continued", Place::after}},
        {"ed", {"edition", Place::afterNumber, false, false, true}},
        {"ed", {"editor", Place::after, false, false, true}},
        {"edn", {"edition", Place::afterNumber}},
        {"eds", {"editors", Place::after}},
        {"rev", {"revised", Place::before}},
        {"transl", {"translated", Place::before}},
        {"no", {"number", Place::beforeNumber}},
        {"nos", {"numbers", Place::beforeNumber}},
        {"vol", {"volume", Place::before}},
        {"vols", {"volumes", Place::beforeNumber}},
        {"p", {"page", Place::beforeNumber}},
        {"pp", {"pages", Place::beforeNumber}},
        {"pg", {"page", Place::beforeNumber}},
        {"pgs", {"pages", Place::beforeNumber}},
        {"ch", {"chapter", Place::beforeNumber}},
        {"chs", {"chapters", Place::beforeNumber}},
        {"chap", {"chapter", Place::beforeNumber}},
        {"sec", {"section", Place::beforeNumber}},
        {"sect", {"section", Place::beforeNumber}},
        {"secs", {"sections", Place::beforeNumber}},
        {"para", {"paragraph", Place::beforeNumber}},
        {"paras", {"paragraphs", Place::beforeNumber}},
        {"art", {"article", Place::beforeNumber}},
        {"app", {"appendix", Place::beforeNumber}},
        {"fig", {"figure", Place::before}},
        {"figs", {"figures", Place::beforeNumber}},
        {"eq", {"equation", Place::beforeNumber}},
        {"eqs", {"equations", Place::beforeNumber}},
        {"ex", {"example", Place::beforeNumber}},
        {"col", {"column", Place::beforeNumber}},
        {"cols", {"columns", Place::beforeNumber}},
        {"ll", {"lines", Place::beforeNumber}},
        {"op", {"opus", Place::beforeNumber}},
        // Measures.
        {"approx", {"approximately", Place::before}},
        {"appx", {"approximately", Place::before}},
        {"est", {"estimated", Place::before, false, false, true}},
        {"avg", {"average", Place::before}},
        {"max", {"maximum", Place::beforeNumber}},
        {"qty", {"quantity", Place::before}},
        {"amt", {"amount", Place::before}},
        {"wt", {"weight", Place::before}},
        {"ht", {"height", Place::before}},
        {"pct", {"percent", Place::afterNumber}},
        {"doz", {"dozen", Place::afterNumber}},
        {"pcs", {"pieces", Place::afterNumber}},
        {"ea", {"each", Place::after}},
        // Clock times, months and days.
        {"a.m", {"AM", Place::after, true}},
        {"p.m", {"PM", Place::after, true}},
        {"Mon", {"Monday", Place::after}},
        {"Tue", {"Tuesday", Place::after}},
        {"Tues", {"Tuesday", Place::after}},
        {"Wed", {"Wednesday", Place::after, false, true}},
        {"Thu", {"Thursday", Place::after}},
        {"Thur", {"Thursday", Place::after}},
        {"Thurs", {"Thursday", Place::after}},
        {"Fri", {"Friday", Place::after}},
        {"Sat", {"Saturday", Place::after, false, true}},
        {"Sun", {"Sunday", Place::after, false, true}},
        {"Jan", {"January", Place::after, false, true}},
        {"Feb", {"February", Place::after}},
        {"Mar", {"March", Place::after, false, true}},
        {"Apr", {"April", Place::after}},
        {"Jun", {"June", Place::after}},
        {"Jul", {"July", Place::after}},
        {"Aug", {"August", Place::after}},
        {"Sep", {"September", Place::after}},
        {"Sept", {"September", Place::after}},
        {"Oct", {"October", Place::after}},
        {"Nov", {"November", Place::after}},
        {"Dec", {"December", Place::after}},
    };
    return table;
}

// After a street's name "St." and "Dr." are the street and the drive, not the saint and the doctor.
const std::map<std::string, Abbreviation, std::less<>>& streetReadings()
{
    // Both keys are in abbreviations() too, there with Place::before. The entries here have
    // Place::after, so choosing one changes the words and also lets the full stop end a sentence.
    static const std::map<std::string, Abbreviation, std::less<>> table = {
        {"St", {"street", Place::after}}, {"Dr", {"drive", Place::after}}};
    return table;
}

// Looks at the first byte only and knows just A to Z, so a word that starts with "É" does not
// count, nor does an empty one.
bool capitalised(std::string_view word) { return !word.empty() && word.front() >= 'A' && word.front() <= 'Z'; }
// Only the first byte is tested, so "2nd" counts as a number; "2nd ed." relies on this to be read
// as edition.
bool numeric(std::string_view word) { return !word.empty() && word.front() >= '0' && word.front() <= '9'; }

template <std::size_t size>
bool listed(std::string_view word, const std::array<std::string_view, size>& list)
{
    // The comparison is exact, so the case of the letters counts. afterAddressUnit lowers its word
    // before it asks.
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The words a capitalised word at a sentence's start or before a place's name may be.
bool leadingWord(std::string_view word)
{
    // Capitalised forms are enough, since the callers test capitalised first. The list keeps
    // "Visit" in "Visit St. Louis" from passing for a street's name, and "In" in "In Ala." from
    // passing for a city.
    static constexpr std::array<std::string_view, 14> leading = {
        "In", "At", "On", "To", "From", "The", "Visit", "Near", "Of", "And", "Or", "By", "Via", "Dear"};
    return listed(word, leading);
}

// Whether a comma stands before the match with a capitalised word before it: "Tucson, Ariz.". A
// state's abbreviation that is also a word needs a city that does not open the sentence, which may
// be a greeting ("Yes, Miss.").
bool afterCityAndComma(const Match& m, bool alsoAWord)
{
    const icu::UnicodeString& text = *m.text;
    // Gives the index just after the last character before "at" that is not white space, or 0 if
    // there is none.
    auto skipSpaces = [&](std::int32_t at) {
        while (at > 0 && u_isUWhiteSpace(text.charAt(at - 1)))
            --at;
        return at;
    };
    std::int32_t at = skipSpaces(m.groupStarts[0]);
    if (at == 0 || text.charAt(at - 1) != u',')
        return false;
    // Now at and end are both the comma's index, which is where the city's last word ends. In
    // "Tucson, Ariz." that is 6, and the loop below walks back from 6 to 0, the T.
    const std::int32_t end = --at;
    // Steps by code points, so a letter stored as two UTF-16 units is passed whole and never cut
    // in half.
    while (at > 0 && u_isalpha(text.char32At(text.moveIndex32(at, -1))))
        at = text.moveIndex32(at, -1);
    // at equals end when no letter stands right before the comma, as in "5, Ala.". Only the last
    // word of a longer name is looked at: "Francisco" in "San Francisco, Calif.".
    if (at == end || !u_isupper(text.char32At(at)))
        return false;
    const std::int32_t before = skipSpaces(at);
    // For a state that is also a word, something has to lead up to the city. "in Boston, Mass."
    // passes by the n of "in", and a comma before the city passes too. "Boston, Mass." at the
    // start of the text has nothing before it and fails, as does a city right after a full stop.
    return !alsoAWord || (before > 0 && u_isalnum(text.charAt(before - 1))) ||
           (before > 0 && text.charAt(before - 1) == u',');
}

// Whether a street's name and suffix follow the match within a few capitalised words: "N. Main
// St.", "E. Ben White Blvd.", "W. Elm Street".
bool streetFollows(const Match& m)
{
    // St and Dr have to be listed here because abbreviations() holds them with Place::before.
    // Other short suffixes, such as Ave and Blvd, are found below by their Place::street entries.
    static constexpr auto streets = std::to_array<std::string_view>(
        {"St", "Dr", "Street", "Avenue", "Road", "Boulevard", "Drive", "Lane", "Way", "Court", "Place", "Highway",
         "Parkway", "Circle", "Terrace", "Trail", "Square", "Plaza"});
    const icu::UnicodeString& text = *m.text;
    std::int32_t at = m.groupEnds[0];
    // Five words at most: a name of up to four words and its suffix.
    for (int word = 0; word < 5; ++word) {
        while (at < text.length() && u_isUWhiteSpace(text.charAt(at)))
            ++at;
        const std::int32_t start = at;
        while (at < text.length() && u_isalpha(text.char32At(at)))
            at = text.moveIndex32(at, 1);
        // A digit, a mark, a small letter or the end of the text ends the search. A full stop or
        // comma after a word does so on the next round, since only white space is skipped between
        // words.
        if (start == at || !u_isupper(text.char32At(start)))
            return false;
        std::string written;
        text.tempSubStringBetween(start, at).toUTF8String(written);
        // The first word is never taken for the suffix, since the street needs a name before it.
        // In "12 N. Main St." Main is word 0 and St, word 1, is in the list. In "E. Ben White
        // Blvd." the suffix is word 2 and comes from the table.
        if (word > 0 && (listed(written, streets) || [&] {
                auto [entry, last] = abbreviations().equal_range(written);
                return std::any_of(entry, last, [](const auto& e) { return e.second.place == Place::street; });
            }()))
            return true;
    }
    return false;
}

// Tells whether one reading suits its neighbours. The words before and after are fetched once by
// abbreviationOf and passed in for each reading it tries; smallLettersOnly is left to that caller.
bool fits(const Abbreviation& abbreviation, const Match& m, const std::string& before, const std::string& after)
{
    switch (abbreviation.place) {
    case Place::beforeNumber:
        return numeric(after);
    case Place::unit:
        // "Ste. 210" passes by its digit and "Apt. B" by its single capital. "Ste. Anne" passes
        // neither, so abbreviationOf goes on to the next reading of "Ste", saint.
        return numeric(after) || after == "#" || (after.size() == 1 && capitalised(after));
    case Place::houseSide:
        // All three are needed to tell a compass point from an initial: "in 1920 W. Smith wrote"
        // has a number before and a capital after, but the search for a street stops at "wrote".
        return numeric(before) && capitalised(after) && streetFollows(m);
    case Place::betweenNames:
        // Stands second for "v", after version: "v. 2" is taken by the number, and "Roe v. Wade"
        // comes here.
        return capitalised(before) && capitalised(after);
    case Place::afterNumber:
        return numeric(before);
    case Place::state:
        // Without a comma a capitalised word before is taken for the city: "Tucson Ariz." passes
        // and "In Ala." does not. "Boston Mass." does not pass either, since "Mass" is also a word
        // and needs the comma.
        return afterCityAndComma(m, abbreviation.alsoAWord) ||
               (!abbreviation.alsoAWord && capitalised(before) && !leadingWord(before));
    case Place::before:
    case Place::after:
    case Place::street:
        // These three places ask nothing of their neighbours unless the abbreviation is also a
        // word, as "Sun", "Jan" and "Mar" are. Then "Jan. 5" passes, while "Sun. Then" fails, and
        // so does "Sun." with no word after it. What sets the three apart matters later, in
        // streetFollows and abbreviationEndsSentence.
        return !abbreviation.alsoAWord || (!after.empty() && !capitalised(after));
    }
    // Each named place returns above; this serves a value outside the enumeration.
    return false;
}

// Groups: 1 the abbreviation without its full stop. The first reading listed for it, as written or
// in small letters, whose place fits.
std::optional<Abbreviation> abbreviationOf(const Match& m)
{
    const std::string& written = m[1];
    const std::string lower = Text::lower(written);
    const std::string before = m.wordBefore(), after = m.wordAfter();
    std::optional<Abbreviation> found;
    std::string key;
    // The form as written goes first, so "Rev." is reverend and "rev." is revised. The lowered
    // form then serves "Vol." or "PP.", which are listed only as "vol" and "pp". An entry listed
    // with a capital is found only in exactly that spelling, so "MR." matches nothing.
    for (const std::string* form : {&written, &lower}) {
        // Text already in small letters would only repeat the first search.
        if (form == &lower && lower == written)
            break;
        for (auto [entry, last] = abbreviations().equal_range(*form); entry != last && !found; ++entry) {
            // "Ed." reaches the entry "ed" only through the lowered form, so smallLettersOnly
            // refuses it, while "ed." matches as written and is accepted.
            if ((form == &written || !entry->second.smallLettersOnly) && fits(entry->second, m, before, after)) {
                found = entry->second;
                // The table's own spelling, which the street lookup below uses; it is set together
                // with found and has no meaning without it.
                key = entry->first;
            }
        }
        if (found)
            break;
    }
    if (!found)
        return std::nullopt;
    auto street = streetReadings().find(key);
    // In "Oak St." the word before is capitalised and is no leading word, so street replaces
    // saint. "Visit St. Louis" and "in St. Louis" both fail this test and stay saint.
    if (street != streetReadings().end() && capitalised(before) && !leadingWord(before))
        return street->second;
    // With no capitalised word after it, "St." has no saint to name, so "the St. was closed" is
    // read as street. "Dr." stays doctor here and becomes drive only by the test above.
    if (street != streetReadings().end() && !capitalised(after))
        return key == "St" ? street->second : *found;
    return found;
}

}  // namespace

// Group 1 is the abbreviation without its last full stop, the form abbreviationOf looks up. The
// lookbehind keeps a match from starting inside a word, a path or an address. The lookahead
// refuses a stop with a letter or digit right after it, so "example.com" gives no match, while
// "e.g." gives "e.g".
std::string abbreviationPattern()
{
    // A short word, or letters apart by full stops ("e.g", "N.Dak"), and "et al".
    return R"((?<![\p{L}\p{N}_.'’@/])((?:et\s)?\p{L}{1,7}(?:\.\p{L}{1,4}){0,3})\.(?![\p{L}\p{N}]))";
}

// Gives the words to say for a key name or an abbreviation, or nothing when it is not listed or no
// listed place fits.
std::optional<Phrase> abbreviationPhrase(const Match& m)
{
    static const std::map<std::string, std::string_view, std::less<>> keys = {
        {"ctrl", "control"}, {"esc", "escape"}, {"cmd", "command"}};
    Phrase phrase;
    // A match with one group holds just the whole text, and that is taken for a key's name: "Ctrl"
    // is lowered and read as "control". The test has to come before abbreviationOf, which reads
    // group 1.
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
    // "p.m." becomes one spelled item, "PM", so that its letters are named; other entries go in as
    // ordinary words.
    if (abbreviation->spelled)
        phrase.push_back({Item::Kind::spelled, std::string(abbreviation->words)});
    else
        addWords(phrase, abbreviation->words);
    return phrase;
}

// Tells whether an address unit stands right before the match, by reading the text backwards from
// where the match starts: white space, then a full stop if there is one, then the word.
bool afterAddressUnit(const Match& m)
{
    static constexpr auto units = std::to_array<std::string_view>(
        {"apt", "apartment", "bldg", "building", "fl", "floor", "rm", "room", "ste", "suite", "unit", "trlr", "#"});
    const icu::UnicodeString& text = *m.text;
    std::int32_t end = m.groupStarts[0];
    while (end > 0 && u_isUWhiteSpace(text.charAt(end - 1)))
        --end;
    // At most one full stop is passed, so for the 4 of "Apt. 4" and of "Apt 4" alike, end comes to
    // rest just after the t.
    if (end > 0 && text.charAt(end - 1) == u'.')
        --end;
    std::int32_t start = end;
    // The # sign is taken along with letters, so in "Apt #4" the 4 finds "#" by itself, which is
    // in the list.
    while (start > 0 && (u_isalpha(text.charAt(start - 1)) || text.charAt(start - 1) == u'#'))
        --start;
    std::string word;
    text.tempSubStringBetween(start, end).toUTF8String(word);
    // With nothing before the match the word is empty, which is not in the list, so the answer is
    // false.
    return listed(Text::lower(word), units);
}

// Group 1 is the last full stop alone. A single letter matches only when a full stop and another
// letter follow it, so "U.S. now" matches and a lone initial does not. White space and a small
// letter have to come after the stop, but the lookahead leaves them out of the match.
std::string dottedWordPattern()
{
    return R"((?<![\p{L}\p{N}_.'’@/])(?:\p{L}{2,7}|\p{L}(?=\.\p{L}))(?:\.\p{L}{1,4}){0,3}(\.)(?=\s+\p{Ll}))";
}

std::optional<Phrase> dottedWordPhrase(const Match& m, const Lexicon& lexicon)
{
    // A word of the dictionaries ends its sentence ("changes. mskala@…"); letters apart by full stops
    // do not ("U.S. now").
    const std::string word = m[0].substr(0, m[0].size() - 1), lower = Text::lower(word);
    // The match ends in its full stop, one byte, which word has already lost. Any full stop still
    // in it lies between letters, and then the dictionaries are not asked.
    if (word.find('.') == std::string::npos && (lexicon.golds().count(lower) || lexicon.silvers().count(lower)))
        return std::nullopt;
    // An empty phrase is a reading with no words, which keeps the full stop silent; it is not the
    // same as the absent result above, which gives no reading.
    return Phrase{};
}

// A capital after a full stop starts a sentence, unless it is a compass point ("Ave. NW").
bool capitalFollows(const Match& m)
{
    static constexpr std::array<std::string_view, 8> compass = {"N", "S", "E", "W", "NE", "NW", "SE", "SW"};
    const std::string after = m.wordAfter();
    // False as well when no word follows or the next one starts with a digit, so "Jr. 5" does not
    // count as a new sentence.
    return capitalised(after) && !listed(after, compass);
}

// The alternatives have no brackets around them, so a pattern that takes them in has to group
// them. Short names come before long ones, and a regular expression tries them from the left:
// "Monday" is reached only if what follows the group fails after "Mon".
std::string dayPattern()
{
    return "Mon|Tue|Tues|Wed|Thu|Thur|Thurs|Fri|Sat|Sun|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday";
}

// Reads two days, groups 1 and 2, as a range: "Mon" and "Fri" give "Monday to Friday".
std::optional<Phrase> dayRangePhrase(const Match& m)
{
    auto day = [](const std::string& written) -> std::optional<std::string_view> {
        // Five letters is the longest short form, "Thurs", and six the shortest full name,
        // "Monday", so the length tells them apart. A full name comes back as a view of the string
        // passed in, which has to outlive the addWords calls below.
        if (written.size() > 5)
            return written.ends_with("day") ? std::optional<std::string_view>(written) : std::nullopt;
        // The place is not checked, since the range itself shows that "Sun" or "Sat" is a day. Nor
        // is it checked that the entry is a day; that rests on the pattern that made the match.
        auto found = abbreviations().find(written);
        return found == abbreviations().end() ? std::nullopt : std::optional(found->second.words);
    };
    std::optional<std::string_view> first = day(m[1]), last = day(m[2]);
    // Both ends have to be days, or no part of the range is read.
    if (!first || !last)
        return std::nullopt;
    Phrase phrase;
    addWords(phrase, *first);
    addWords(phrase, "to");
    addWords(phrase, *last);
    return phrase;
}

// Works out the reading again with abbreviationOf, so it judges by the same entry that
// abbreviationPhrase speaks. In "Oak St. The" that entry is street, with Place::after, and the
// sentence ends; in "St. Louis" it is saint, with Place::before, and it does not.
bool abbreviationEndsSentence(const Match& m)
{
    std::optional<Abbreviation> abbreviation = abbreviationOf(m);
    if (!abbreviation)
        return false;
    const Place place = abbreviation->place;
    // The other places need something after them, so a capital there is the name or unit they
    // belong to, as in "Mr. Smith" or "Apt. B". "Sun. The" never gets this far, because fits has
    // already refused a day that is also a word before a capital.
    return (place == Place::after || place == Place::street || place == Place::afterNumber || place == Place::state) &&
           capitalFollows(m);
}

}  // namespace Spoken
