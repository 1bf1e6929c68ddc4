// The written forms that are read as phrases: each form is found by its pattern, checked, and
// turned into words that the lexicon reads one by one.

#include "SpokenText.h"

#include "PhonemeTables.h"
#include "SpokenForms.h"
#include "Text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

using namespace Spoken;

using Builder = std::function<std::optional<Phrase>(const Match&, const Lexicon&)>;

template <std::optional<Phrase> (*build)(const Match&)>
std::optional<Phrase> withoutLexicon(const Match& m, const Lexicon&)
{
    return build(m);
}

// The stretches of a text where a form may be, searched instead of the whole text: a form is found
// near the characters it must hold. Each returns ranges in order, apart from one another.
using Range = std::pair<std::int32_t, std::int32_t>;
using Windows = std::vector<Range> (*)(const icu::UnicodeString&);

// Around each trigger character, from `before` characters ahead of it to `after` past it.
template <typename Trigger>
std::vector<Range> around(const icu::UnicodeString& text, Trigger trigger, std::int32_t before, std::int32_t after)
{
    std::vector<Range> windows;
    for (std::int32_t i = 0; i < text.length(); ++i) {
        if (!trigger(text, i))
            continue;
        std::int32_t start = std::max(0, i - before), end = std::min(text.length(), i + 1 + after);
        if (!windows.empty() && start <= windows.back().second)
            windows.back().second = end;
        else
            windows.push_back({start, end});
    }
    return windows;
}

// Around each of the characters.
std::vector<Range> aroundAnyOf(const icu::UnicodeString& text, std::u16string_view characters, std::int32_t before,
                               std::int32_t after)
{
    return around(text,
                  [&](const icu::UnicodeString& t, std::int32_t i) {
                      return characters.find(t.charAt(i)) != std::u16string_view::npos;
                  },
                  before, after);
}

// The runs of non-space characters that hold the character, up to the longest run read as a word.
std::vector<Range> runsHolding(const icu::UnicodeString& text, char16_t character)
{
    constexpr std::int32_t longestRun = 256;
    std::vector<Range> windows;
    for (std::int32_t at = text.indexOf(character); at >= 0; at = text.indexOf(character, at + 1)) {
        std::int32_t start = at, end = at + 1;
        while (start > 0 && !u_isUWhiteSpace(text.charAt(start - 1)) && at - start < longestRun)
            --start;
        while (end < text.length() && !u_isUWhiteSpace(text.charAt(end)) && end - at < longestRun)
            ++end;
        if (end - start > longestRun)
            continue;
        if (!windows.empty() && start <= windows.back().second)
            windows.back().second = std::max(windows.back().second, end);
        else
            windows.push_back({start, end});
        at = end;
    }
    return windows;
}

// A number form begins at most a few characters ahead of its first digit ("+1 (", "v", "−") and
// ends a unit's or "pm"'s length past its last.
std::vector<Range> nearDigits(const icu::UnicodeString& text)
{
    return around(text, [](const icu::UnicodeString& t, std::int32_t i) { return t.charAt(i) >= u'0' && t.charAt(i) <= u'9'; },
                  16, 48);
}

// A numeral is a word of the letters I, V, X, L and C after a space and a name that ends in a small
// letter; the name is at most 21 characters long.
std::vector<Range> nearRomanNumerals(const icu::UnicodeString& text)
{
    auto numeralLetter = [](char16_t c) { return c == u'I' || c == u'V' || c == u'X' || c == u'L' || c == u'C'; };
    return around(text,
                  [&](const icu::UnicodeString& t, std::int32_t i) {
                      if (i < 2 || !numeralLetter(t.charAt(i)) || t.charAt(i - 1) != u' ' || !u_islower(t.charAt(i - 2)))
                          return false;
                      std::int32_t end = i;
                      while (end < t.length() && numeralLetter(t.charAt(end)))
                          ++end;
                      return end == t.length() || !u_isalpha(t.charAt(end));
                  },
                  32, 16);
}

