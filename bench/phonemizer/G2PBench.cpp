// The converter over a long English text shipped by Debian (the GPL-3 licence), one paragraph per
// call on one thread: words per second and the share of words resolved without the unknown
// marker, beside the tagger alone on the same text; and the time for one 5,000-character token
// glued without spaces (base64-like).
// Usage: velmio_g2p_bench [text file] [resource folder]
#include "BenchSupport.h"
#include "G2P.h"
#include "PoslexTagger.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace PhonemizerBench;

namespace {

std::vector<std::string> paragraphs(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

bool isWord(const std::string& text)
{
    for (unsigned char c : text)
        if (std::isalnum(c) || c >= 0x80)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string textFile = argc > 1 ? argv[1] : "/usr/share/common-licenses/GPL-3";
    const std::string resources = argc > 2 ? argv[2] : VELMIO_PHONEMIZER_RESOURCES;
    std::vector<std::string> phrases = paragraphs(readFile(textFile));
    if (phrases.empty()) {
        std::fprintf(stderr, "no text in %s\n", textFile.c_str());
        return 1;
    }
    auto tagger = std::make_shared<PoslexTagger>();
    G2P g2p(std::nullopt, false, "❓", resources, tagger);

    std::size_t words = 0, resolved = 0;
    auto start = Clock::now();
    int passes = 0;
    while (passes < 3 || secondsSince(start) < 1.0) {
        for (const auto& phrase : phrases)
            for (const auto& token : g2p(phrase, false).tokens) {
                if (!isWord(token->text))
                    continue;
                ++words;
                resolved += token->phonemes && token->phonemes->find("❓") == std::string::npos;
            }
        ++passes;
    }
    double rate = static_cast<double>(words) / secondsSince(start);

    std::size_t tagged = 0;
    auto tagStart = Clock::now();
    for (int pass = 0; pass < passes; ++pass)
        for (const auto& phrase : phrases)
            tagged += tagger->tagWords(icu::UnicodeString::fromUTF8(phrase)).size();
    double tagRate = static_cast<double>(tagged) / secondsSince(tagStart);

    std::printf("g2p       %s  %zu paragraphs  threads=1  %.0f words/s  %.2f%% resolved   (goal >= 20000 words/s, "
                ">= 99%%; tagging alone: %.0f tokens/s)\n",
                textFile.c_str(), phrases.size(), rate, 100.0 * static_cast<double>(resolved) / static_cast<double>(words),
                tagRate);

    std::mt19937 random(11);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string glued;
    for (int i = 0; i < 5000; ++i)
        glued += alphabet[random() % 64];
    // The median of five calls, since the machine may be busy.
    std::vector<double> gluedTimes;
    G2P::Output output;
    for (int run = 0; run < 5; ++run) {
        auto gluedStart = Clock::now();
        output = g2p(glued, false);
        gluedTimes.push_back(secondsSince(gluedStart));
    }
    std::sort(gluedTimes.begin(), gluedTimes.end());
    double gluedSeconds = gluedTimes[2];
    auto wordStart = Clock::now();
    g2p("antidisestablishmentarianism", false);
    double wordSeconds = secondsSince(wordStart);
    std::printf("glued     5000 characters  %zu tokens  %.1f ms median of 5   (goal < 50 ms; one long word: %.3f ms)\n",
                output.tokens.size(), gluedSeconds * 1e3, wordSeconds * 1e3);
    return 0;
}
