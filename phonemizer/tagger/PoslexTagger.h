#pragma once

#include "../WordTagger.h"
#include "PosLexicon.h"
#include "PosTrigram.h"

// The word tagger: words cut by ICU's word boundaries (UAX #29), hyphenated compounds kept whole,
// contractions split the Penn way ("do" + "n't", "it" + "'s"); each sentence's tags are the most
// probable sequence (Viterbi) under the part-of-speech lexicon's word probabilities and the tag
// trigram, with suffix guesses as the candidates of unknown words, a few readings the word before
// rules out (a verb after "the", a noun after "to") and the tense of the rest of the sentence.
class PoslexTagger : public WordTagger {
public:
    explicit PoslexTagger(const PosLexicon& lexicon = PosLexicon::shared(),
                          const PosTrigram& trigram = PosTrigram::shared());

    std::vector<TaggedWord> tagWords(const icu::UnicodeString& text) const override;

    // One word with its Penn-style tag ("punc" for punctuation, "cd" for numbers); punctuation
    // words have neither letters nor digits.
    struct PennWord {
        std::int32_t start = 0;
        std::int32_t end = 0;
        std::string tag;
        bool punctuation = false;
    };
    std::vector<PennWord> pennWords(const icu::UnicodeString& text) const;

    // The lexical class of a Penn-style tag.
    static std::string lexicalClass(const std::string& pennTag);

private:
    struct Candidate {
        std::size_t tag;          // index in the trigram's vocabulary
        double logLikelihood;     // ln P(word | tag), up to a constant per word
    };
    // How a word is written: lower case; capitalised inside a sentence (a name); capitalised first.
    enum class Case { lower, titleMidSentence, capitalised };
    std::vector<Candidate> candidates(const std::string& lowerWord, Case writing) const;
    void addUnseenReadings(std::vector<Candidate>& candidates) const;
    void applyContext(const std::string& wordBefore, const std::string& previousWord, const std::string& word,
                      std::vector<Candidate>& candidates) const;
    std::vector<Candidate> guesses(const std::string& lowerWord, bool titleCase) const;
    void preferImperative(std::vector<Candidate>& candidates, bool objectFollows) const;
    void agreeTense(const std::vector<std::vector<Candidate>>& sentence, std::vector<std::size_t>& path,
                    bool pastTime) const;
    std::vector<std::size_t> bestPath(const std::vector<std::vector<Candidate>>& sentence) const;
    std::size_t tagIndex(std::string_view tag) const;

    struct TagIndices {
        std::size_t nn, punc, cd, pos, vb, vbp, vbd, vbn, md;
    };

    const PosLexicon& lexicon_;
    const PosTrigram& trigram_;
    TagIndices tags_;
    std::vector<std::vector<std::size_t>> sameForms_;        // tag indices
    std::vector<std::vector<std::size_t>> readingFamilies_;  // tag indices
    std::vector<double> logTagCounts_;                        // ln (words seen under the tag), per tag index
};