// A range of days: a day's name at most nine characters and a space away from its dash.
std::vector<Range> nearDashes(const icu::UnicodeString& text) { return aroundAnyOf(text, u"-–—", 12, 12); }

// A multiple: an x or a times sign after a digit and before no letter or digit ("10x cheaper").
std::vector<Range> nearMultiples(const icu::UnicodeString& text)
{
    return around(text,
                  [](const icu::UnicodeString& t, std::int32_t i) {
                      char16_t c = t.charAt(i);
                      return (c == u'x' || c == u'X' || c == u'×') && i > 0 && u_isdigit(t.charAt(i - 1)) &&
                             (i + 1 == t.length() || !u_isalnum(t.charAt(i + 1)));
                  },
                  24, 0);
}

// Feet and inches: a prime or a quotation mark after a digit ("6'2\"", "12\"").
std::vector<Range> nearLengthMarks(const icu::UnicodeString& text)
{
    static constexpr std::u16string_view marks = u"'′’\"″”";
    return around(text,
                  [](const icu::UnicodeString& t, std::int32_t i) {
                      return marks.find(t.charAt(i)) != std::u16string_view::npos && i > 0 &&
                             (u_isdigit(t.charAt(i - 1)) || (i > 1 && t.charAt(i - 1) == u' ' && u_isdigit(t.charAt(i - 2))));
                  },
                  16, 8);
}

// The signs that stand for words, each alone.
std::vector<Range> atWordMarks(const icu::UnicodeString& text) { return aroundAnyOf(text, u"§¶№", 0, 0); }

std::vector<Range> hyphenatedRuns(const icu::UnicodeString& text) { return runsHolding(text, u'-'); }
std::vector<Range> dottedRuns(const icu::UnicodeString& text) { return runsHolding(text, u'.'); }
std::vector<Range> mailRuns(const icu::UnicodeString& text) { return runsHolding(text, u'@'); }
// An abbreviation is at most eight characters long before its full stop.
std::vector<Range> beforeFullStops(const icu::UnicodeString& text)
{
    return around(text, [](const icu::UnicodeString& t, std::int32_t i) { return t.charAt(i) == u'.'; }, 8, 0);
}

// Around each place a key's name is written, found without a pattern.
std::vector<Range> nearKeys(const icu::UnicodeString& text)
{
    static const std::array<icu::UnicodeString, 9> names = {u"Ctrl", u"CTRL", u"ctrl", u"Esc", u"ESC", u"esc",
                                                            u"Cmd",  u"CMD",  u"cmd"};
    std::vector<Range> windows;
    for (const icu::UnicodeString& name : names)
        for (std::int32_t at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1))
            windows.push_back({std::max(0, at - 1), std::min(text.length(), at + name.length() + 1)});
    std::sort(windows.begin(), windows.end());
    std::vector<Range> merged;
    for (const Range& window : windows) {
        if (!merged.empty() && window.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, window.second);
        else
            merged.push_back(window);
    }
    return merged;
}

// Whether a form's final full stop also ends the sentence, before the capital that follows it.
using EndsSentence = bool (*)(const Match&);

struct Form {
    std::unique_ptr<icu::RegexPattern> pattern;
    Builder build;
    Windows windows;
    std::int32_t spokenGroup;  // the group read as the phrase; 0 for the whole match
    EndsSentence endsSentence;
    std::u16string_view marks;  // a window without any of these holds no such form; empty for any window
};

