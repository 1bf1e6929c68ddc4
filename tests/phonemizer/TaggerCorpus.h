#pragma once

#include "G2P.h"
#include "Lexicon.h"
#include "PoslexTagger.h"

#include <string>
#include <vector>

// Hand-checked English sentences that measure the word tagger: heteronyms in ordinary sentences
// with the reading each needs, and sentences with the lexical class of every word.
namespace TaggerCorpus {

// The reading of a heteronym, named by the pronunciation dictionary's variant it takes.
enum class Reading { noun, verb, adjective, past };

struct Heteronym {
    const char* sentence;
    const char* word;  // its first occurrence as a whole word, in any case
    Reading reading;
};
const std::vector<Heteronym>& heteronyms();

// Words separated by spaces, each followed by "/" and its lexical class as a letter: N noun,
// V verb, A adjective, R adverb, P pronoun, D determiner, I preposition, C conjunction,
// U number, X particle, T sentence terminator, O other punctuation ("The/D cat/N sat/V ./T").
const std::vector<const char*>& classedSentences();

// The reading a Penn-style tag gives, or none for a tag outside the four.
std::optional<Reading> readingOfPennTag(const std::string& pennTag);

struct Score {
    std::size_t right = 0;
    std::size_t total = 0;
    std::vector<std::string> misses;  // one line each
    double share() const { return total ? static_cast<double>(right) / static_cast<double>(total) : 0.0; }
};

// The heteronyms whose word the tagger gives the expected reading.
Score heteronymTags(const PoslexTagger& tagger);
// The heteronyms the converter reads with the dictionary's phonemes of the expected reading.
Score heteronymPhonemes(const G2P& converter, const Lexicon& lexicon);
// The words of the classed sentences that get their lexical class.
Score wordClasses(const PoslexTagger& tagger);

}  // namespace TaggerCorpus
