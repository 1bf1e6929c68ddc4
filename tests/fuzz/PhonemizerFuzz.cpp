// Text read aloud by a Kokoro voice: the English converter with the real tagger and the
// generated dictionaries, as the Kokoro engine builds it, over a phrase of at most 2000
// bytes. The converter takes valid UTF-8 (the engine converts from QString), so invalid
// bytes are replaced first. Any exception is a fault.
#include "FuzzSupport.h"

#include "G2P.h"
#include "PoslexTagger.h"

#include <unicode/unistr.h>

namespace {

constexpr std::size_t maximumPhraseBytes = 2000;

const G2P& converter()
{
    static const G2P g2p(std::nullopt, false, "\u2753", VELMIO_PHONEMIZER_RESOURCES, std::make_shared<const PoslexTagger>());
    return g2p;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > maximumPhraseBytes)
        return 0;
    std::string phrase;
    icu::UnicodeString::fromUTF8(fuzz::text(data, size)).toUTF8String(phrase);
    for (const MTokenPtr& token : converter()(phrase, false).tokens)
        (void)converter().lexicon().getNNP(token->text);
    (void)converter()(phrase, true);
    return 0;
}
