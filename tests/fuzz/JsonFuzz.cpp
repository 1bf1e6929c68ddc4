// The phonemizer's dictionaries, read with its own JSON reader: us_gold.json, a NUL byte and
// us_silver.json. What loads answers lookups. Any failure other than the lexicon's and the
// reader's own errors is a fault.
#include "FuzzSupport.h"

#include "JsonReader.h"
#include "Lexicon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::text(data, size);
    const auto split = input.find('\0');
    fuzz::writeScratchFile("us_gold.json", input.substr(0, split));
    fuzz::writeScratchFile("us_silver.json", split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    try {
        const Lexicon lexicon(false, fuzz::scratchFolder());
        for (const auto& [word, value] : lexicon.golds()) {
            (void)lexicon.lookup(word, std::nullopt, std::nullopt, std::nullopt);
            (void)lexicon.lookup(word, "VBD", 0.5, std::nullopt);
            (void)lexicon.getNNP(word);
        }
        for (const auto& [word, phonemes] : lexicon.silvers())
            (void)lexicon.isKnown(word, "NN");
    } catch (const Lexicon::LexiconError&) {
    } catch (const JsonError&) {
    }
    return 0;
}
