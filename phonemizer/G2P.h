#pragma once

#include "FeatureSpan.h"
#include "Lexicon.h"
#include "MToken.h"
#include "TokenContext.h"
#include "TokenUnit.h"
#include "WordTagger.h"

#include <unicode/unistr.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The English grapheme-to-phoneme converter: a phrase in, its phoneme string and word tokens out.
class G2P {
public:
    struct PreprocessResult {
        icu::UnicodeString text;
        std::vector<FeatureSpan> featureSpans;
    };
    struct Output {
        std::string phonemes;
        std::vector<MTokenPtr> tokens;
    };

    // The lexicon's dictionaries are read from the resource folder; its errors pass on unchanged.
    G2P(std::optional<std::string> version, bool british, std::string unk, const std::filesystem::path& resources,
        std::shared_ptr<const WordTagger> tagger);

    Output operator()(const std::string& text, bool preprocess) const;

    static PreprocessResult preprocess(const icu::UnicodeString& text);
    static std::optional<FeatureSpan::Kind> parseFeature(const std::string& feature);
    std::vector<MTokenPtr> tokenize(const icu::UnicodeString& text, const std::vector<FeatureSpan>& featureSpans) const;
    static std::string mapTag(const std::string& tokenText, const std::optional<std::string>& tag,
                              bool pastTense = false);

    std::vector<MTokenPtr> foldLeft(const std::vector<MTokenPtr>& tokens) const;
    static std::vector<TokenUnit> retokenize(const std::vector<MTokenPtr>& tokens);
    static TokenContext tokenContext(const TokenContext& ctx, const std::optional<std::string>& phonemes,
                                     const MToken& token);
    static void resolveTokens(TokenGroup& tokens);

    // The longest run of pieces the lexicon is asked about inside one group, in UTF-16 units: keeps
    // the search linear for text glued without spaces. The longest dictionary word has 28, and a
    // suffix rule adds at most 4.
    static constexpr std::int32_t maxRunLength = 32;
    // The most combining marks kept in a row after a base character (the stream-safe limit of
    // Unicode normalization); the rest are dropped, so one huge cluster stays cheap to read.
    static constexpr std::int32_t maxClusterMarks = 30;
    // The longest text read as a web or mail address, in UTF-16 units.
    static constexpr std::int32_t maxAddressLength = 256;

    const std::optional<std::string>& version() const { return version_; }
    bool british() const { return british_; }
    const Lexicon& lexicon() const { return lexicon_; }
    const std::string& unk() const { return unk_; }

private:
    void resolve(std::vector<TokenUnit>& units) const;
    void resolveGroup(TokenGroup& group, TokenContext& ctx) const;

    std::optional<std::string> version_;
    bool british_;
    Lexicon lexicon_;
    std::string unk_;
    std::shared_ptr<const WordTagger> tagger_;
};

// One token made of several: joined texts, the lowest rating, and phonemes joined with the marker
// standing in for unresolved pieces when a marker is given. The inputs are not changed.
MTokenPtr mergeTokens(const std::vector<MTokenPtr>& tokens, const std::optional<std::string>& unk);
