#pragma once

#include "../WordTagger.h"
#include "PosLexicon.h"

// The word tagger: words cut by ICU's word boundaries (UAX #29), hyphenated compounds kept whole,
// contractions split the Penn way ("do" + "n't", "it" + "'s"); each word takes its most probable
// tag in the part-of-speech lexicon, a few context rules (a verb after "to" or a modal; a noun or
// adjective after a determiner or possessive) and suffix guesses for unknown words.
class PoslexTagger : public WordTagger {
public:
    explicit PoslexTagger(const PosLexicon& lexicon = PosLexicon::shared());

    std::vector<TaggedWord> tagWords(const icu::UnicodeString& text) const override;

    // The Penn-style tag a word gets with no context: the lexicon's most probable, else a guess.
    std::string pennTag(const std::string& lowerWord, bool titleCase) const;

    // The lexical class of a Penn-style tag.
    static std::string lexicalClass(const std::string& pennTag);

private:
    const PosLexicon& lexicon_;
};