// The forms in order of precedence: where two overlap, the earlier one is read.
const std::vector<Form>& forms()
{
    static const std::vector<Form> table = [] {
        // Where a number may begin and end: not inside a word, a number or another written form.
        const std::string numberEnd = R"((?![\p{L}\p{N}_]|[.,:/-]\p{N}))";
        struct Source {
            std::string pattern;
            Builder build;
            Windows windows;
            std::int32_t spokenGroup = 0;
            EndsSentence endsSentence = nullptr;
            std::u16string_view marks = {};
        };
        // A clock's hour, its minutes, and "am" or "pm" after it.
        const std::string hour = R"(([01]?[0-9]|2[0-3]))", minutes = R"(:([0-5][0-9]))";
        const std::string letter = R"((?:\s?([AaPp])(?:[Mm]|\.[Mm]\.)(?![\p{L}\p{N}]))?)";
        const std::string numberStart = R"((?<![\p{L}\p{N}_:.,/]))";
        // An amount in grouped or plain digits with decimals, and the scale after it.
        const std::string amount = R"(([0-9]{1,3}(?:,[0-9]{3})+|[0-9]{1,15})(?:\.([0-9]{1,10}))?)";
        const std::string wholeAmount = R"(([0-9]{1,3}(?:,[0-9]{3})+|[0-9]{1,15}))";
        const std::string scale = R"((?:\s?(k|K|m|M|B|bn|T|tn)|\s(thousand|million|billion|trillion))?)";
        const std::vector<Source> sources = {
            {R"(\b(?:Ctrl|CTRL|ctrl|Esc|ESC|esc|Cmd|CMD|cmd)\b)", withoutLexicon<abbreviationPhrase>, nearKeys},
            {numberStart + "([0-9]{1,3}):([0-5][0-9]):([0-5][0-9])" + numberEnd, withoutLexicon<durationPhrase>,
             nearDigits, 0, nullptr, u":"},
            {R"((?<![\p{L}\p{N}_.,:/])([0-9]{1,3})h\s?([0-5]?[0-9])(?:m|min)(?:\s?([0-5]?[0-9])s)?(?![\p{L}\p{N}_]))",
             withoutLexicon<durationPhrase>, nearDigits, 0, nullptr, u"h"},
            {numberStart + hour + "(?:" + minutes + ")?" + letter + R"(\s?[-–—]\s?)" + hour + "(?:" + minutes + ")?" +
                 letter + numberEnd,
             withoutLexicon<timeRangePhrase>, nearDigits, 0, capitalFollows, u"-–—"},
            {numberStart + hour + minutes + letter + R"((?:\s(UTC|GMT|EST|EDT|CST|CDT|MST|MDT|PST|PDT|CET|CEST|BST|JST))?)" +
                 numberEnd,
             withoutLexicon<timePhrase>, nearDigits, 0, capitalFollows, u":"},
            {numberStart + "([0-9]{1,3}):([0-9]{1,3}(?:,[0-9]{3})*)(?::([0-9]{1,3}))?" + numberEnd, withoutLexicon<colonRatioPhrase>,
             nearDigits, 0, nullptr, u":"},
            {R"((?<![\p{L}\p{N}_.])()" + monthPattern() + R"()\s([0-9]{1,2})(?:st|nd|rd|th)?)" + numberEnd,
             withoutLexicon<monthDayPhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_.,:/-])([0-9]{1,2})(?:st|nd|rd|th)?\s()" + monthPattern() + R"()(?![\p{L}\p{N}_]))",
             withoutLexicon<monthDayPhrase>, nearDigits, 0, capitalFollows},
            {R"((?<![\p{L}\p{N}_])(?:[Ee]xt\.?|(?<=[0-9] )x)\s?([0-9]{1,6}))" + numberEnd, withoutLexicon<extensionPhrase>,
             nearDigits, 0, nullptr, u"Eex"},
            {R"((?<![\p{L}\p{N}_])()" + dayPattern() + R"()\.?\s?[-–—]\s?()" + dayPattern() + R"()(?![\p{L}\p{N}_])\.?)",
             withoutLexicon<dayRangePhrase>, nearDashes, 0, capitalFollows},
            {abbreviationPattern(), withoutLexicon<abbreviationPhrase>, beforeFullStops, 0, abbreviationEndsSentence},
            {R"((?<![\p{L}\p{N}_-])\p{L}{1,30}(?:-\p{L}{1,30}){1,4}(?![\p{L}\p{N}_-]))", hyphenatedPhrase, hyphenatedRuns},
            {R"((?<![\p{L}\p{N}_+)])(?:(?:\+[0-9]{1,3}|1)\s?)?\([0-9]{2,5}\)\s?[0-9]{2,4}(?:[\s.-][0-9]{2,4}){1,2})" +
                 numberEnd,
             withoutLexicon<telephonePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_+.,-])1\s[0-9]{3}\s[0-9]{3}\s[0-9]{4})" + numberEnd, withoutLexicon<telephonePhrase>,
             nearDigits},
            {R"((?<![\p{L}\p{N}_+.,-])0[0-9]{1,4}(?:\s[0-9]{3,4}){2})" + numberEnd, withoutLexicon<telephonePhrase>,
             nearDigits},
            {R"((?<![\p{L}\p{N}_+.,-])\+[0-9]{1,3}(?:[\s.-][0-9]{1,4}){2,4})" + numberEnd, withoutLexicon<telephonePhrase>,
             nearDigits},
            {R"((?<![\p{L}\p{N}_+.,-])(?:1([-.]))?[0-9]{3}([-.])[0-9]{3}\2[0-9]{4})" + numberEnd,
             withoutLexicon<telephonePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_])(?:(\p{Lu}{2})\s)?([0-9]{5})(?:-([0-9]{4}))?)" + numberEnd,
             withoutLexicon<postalCodePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_+.,/-])([0-9]{3})-([0-9]{4}))" + numberEnd, withoutLexicon<shortTelephonePhrase>, nearDigits, 0, nullptr, u"-"},
            {R"((?<![\p{L}\p{N}_/.,-])(0?[1-9]|1[0-2])/(0?[1-9]|[12][0-9]|3[01])/([0-9]{4}|[0-9]{2}))" + numberEnd,
             withoutLexicon<usDatePhrase>, nearDigits, 0, nullptr, u"/"},
            {R"((?<![\p{L}\p{N}_/.,-])([0-9]{4})-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01]))" + numberEnd,
             withoutLexicon<isoDatePhrase>, nearDigits, 0, nullptr, u"-"},
            {R"((?<![\p{L}\p{N}_.,])([vV](?=[0-9]))?[0-9]{1,4}(?:\.[0-9]{1,4}){2,5})" + numberEnd, withoutLexicon<versionPhrase>,
             nearDigits, 0, nullptr, u"."},
            {R"((?<![\p{L}\p{N}_.,/])([0-9]{1,6})\s([0-9]{1,2})/([0-9]{1,2}))" + numberEnd, withoutLexicon<mixedNumberPhrase>,
             nearDigits, 0, nullptr, u"/"},
            {R"((?<![\p{L}\p{N}_.,])([0-9]{1,3})(?:\.([0-9]{1,10}))?(?:[eE]([+-]?[0-9]{1,3})|\s?[×xX·*]\s?10)"
             R"((?:\^([+-−]?[0-9]{1,3})|([⁺⁻]?[⁰¹²³⁴⁵⁶⁷⁸⁹]{1,3}))))" + numberEnd,
             withoutLexicon<scientificPhrase>, nearDigits, 0, nullptr, u"eE×xX·*"},
            {R"((?<![\p{L}\p{N}_.,^])([0-9]{1,6})(?:\.([0-9]{1,10}))?(?:\^([+-−]?[0-9]{1,3})|([⁺⁻]?[⁰¹²³⁴⁵⁶⁷⁸⁹]{1,3})))" +
                 numberEnd,
             withoutLexicon<powerPhrase>, nearDigits, 0, nullptr, u"^⁰¹²³⁴⁵⁶⁷⁸⁹"},
            {R"((?<![\p{L}\p{N}_.,])(\p{Sc})([0-9]{1,3}(?:,[0-9]{3})+(?:\.[0-9]{2})?|[0-9]{1,15}(?:\.[0-9]{2})?))"
             R"(/(month|mo|year|yr|week|wk|day|hour|hr|night|person|user|seat)(?![\p{L}\p{N}_]))",
             moneyPerPhrase, nearDigits, 0, nullptr, u"/"},
            {R"((?<![\p{L}\p{N}_.,])(\p{Sc}))" + wholeAmount + R"((?:\s?(k|K|m|M|B|bn))?\s?[-–—]\s?\1?)" + wholeAmount +
                 R"((?:\s?(k|K|m|M|B|bn))?(?![\p{L}\p{N}_]|[.,]\p{N}))",
             withoutLexicon<moneyRangePhrase>, nearDigits, 0, nullptr, u"-–—"},
            {R"((?<![\p{L}\p{N}_.,])(\p{Sc}|[A-Z]{3})\s?)" + amount + scale + R"((?![\p{L}\p{N}_]|[.,]\p{N}))",
             withoutLexicon<moneyBeforePhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_.,$£€¥])(?<![A-Z]{3}\s))" + amount + scale + R"((?:\s?(\p{Sc})|\s([A-Z]{3}))(?![\p{L}\p{N}_]))",
             withoutLexicon<moneyAfterPhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_.,$£€¥])(?<![A-Z]{3}\s))" + amount + "(k|K|M|B|bn|T|tn)" + numberEnd,
             withoutLexicon<scaledNumberPhrase>, nearDigits},
            {R"((?<![\p{L}\p{N}_.,$£€¥−-])([-−])?(?<![\p{L}\p{N}_.,$£€¥])([0-9]{1,3}(?:,[0-9]{3}){1,4}|[0-9]{1,15}))"
             R"((?:\.([0-9]{1,10}))?)" + unitPattern() + R"((?![\p{L}\p{N}_°/]|\.\p{L}))",
             unitPhrase, nearDigits},
            {R"((?<![\p{L}\p{N}_.,])([0-9]{1,5})(?:\s?×\s?|x)([0-9]{1,5})(?:(?:\s?×\s?|x)([0-9]{1,5}))?)" + numberEnd,
             withoutLexicon<dimensionsPhrase>, nearDigits, 0, nullptr, u"×x"},
            {R"((?<![\p{L}\p{N}_.,/])([0-9]{1,2})/([0-9]{1,2}))" + numberEnd, withoutLexicon<ratioPhrase>, nearDigits, 0, nullptr, u"/"},
            {R"((?<![\p{L}\p{N}_.,°'‘])([0-9]{1,2})\s?['′’]\s?(1[01]|[0-9])(?:\.([0-9]{1,2}))?(?:\s?(["″”]))?)"
             R"((?![\p{L}\p{N}_'’]|\.\p{N}))",
             withoutLexicon<feetAndInchesPhrase>, nearLengthMarks},
            {R"((?<![\p{L}\p{N}_.,°'‘])([0-9]{1,3}(?:,[0-9]{3})*)(?:\.([0-9]{1,2}))?\s?(['′’"″”])(?![\p{L}\p{N}_'’"”]))",
             withoutLexicon<lengthMarkPhrase>, nearLengthMarks},
            {R"((?<![\p{L}\p{N}_.,])([0-9]{1,3}(?:,[0-9]{3})+|[0-9]{1,15})(?:\.([0-9]{1,3}))?[xX×])"
             R"((?![\p{L}\p{N}_^])(?!\s*[\p{N}+\-−=*/×÷<>^(]))",
             withoutLexicon<multiplePhrase>, nearMultiples},
            {"§§?|¶¶?|№", withoutLexicon<wordMarkPhrase>, atWordMarks},
            {R"((?<![\p{L}\p{N}_])(\p{Lu}\p{Ll}{1,20}) ([IVXLC]{1,9})(?![\p{L}\p{N}_'’-]))",
             withoutLexicon<romanNumeralPhrase>, nearRomanNumerals, 2},
            {R"((?<![\p{L}\p{N}_.@/-])(?![Ww]{3}\.)[A-Za-z](?:[A-Za-z-]{0,61}[A-Za-z])?(?:\.[A-Za-z](?:[A-Za-z-]{0,61}[A-Za-z])?){1,8})"
             R"((?![\p{L}\p{N}_@/-]|\.\p{L}))",
             dottedNamePhrase, dottedRuns},
            {R"((?<![\w.+-])[\w.+-]+@[\w-]+(?:\.[\w-]+)+)", mailAddressPhrase, mailRuns},
            {dottedWordPattern(), dottedWordPhrase, beforeFullStops, 1},
        };
        std::vector<Form> compiled;
        for (const Source& source : sources) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source.pattern), 0, status));
            if (U_FAILURE(status))
                std::abort();
            compiled.push_back({std::move(pattern), source.build, source.windows, source.spokenGroup,
                                source.endsSentence, source.marks});
        }
        return compiled;
    }();
    return table;
}

