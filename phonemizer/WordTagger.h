#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lexical classes and name types a word tagger gives, by their string values.
namespace LexicalClass {
inline constexpr std::string_view noun = "Noun";
inline constexpr std::string_view verb = "Verb";
inline constexpr std::string_view adjective = "Adjective";
inline constexpr std::string_view adverb = "Adverb";
inline constexpr std::string_view pronoun = "Pronoun";
inline constexpr std::string_view determiner = "Determiner";
inline constexpr std::string_view particle = "Particle";
inline constexpr std::string_view preposition = "Preposition";
inline constexpr std::string_view number = "Number";
inline constexpr std::string_view conjunction = "Conjunction";
inline constexpr std::string_view interjection = "Interjection";
inline constexpr std::string_view classifier = "Classifier";
inline constexpr std::string_view otherWord = "OtherWord";
inline constexpr std::string_view sentenceTerminator = "SentenceTerminator";
inline constexpr std::string_view openQuote = "OpenQuote";
inline constexpr std::string_view closeQuote = "CloseQuote";
inline constexpr std::string_view openParenthesis = "OpenParenthesis";
inline constexpr std::string_view closeParenthesis = "CloseParenthesis";
inline constexpr std::string_view wordJoiner = "WordJoiner";
inline constexpr std::string_view dash = "Dash";
inline constexpr std::string_view otherPunctuation = "OtherPunctuation";
inline constexpr std::string_view personalName = "PersonalName";
inline constexpr std::string_view placeName = "PlaceName";
inline constexpr std::string_view organizationName = "OrganizationName";
}  // namespace LexicalClass

// One word of a text: its range in UTF-16 positions (end exclusive), its lexical class or name
// type, absent when the tagger has none, and whether a verb is in the past tense or a past
// participle ("read" in "I have read it"), which its spelling alone does not tell.
struct TaggedWord {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::optional<std::string> tag;
    bool pastTense = false;
    bool operator==(const TaggedWord&) const = default;
};

// Cuts a text into words, white space left out and punctuation as words of their own, and tags
// each word with its lexical class (or name type).
class WordTagger {
public:
    virtual ~WordTagger() = default;
    virtual std::vector<TaggedWord> tagWords(const icu::UnicodeString& text) const = 0;
};
