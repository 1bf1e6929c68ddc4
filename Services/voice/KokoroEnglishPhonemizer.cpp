// The Kokoro engine's phonemizer: the American-English converter with its own lexicon over
// the generated dictionaries, and the shared part-of-speech tagger.
#include "KokoroONNX.h"

#include "G2P.h"
#include "PoslexTagger.h"

namespace {

class EnglishPhonemizer : public KokoroPhonemizer {
public:
    EnglishPhonemizer()
        : g2p_(std::nullopt, false, unknownMarker, VELMIO_PHONEMIZER_RESOURCES, std::make_shared<const PoslexTagger>())
    {
    }

    std::vector<Token> tokens(const std::string& text) override
    {
        std::vector<Token> tokens;
        for (const MTokenPtr& token : g2p_(text, false).tokens)
            tokens.push_back({ token->text, token->phonemes, token->whitespace });
        return tokens;
    }

    std::optional<std::string> spell(const std::string& word) override { return g2p_.lexicon().getNNP(word).phonemes; }

private:
    const G2P g2p_;
};

}

KokoroONNX::PhonemizerFactory KokoroONNX::englishPhonemizer()
{
    return [] { return std::make_unique<EnglishPhonemizer>(); };
}