bool holdsAnyOf(const icu::UnicodeString& text, std::int32_t start, std::int32_t end, std::u16string_view marks)
{
    if (marks.empty())
        return true;
    for (std::int32_t i = start; i < end; ++i)
        if (marks.find(text.charAt(i)) != std::u16string_view::npos)
            return true;
    return false;
}

// A form found in the text, with its place in the order of precedence.
struct Candidate {
    std::int32_t start, end;
    std::size_t precedence;
    Phrase phrase;
};

// Whether phonemes start with a vowel, past their stress marks.
bool startsWithVowel(const std::string& phonemes)
{
    for (char32_t c : Text::toUtf32(phonemes))
        if (PhonemeTables::contains(PhonemeTables::vowels, c) || PhonemeTables::contains(PhonemeTables::consonants, c))
            return PhonemeTables::contains(PhonemeTables::vowels, c);
    return false;
}

// The phrase's phonemes, its words looked up from the last to the first: "to" and "the" are read by
// the word after them ("to five", "to eleven", "the eighth").
std::optional<std::string> speak(const Phrase& phrase, const Lexicon& lexicon)
{
    std::vector<std::string> spoken(phrase.size());
    for (std::size_t i = phrase.size(); i-- > 0;) {
        const Item& item = phrase[i];
        if (item.kind == Item::Kind::pause || item.kind == Item::Kind::phonemes) {
            spoken[i] = item.text;
            continue;
        }
        LookupResult found;
        if (item.kind == Item::Kind::spelled) {
            found = lexicon.getNNP(item.text);
        } else {
            TokenContext context;
            if ((item.text == "to" || item.text == "the") && i + 1 < phrase.size() &&
                phrase[i + 1].kind != Item::Kind::pause)
                context.nextStartsWithVowel = startsWithVowel(spoken[i + 1]);
            // "point" is unstressed inside a number, as number reading has it.
            const std::optional<double> stress = item.text == "point" ? std::optional(-2.0) : item.stress;
            found = lexicon.getWord(item.text, item.tag, stress, context);
            // A word the dictionaries lack, such as a currency's name, is read by the letter rules.
            if (!found.phonemes)
                found = lexicon.readUnknown(item.text);
        }
        if (!found.phonemes || found.phonemes->empty())
            return std::nullopt;
        spoken[i] = item.prefix.empty() ? std::move(*found.phonemes)
                                        : std::string(item.prefix) + Text::replaceAll(*found.phonemes, "ˈ", "ˌ");
    }
    std::string phonemes;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        if (i > 0 && phrase[i].kind != Item::Kind::pause)
            phonemes += " ";
        phonemes += spoken[i];
    }
    return phonemes;
}

