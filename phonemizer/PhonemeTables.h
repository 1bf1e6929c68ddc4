/*
 * Gives the phoneme and punctuation sets as compile-time constants and declares the lookup tables
 * and word predicates that go with them. Code tests one code point against a set with contains,
 * and reaches the tables through functions that return constant references.
 */
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The phoneme and punctuation tables that every stage of the converter shares. A character set is
// a string of single code points.
namespace PhonemeTables {

inline constexpr std::u32string_view vowels = U"AIOQWYaiuæɑɒɔəɛɜɪʊʌᵻ";
inline constexpr std::u32string_view consonants = U"bdfhjklmnpstvwzðŋɡɹɾʃʒʤʧθ";
// The last two, ʤ and ʧ, are in consonants too, so being in this set does not make a character a
// vowel.
inline constexpr std::u32string_view diphthongs = U"AIOQWYʤʧ";
inline constexpr std::u32string_view stresses = U"ˌˈ";
inline constexpr std::u32string_view usTaus = U"AIOWYiuæɑəɛɪɹʊʌ";
inline constexpr std::u32string_view usVocab = U"AIOWYbdfhijklmnpstuvwzæðŋɑɔəɛɜɡɪɹɾʃʊʌʒʤʧˈˌθᵊᵻʔ";
// Unlike usVocab this set has Q, a, ɒ and ː, and it lacks O, æ, ɾ, ᵻ and ʔ.
inline constexpr std::u32string_view gbVocab = U"AIQWYabdfhijklmnpstuvwzðŋɑɒɔəɛɜɡɪɹʃʊʌʒʤʧˈˌːθᵊ";
inline constexpr std::u32string_view puncts = U";:,.!?—…\"“”";
// The same as puncts without its three quotation marks, so a mark added to one usually belongs in
// both.
inline constexpr std::u32string_view nonQuotePuncts = U";:,.!?—…";
inline constexpr std::u32string_view subtokenJunks = U"',-._‘’/";

inline constexpr char32_t primaryStress = U'ˈ';
inline constexpr char32_t secondaryStress = U'ˌ';

inline bool contains(std::u32string_view set, char32_t character)
{
    return set.find(character) != std::u32string_view::npos;
}

struct CurrencyWords {
    std::string unit;
    std::string subunit;
    bool pluralAsSingular = false;  // "five yen"
};

const std::set<std::string, std::less<>>& punctTags();
const std::map<std::string, std::string, std::less<>>& punctTagPhonemes();
const std::map<std::string, CurrencyWords, std::less<>>& currencies();
const std::set<std::string, std::less<>>& ordinals();
const std::map<std::string, std::string, std::less<>>& symbols();
const std::map<std::string, std::string, std::less<>>& addSymbols();

}  // namespace PhonemeTables

// Text predicates kept beside the tables.
bool isTitleCaseWord(std::string_view word);
bool isDigitString(std::string_view text);
std::vector<std::string> splitLowercaseWords(std::string_view text);
