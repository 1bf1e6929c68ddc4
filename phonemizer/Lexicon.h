#pragma once

#include "LetterRules.h"
#include "MToken.h"
#include "TokenContext.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// A gold entry's pronunciations by tag; an absent value is an explicit "no pronunciation".
using LexiconTagMap = std::unordered_map<std::string, std::optional<std::string>>;
// A gold entry: one phoneme string for every use, or a tag map.
using LexiconValue = std::variant<std::string, LexiconTagMap>;

// What a lookup knows of the word beyond its spelling; each may be absent.
struct LookupOptions {
    std::optional<std::string> tag = std::nullopt;   // part of speech
    std::optional<double> stress = std::nullopt;     // applied to the phonemes found
    std::optional<TokenContext> ctx = std::nullopt;  // the neighbouring words
};

// Phonemes with how sure they are; both absent when nothing was found.
struct LookupResult {
    std::optional<std::string> phonemes;
    std::optional<std::int64_t> rating;
    bool operator==(const LookupResult&) const = default;
};

// The pronunciation store: a gold and a silver dictionary read once from JSON files in a resource
// folder, with word lookup, suffix rules and number reading. Immutable once built.
class Lexicon {
public:
    class LexiconError : public std::runtime_error {
    public:
        enum class Kind { missingResource, malformedResource, invalidPhoneme };
        LexiconError(Kind kind, std::string payload);
        Kind kind;
        std::string payload;
    };

    // Reads "us_gold.json" and "us_silver.json" (or the "gb_" pair) from the folder, and the
    // letter-to-sound rules "us_letter_rules.json" when the folder has them. Throws LexiconError,
    // JsonError, or std::runtime_error for a file that cannot be read.
    Lexicon(bool british, const std::filesystem::path& resources);

    bool british() const { return british_; }
    std::pair<double, double> capStresses() const { return capStresses_; }
    const std::unordered_map<std::string, LexiconValue>& golds() const { return golds_; }
    const std::unordered_map<std::string, std::string>& silvers() const { return silvers_; }

    // Word lookup.
    LookupResult operator()(const MToken& token, const TokenContext& ctx) const;
    LookupResult getWord(const std::string& word, const std::optional<std::string>& tag, std::optional<double> stress,
                         const TokenContext& ctx) const;
    LookupResult getSpecialCase(const std::string& word, const std::optional<std::string>& tag,
                                std::optional<double> stress, const TokenContext& ctx) const;
    LookupResult lookup(std::string word, const std::optional<std::string>& tag, std::optional<double> stress,
                        const std::optional<TokenContext>& ctx) const;
    LookupResult lookup(std::string word, const LookupOptions& options = {}) const
    {
        return lookup(std::move(word), options.tag, options.stress, options.ctx);
    }
    LookupResult getNNP(const std::string& word) const;
    // A word of letters that no other rule resolved, read by the letter-to-sound rules (rating 2)
    // when it looks pronounceable. Nothing for a word that looks like an initialism (no vowel,
    // consonant runs no English word has, all capitals), which stays to be spelled letter by
    // letter, for other text, for a word longer than maxUnknownLength and without letter rules.
    LookupResult readUnknown(const std::string& word) const;
    static constexpr std::size_t maxUnknownLength = 64;
    bool isKnown(const std::string& word, const std::optional<std::string>& tag = std::nullopt) const;
    static std::optional<std::string> parentTag(const std::optional<std::string>& tag);
    LookupResult stemS(const std::string& word, const std::optional<std::string>& tag, std::optional<double> stress,
                       const std::optional<TokenContext>& ctx) const;
    LookupResult stemS(const std::string& word, const LookupOptions& options = {}) const
    {
        return stemS(word, options.tag, options.stress, options.ctx);
    }
    LookupResult stemED(const std::string& word, const std::optional<std::string>& tag, std::optional<double> stress,
                        const std::optional<TokenContext>& ctx) const;
    LookupResult stemING(const std::string& word, const std::optional<std::string>& tag, std::optional<double> stress,
                         const std::optional<TokenContext>& ctx) const;
    std::optional<std::string> pluralSuffix(const std::optional<std::string>& stem) const;
    std::optional<std::string> edSuffix(const std::optional<std::string>& stem) const;
    std::optional<std::string> ingSuffix(const std::optional<std::string>& stem) const;

    // Number reading.
    static bool isNumber(const std::string& word, bool isHead);
    static bool isCurrency(const std::string& word);
    static std::string numericIfNeeded(char32_t character);
    LookupResult getNumber(const std::string& word, const std::optional<std::string>& currency, bool isHead,
                           const std::string& numFlags) const;
    std::string appendCurrency(const std::string& phonemes, const std::optional<std::string>& currency) const;

private:
    static std::unordered_map<std::string, LexiconValue> loadLexicon(const std::filesystem::path& file,
                                                                     const std::string& name, bool mixed);
    template <typename Value>
    static std::unordered_map<std::string, Value> growDictionary(std::unordered_map<std::string, Value> dictionary);
    static void validate(const std::unordered_map<std::string, LexiconValue>& golds, bool british);
    std::optional<std::string> goldString(const std::string& word) const;
    using SuffixRule = std::optional<std::string> (Lexicon::*)(const std::optional<std::string>&) const;
    // The stem's lookup with a suffix rule applied to its phonemes.
    LookupResult withSuffix(const std::string& stem, const std::optional<std::string>& tag, std::optional<double> stress,
                            const std::optional<TokenContext>& ctx, SuffixRule suffix) const;
    const LexiconValue* gold(const std::string& word) const;
    const std::string* silver(const std::string& word) const;
    bool mayHold(const std::string& word) const;

    bool british_;
    std::pair<double, double> capStresses_{0.5, 2.0};
    std::unordered_map<std::string, LexiconValue> golds_;
    std::unordered_map<std::string, std::string> silvers_;
    std::optional<LetterRules> letterRules_;
    // One bit per hash of every word of both dictionaries: most words looked up are in neither
    // (pieces of glued text, stems tried by the suffix rules), and the bits answer that from cache.
    std::vector<std::uint64_t> wordBits_;
};