// A form's final full stop stays as the sentence's end at the end of the text, and where the form
// says it ends the sentence.
std::int32_t withoutSentenceEnd(const icu::UnicodeString& text, const Form& form, const Match& m, std::int32_t start,
                                std::int32_t end)
{
    if (end <= start || text.charAt(end - 1) != u'.')
        return end;
    std::int32_t next = end;
    while (next < text.length() && u_isUWhiteSpace(text.char32At(next)))
        next = text.moveIndex32(next, 1);
    if (next == text.length() || (form.endsSentence && next > end && form.endsSentence(m)))
        return end - 1;
    return end;
}

// Whether a word or a symbol read as one follows without a space ("Ctrl+C"): the phrase's phonemes
// then end with one.
bool gluedToAWord(const icu::UnicodeString& text, std::int32_t end)
{
    if (end >= text.length())
        return false;
    UChar32 next = text.char32At(end);
    return u_isalnum(next) || (U_GET_GC_MASK(next) & U_GC_S_MASK) != 0 || next == u'&' || next == u'@' ||
           next == u'#' || next == u'%';
}

}  // namespace

std::vector<SpokenSpan> findSpokenSpans(const icu::UnicodeString& text, const Lexicon& lexicon)
{
    std::vector<Candidate> candidates;
    const std::vector<Form>& table = forms();
    // Many forms share their windows: each kind is found once.
    std::map<Windows, std::vector<Range>> windowsOfKind;
    for (std::size_t f = 0; f < table.size(); ++f) {
        auto [kind, added] = windowsOfKind.try_emplace(table[f].windows);
        if (added)
            kind->second = table[f].windows(text);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher;  // made for the first window that may hold the form
        for (const auto& [windowStart, windowEnd] : kind->second) {
            if (!holdsAnyOf(text, windowStart, windowEnd, table[f].marks))
                continue;
            if (!matcher) {
                matcher.reset(table[f].pattern->matcher(text, status));
                if (U_FAILURE(status))
                    break;
                matcher->useTransparentBounds(true);
            }
            matcher->region(windowStart, windowEnd, status);
            while (U_SUCCESS(status) && matcher->find(status)) {
                Match m;
                m.text = &text;
                for (std::int32_t g = 0; g <= matcher->groupCount(); ++g) {
                    std::string group;
                    matcher->group(g, status).toUTF8String(group);
                    m.groups.push_back(std::move(group));
                    m.groupStarts.push_back(matcher->start(g, status));
                    m.groupEnds.push_back(matcher->end(g, status));
                }
                if (U_FAILURE(status))
                    break;
                std::optional<Phrase> phrase = table[f].build(m, lexicon);
                if (!phrase)
                    continue;
                const auto group = static_cast<std::size_t>(table[f].spokenGroup);
                const std::int32_t start = m.groupStarts[group];
                const std::int32_t end = withoutSentenceEnd(text, table[f], m, start, m.groupEnds[group]);
                candidates.push_back({start, end, f, std::move(*phrase)});
            }
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.precedence != b.precedence ? a.precedence < b.precedence : a.start < b.start;
    });
    std::vector<SpokenSpan> spans;
    std::vector<bool> taken(static_cast<std::size_t>(text.length()), false);
    for (const Candidate& candidate : candidates) {
        const auto first = taken.begin() + candidate.start, last = taken.begin() + candidate.end;
        if (std::find(first, last, true) != last)
            continue;
        if (std::optional<std::string> phonemes = speak(candidate.phrase, lexicon)) {
            std::fill(first, last, true);
            if (gluedToAWord(text, candidate.end))
                *phonemes += " ";
            spans.push_back({candidate.start, candidate.end, std::move(*phonemes)});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const SpokenSpan& a, const SpokenSpan& b) { return a.start < b.start; });
    return spans;
}

