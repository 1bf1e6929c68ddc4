// The word tagger: how long its part-of-speech lexicon and tag trigram take to load, how fast it
// tags a long English text shipped by Debian (the GPL-3 licence, one paragraph per call, one
// thread), and its accuracy on the hand-checked sentences: heteronyms by tag and by phonemes, and
// the lexical class of every word.
// Usage: velmio_tagger_bench [text file] [resource folder]
#include "BenchSupport.h"
#include "G2P.h"
#include "PoslexTagger.h"
#include "TaggerCorpus.h"

#include <cstdio>
#include <vector>

using namespace PhonemizerBench;

namespace {

void printScore(const char* what, const TaggerCorpus::Score& score)
{
    std::printf("%-22s %zu of %zu  %.1f%%\n", what, score.right, score.total, 100.0 * score.share());
    for (const std::string& miss : score.misses)
        std::printf("    missed: %s\n", miss.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string textFile = argc > 1 ? argv[1] : "/usr/share/common-licenses/GPL-3";
    const std::string resources = argc > 2 ? argv[2] : VELMIO_PHONEMIZER_RESOURCES;

    auto lexiconStart = Clock::now();
    PosLexicon lexicon{std::filesystem::path(PosLexicon::defaultFile)};
    const double lexiconSeconds = secondsSince(lexiconStart);
    auto trigramStart = Clock::now();
    PosTrigram trigram{std::filesystem::path(PosTrigram::defaultFile)};
    const double trigramSeconds = secondsSince(trigramStart);
    auto taggerStart = Clock::now();
    auto tagger = std::make_shared<const PoslexTagger>(lexicon, trigram);
    const double taggerSeconds = secondsSince(taggerStart);
    std::printf("load      lexicon %zu words %.1f ms  trigram %zu tags %.2f ms  tagger %.1f ms\n",
                lexicon.entries().size(), lexiconSeconds * 1e3, trigram.tagCount(), trigramSeconds * 1e3,
                taggerSeconds * 1e3);

    const std::string text = readFile(textFile);
    std::vector<icu::UnicodeString> paragraphs;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find("\n\n", start), text.size());
        if (end > start)
            paragraphs.push_back(icu::UnicodeString::fromUTF8(text.substr(start, end - start)));
        start = end + 2;
    }
    std::size_t words = 0;
    int passes = 0;
    auto tagStart = Clock::now();
    while (passes < 3 || secondsSince(tagStart) < 1.0) {
        for (const auto& paragraph : paragraphs)
            words += tagger->tagWords(paragraph).size();
        ++passes;
    }
    std::printf("tagging   %s  %zu paragraphs  threads=1  %.0f words/s\n", textFile.c_str(), paragraphs.size(),
                static_cast<double>(words) / secondsSince(tagStart));

    G2P g2p(std::nullopt, false, "❓", resources, tagger);
    printScore("heteronym tags", TaggerCorpus::heteronymTags(*tagger));
    printScore("heteronym phonemes", TaggerCorpus::heteronymPhonemes(g2p, g2p.lexicon()));
    printScore("word classes", TaggerCorpus::wordClasses(*tagger));
    return 0;
}
