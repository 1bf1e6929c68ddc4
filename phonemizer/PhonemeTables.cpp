/*
 * Builds the lookup tables for punctuation tags, currencies, ordinal endings and symbols, and
 * tests or splits words by code point. Each table is a static local, made on the first call and
 * returned by reference, so all callers share one constant copy. The comparator std::less<> lets a
 * string_view be looked up without making a string. The text functions go through UTF-32, so a
 * letter of several bytes counts as one character.
 */
#include "PhonemeTables.h"

#include "Text.h"

namespace PhonemeTables {

const std::set<std::string, std::less<>>& punctTags()
{
    static const std::set<std::string, std::less<>> table = {".", ",", "-LRB-", "-RRB-", "``", "\"\"",
                                                             "''", ":", "$", "#", "NFP"};
    return table;
}

const std::map<std::string, std::string, std::less<>>& punctTagPhonemes()
{
    static const std::map<std::string, std::string, std::less<>> table = {
        {"-LRB-", "("}, {"-RRB-", ")"}, {"``", "“"}, {"\"\"", "”"}, {"''", "”"}};
    return table;
}

const std::map<std::string, CurrencyWords, std::less<>>& currencies()
{
    static const std::map<std::string, CurrencyWords, std::less<>> table = {
        {"$", {"dollar", "cent"}}, {"£", {"pound", "pence"}}, {"€", {"euro", "cent"}}, {"¥", {"yen", "sen", true}}};
    return table;
}

const std::set<std::string, std::less<>>& ordinals()
{
    static const std::set<std::string, std::less<>> table = {"st", "nd", "rd", "th"};
    return table;
}

const std::map<std::string, std::string, std::less<>>& symbols()
{
    static const std::map<std::string, std::string, std::less<>> table = {
        {"%", "percent"}, {"&", "and"}, {"+", "plus"}, {"@", "at"}, {"#", "number"}, {"=", "equals"}, {"−", "minus"}};
    return table;
}

const std::map<std::string, std::string, std::less<>>& addSymbols()
{
    static const std::map<std::string, std::string, std::less<>> table = {{".", "dot"}, {"/", "slash"}, {"-", "dash"}};
    return table;
}

}  // namespace PhonemeTables

bool isTitleCaseWord(std::string_view word)
{
    std::u32string chars = Text::toUtf32(word);
    if (chars.empty() || !Text::isUppercase(chars.front()))
        return false;
    // The rest may be empty or hold marks without case, so "A" and "Don't" pass, while "McDonald"
    // fails on its inner capital.
    std::string rest = Text::toUtf8(std::u32string_view(chars).substr(1));
    return rest == Text::lower(rest);
}

bool isDigitString(std::string_view text)
{
    std::u32string chars = Text::toUtf32(text);
    // Without this check an empty string would pass the loop and count as digits.
    if (chars.empty())
        return false;
    for (char32_t c : chars)
        if (!Text::isNumeric(c))
            return false;
    return true;
}

// Cuts at each character that is no letter and keeps the case of the letters: "rock'n'roll" gives
// "rock", "n" and "roll".
std::vector<std::string> splitLowercaseWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    for (char32_t c : Text::toUtf32(text)) {
        if (Text::isLetter(c)) {
            Text::appendUtf8(current, c);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string holds an unspecified value, so it is emptied before the next
            // word.
            current.clear();
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}
