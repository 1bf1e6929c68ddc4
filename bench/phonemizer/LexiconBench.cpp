// Loading the generated American dictionaries (time and resident growth) and word lookups per
// second on one thread, each beside a reference measured in the same run: reading the files'
// bytes, and bare hash probes of the same words.
// Usage: velmio_lexicon_bench [resource folder]
#include "BenchSupport.h"
#include "Lexicon.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace PhonemizerBench;

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : VELMIO_PHONEMIZER_RESOURCES;

    auto readStart = Clock::now();
    std::size_t bytes = readFile(folder + "/us_gold.json").size() + readFile(folder + "/us_silver.json").size();
    double readSeconds = secondsSince(readStart);

    // The first load gives the resident growth; the fastest and the median of five give the time,
    // since the machine may be busy.
    double residentBefore = residentMegabytes();
    auto loadStart = Clock::now();
    Lexicon lexicon(false, folder);
    std::vector<double> loadTimes = {secondsSince(loadStart)};
    double residentGrowth = residentMegabytes() - residentBefore;
    for (int run = 0; run < 4; ++run) {
        auto again = Clock::now();
        Lexicon another(false, folder);
        loadTimes.push_back(secondsSince(again));
    }
    std::sort(loadTimes.begin(), loadTimes.end());
    std::printf("load      us_gold+us_silver  %zu entries  %.0f ms fastest, %.0f ms median of 5  resident +%.1f MB   "
                "(goal < 300 ms, < 80 MB; reading the %.1f MB of files: %.1f ms)\n",
                lexicon.golds().size() + lexicon.silvers().size(), loadTimes.front() * 1e3, loadTimes[2] * 1e3,
                residentGrowth, static_cast<double>(bytes) / 1e6, readSeconds * 1e3);

    // Words as a text holds them: mostly lower case, some capitalised, some inflected or unknown.
    std::vector<std::string> words;
    for (const auto& [word, value] : lexicon.golds())
        words.push_back(word);
    std::mt19937 random(7);
    std::shuffle(words.begin(), words.end(), random);
    words.resize(20000);
    for (std::size_t i = 0; i < words.size(); i += 10)
        words[i] += "s";
    for (std::size_t i = 5; i < words.size(); i += 50)
        words[i] = "zqx" + words[i];
    std::vector<MTokenPtr> tokens;
    for (const auto& word : words)
        tokens.push_back(std::make_shared<MToken>(
            word, "NN", " ", std::nullopt, std::nullopt, std::nullopt,
            std::make_shared<MToken::Underscore>(true, std::nullopt, std::nullopt, std::nullopt, "", false, std::nullopt)));

    std::size_t lookups = 0, found = 0;
    auto lookupStart = Clock::now();
    while (secondsSince(lookupStart) < 1.0)
        for (const auto& token : tokens) {
            found += lexicon(*token, TokenContext{}).phonemes.has_value();
            ++lookups;
        }
    double lookupRate = static_cast<double>(lookups) / secondsSince(lookupStart);

    std::size_t probes = 0, hits = 0;
    auto probeStart = Clock::now();
    while (secondsSince(probeStart) < 0.5)
        for (const auto& word : words) {
            hits += lexicon.golds().count(word);
            ++probes;
        }
    double probeRate = static_cast<double>(probes) / secondsSince(probeStart);
    std::printf("lookup    threads=1  %zu words  %.0f lookups/s  %.1f%% found   (goal >= 200000/s; bare hash probes: "
                "%.0f/s, %zu hits)\n",
                tokens.size(), lookupRate, 100.0 * static_cast<double>(found) / static_cast<double>(lookups),
                probeRate, hits);
    return 0;
}
