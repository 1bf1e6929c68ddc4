// Roman numerals after a name or a numbered thing.

#include "SpokenForms.h"

#include "NumberToWords.h"
#include "Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace Spoken {

namespace {

// The value of a Roman numeral of I, V, X, L and C written the standard way, from 1 to 399; 0
// otherwise.
std::int64_t romanValue(std::string_view numeral)
{
    static constexpr std::array<std::string_view, 10> ones = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    static constexpr std::array<std::string_view, 10> tens = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
    static constexpr std::array<std::string_view, 4> hundreds = {"", "C", "CC", "CCC"};
    for (std::size_t h = 0; h < hundreds.size(); ++h) {
        if (!numeral.starts_with(hundreds[h]))
            continue;
        std::string_view afterHundreds = numeral.substr(hundreds[h].size());
        for (std::size_t t = 0; t < tens.size(); ++t) {
            if (!afterHundreds.starts_with(tens[t]))
                continue;
            std::string_view rest = afterHundreds.substr(tens[t].size());
            for (std::size_t o = 0; o < ones.size(); ++o)
                if (rest == ones[o] && !numeral.empty())
                    return static_cast<std::int64_t>(h * 100 + t * 10 + o);
        }
    }
    return 0;
}

bool listed(std::string_view word, const auto& list)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Things numbered with Roman numerals, read as cardinals: "World War II", "Super Bowl LVIII".
bool numberedThing(std::string_view word)
{
    static constexpr std::array<std::string_view, 27> numbered = {
        "war", "part", "chapter", "volume", "book", "act", "phase", "stage", "level", "type", "class",
        "episode", "season", "grade", "tier", "article", "bowl", "title", "appendix", "schedule", "round",
        "unit", "mark", "series", "division", "category", "scene"};
    return listed(Text::lower(word), numbered);
}

// The names that rulers and popes bear with an ordinal: "Henry V", "Pius X", "Elizabeth I".
bool rulersName(std::string_view word)
{
    static constexpr auto rulers = std::to_array<std::string_view>({
        // Kings, queens and emperors.
        "Henry", "Edward", "George", "William", "Richard", "James", "Charles", "Louis", "Elizabeth", "Mary",
        "Anne", "Victoria", "Philip", "Frederick", "Peter", "Catherine", "Alexander", "Nicholas", "Ivan",
        "John", "Francis", "Ferdinand", "Isabella", "Alfonso", "Carlos", "Felipe", "Gustav", "Gustavus",
        "Christian", "Olaf", "Olav", "Harald", "Haakon", "Magnus", "Eric", "Erik", "Carl", "Karl", "Otto",
        "Wilhelm", "Friedrich", "Ludwig", "Leopold", "Joseph", "Franz", "Rudolf", "Maximilian", "Sigismund",
        "Casimir", "Stanislaus", "Augustus", "Wenceslaus", "Albert", "Baldwin", "Conrad", "Lothair",
        "Napoleon", "Pedro", "Manuel", "Umberto", "Emmanuel", "Juan", "Sancho", "Afonso", "Edmund",
        "Harold", "Stephen", "David", "Robert", "Edgar", "Kenneth", "Duncan", "Michael", "Basil", "Vasily",
        "Fyodor", "Boris", "Nikolai", "Valdemar", "Margrethe", "Rama", "Kamehameha",
        // Rulers of the ancient world.
        "Ramesses", "Rameses", "Thutmose", "Amenhotep", "Seti", "Ptolemy", "Darius", "Xerxes", "Artaxerxes",
        "Cyrus", "Antiochus", "Seleucus", "Herod", "Nebuchadnezzar", "Constantine", "Justinian",
        "Theodosius", "Alexios",
        // Sultans.
        "Selim", "Suleiman", "Mehmed", "Murad", "Bayezid", "Osman", "Mahmud", "Ahmed", "Mustafa",
        // Popes.
        "Paul", "Pius", "Leo", "Gregory", "Benedict", "Innocent", "Clement", "Urban", "Boniface", "Sixtus",
        "Julius", "Adrian", "Hadrian", "Martin", "Celestine", "Honorius", "Eugene", "Callixtus", "Sergius",
        "Felix", "Victor", "Marcellus", "Lucius", "Anastasius"});
    return listed(word, rulers);
}

// The titles that make the name after them a ruler's: "King Zog I", "Pope Linus II".
bool rulersTitle(std::string_view word)
{
    static constexpr auto titles = std::to_array<std::string_view>({
        "King", "Queen", "Pope", "Emperor", "Empress", "Tsar", "Czar", "Tsarina", "Kaiser", "Sultan", "Shah",
        "Pharaoh", "Prince", "Princess", "Duke", "Duchess", "Count", "Countess", "Saint"});
    return listed(word, titles);
}

// Whether the word after "Elizabeth I" makes the I a numeral rather than the pronoun.
bool numeralBefore(std::string_view next)
{
    static constexpr std::array<std::string_view, 6> after = {"of", "and", "ruled", "reigned", "died", "'s"};
    return next.empty() || !Text::isLetter(static_cast<unsigned char>(next.front())) || listed(next, after);
}

// The word before the match past initials: "James" in "James E. King III".
std::string givenName(const Match& m)
{
    const icu::UnicodeString& text = *m.text;
    std::int32_t end = m.groupStarts[0];
    for (;;) {
        while (end > 0 && u_isUWhiteSpace(text.charAt(end - 1)))
            --end;
        std::int32_t start = end;
        while (start > 0 && u_isalpha(text.char32At(text.moveIndex32(start, -1))))
            start = text.moveIndex32(start, -1);
        std::string word;
        text.tempSubStringBetween(start, end).toUTF8String(word);
        const bool initial = end > 1 && text.charAt(end - 1) == u'.' && u_isupper(text.charAt(end - 2)) &&
                             (end == 2 || !u_isalpha(text.charAt(end - 3)));
        if (!initial)
            return word;
        end -= 2;
    }
}

// Whether a single letter is a middle initial rather than a numeral: "Juan V. Puertos".
bool initialBeforeName(const Match& m)
{
    const icu::UnicodeString& text = *m.text;
    std::int32_t at = m.groupEnds[0];
    if (m[2].size() != 1 || at >= text.length() || text.charAt(at) != u'.')
        return false;
    ++at;
    while (at < text.length() && u_isUWhiteSpace(text.charAt(at)))
        ++at;
    return at > m.groupEnds[0] + 1 && at < text.length() && u_isupper(text.char32At(at));
}

}  // namespace

std::optional<Phrase> romanNumeralPhrase(const Match& m)
{
    const std::string& numeral = m[2];
    const std::int64_t value = romanValue(numeral);
    const std::string before = givenName(m);
    // A ruler's name, or a person's whose given name is one ("Henry Ford II", "James E. King III").
    const bool thing = numberedThing(m[1]);
    const bool ruler = !thing && (rulersName(m[1]) || rulersTitle(before) || rulersName(before));
    // Other names, as titles of sequels and series, take numerals of I, V and X from II on.
    const bool plain = numeral.size() >= 2 && numeral.find_first_of("LC") == std::string::npos && value >= 2 &&
                       value <= 39;
    // A lone L or C is a letter ("Level C", "Type C").
    if (value == 0 || (!thing && !ruler && !plain) || numeral == "L" || numeral == "C")
        return std::nullopt;
    if ((ruler && numeral == "I" && !numeralBefore(m.wordAfter())) || initialBeforeName(m))
        return std::nullopt;
    Phrase phrase;
    if (ruler) {
        addWords(phrase, "the");
        addWords(phrase, NumberToWords::ordinal(value));
    } else {
        addWords(phrase, NumberToWords::cardinal(value));
    }
    return phrase;
}

}  // namespace Spoken
