/*
 * Checks how Sampler turns logits into a token: penalties on recent tokens, the top-k, top-p and
 * min-p filters, temperature and the seeded draw. Rules with one right answer are tested greedily,
 * where a penalty shows by making another token win. The random paths are tested by drawing many
 * times with a fixed seed and looking at the set or the share of tokens that come out.
 */
#include "Sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace velmio::runtime {
namespace {

// Baseline for the deterministic tests: temperature 0 selects the largest logit, and the
// repetition penalty is cleared so that a test gets one only by setting it.
GenerationParameters greedy()
{
    GenerationParameters parameters;
    parameters.temperature = 0.0f;
    parameters.repetitionPenalty.reset();
    parameters.seed = 1;
    return parameters;
}

// Takes the logits by value, so the caller's vector is untouched whatever sample() does to its
// argument.
std::int32_t sampleOnce(const GenerationParameters& parameters, std::vector<float> logits,
    const std::vector<std::int32_t>& context = {})
{
    Sampler sampler(parameters);
    return sampler.sample(logits, context);
}

// The distinct tokens drawn over many samples from fresh copies of the logits.
std::set<std::int32_t> drawn(const GenerationParameters& parameters, const std::vector<float>& logits, int draws = 400)
{
    // One sampler serves all draws so that its random state advances; a new one with the same seed
    // would repeat its first draw.
    Sampler sampler(parameters);
    std::set<std::int32_t> tokens;
    for (int i = 0; i < draws; ++i) {
        auto copy = logits;
        tokens.insert(sampler.sample(copy, {}));
    }
    return tokens;
}

TEST(SamplerTest, TemperatureZeroTakesTheLargestLogit)
{
    EXPECT_EQ(sampleOnce(greedy(), {0.1f, 3.0f, -2.0f, 2.9f}), 1);
    // With only negative logits the winner is still the largest, -4.0, which a search starting
    // from 0 would miss.
    EXPECT_EQ(sampleOnce(greedy(), {-5.0f, -4.0f, -6.0f}), 1);
}

TEST(SamplerTest, RepetitionPenaltyShrinksRecentTokensTowardsLosing)
{
    struct Case {
        const char* what;
        std::vector<float> logits;
        std::vector<std::int32_t> context;
        int contextSize;
        std::int32_t expected;
    };
    // In the repeated-token row one division leaves 2.0 / 1.5 = 1.33, above 1.0, so token 0 still
    // wins; dividing twice would give 0.89 and let token 1 win.
    const Case cases[] = {
        // 2.0 / 1.5 = 1.33 falls below 1.5.
        {"positive logit is divided", {2.0f, 1.5f}, {0}, 20, 1},
        // -1.0 * 1.5 = -1.5 falls below -1.2.
        {"negative logit is multiplied", {-1.0f, -1.2f}, {0}, 20, 1},
        {"a token seen twice is penalised once", {2.0f, 1.0f}, {0, 0}, 20, 0},
        // Token 0 is 21 tokens back, outside the context of 20.
        {"only the last tokens count", {2.0f, 1.5f}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
            20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parameters = greedy();
        parameters.repetitionPenalty = 1.5f;
        parameters.repetitionContextSize = c.contextSize;
        EXPECT_EQ(sampleOnce(parameters, c.logits, c.context), c.expected);
    }
}

TEST(SamplerTest, PresenceAndFrequencyPenaltiesSubtract)
{
    auto parameters = greedy();
    parameters.presencePenalty = 1.0f;
    EXPECT_EQ(sampleOnce(parameters, {2.0f, 1.5f}, {0, 0, 0}), 1) << "2 - 1 < 1.5";
    // Cleared so that the frequency penalty acts alone; with both, two occurrences would give 2 -
    // 1 - 0.4 = 0.6 and token 0 would lose. The frequency penalty grows with the count, 0.2 per
    // occurrence.
    parameters.presencePenalty.reset();
    parameters.frequencyPenalty = 0.2f;
    EXPECT_EQ(sampleOnce(parameters, {2.0f, 1.5f}, {0, 0}), 0) << "2 - 0.4 > 1.5";
    EXPECT_EQ(sampleOnce(parameters, {2.0f, 1.5f}, {0, 0, 0}), 1) << "2 - 0.6 < 1.5";
}

TEST(SamplerTest, FiltersKeepTheExpectedCandidates)
{
    // Probabilities at temperature 1: 0.5, 0.25, 0.125, 0.0625, 0.0625.
    std::vector<float> logits;
    // The probabilities sum to 1, so a softmax over their logarithms gives them back unchanged.
    for (double p : {0.5, 0.25, 0.125, 0.0625, 0.0625})
        logits.push_back(static_cast<float>(std::log(p)));
    struct Case {
        const char* what;
        float topP;
        int topK;
        float minP;
        std::set<std::int32_t> expected;
    };
    // Top-p keeps the shortest leading run that reaches the limit: for 0.7, 0.5 is short and 0.5 +
    // 0.25 is enough. Min-p is relative, so 0.3 * 0.5 = 0.15 keeps 0.25 and drops 0.125. In the
    // last row top-k leaves 0.5 and 0.25, rescaled to 0.67 and 0.33, so the first alone reaches
    // 0.6; without rescaling both would stay. A topK or minP of 0 filters nothing.
    const Case cases[] = {
        {"top-p 0.7 needs the first two", 0.7f, 0, 0.0f, {0, 1}},
        {"top-p 0.45 is met by the first alone", 0.45f, 0, 0.0f, {0}},
        {"top-p 0.8 needs three", 0.8f, 0, 0.0f, {0, 1, 2}},
        {"top-p off keeps all", 1.0f, 0, 0.0f, {0, 1, 2, 3, 4}},
        {"top-k 2", 1.0f, 2, 0.0f, {0, 1}},
        {"min-p 0.3 of the largest", 1.0f, 0, 0.3f, {0, 1}},
        {"top-k then top-p over what is left", 0.6f, 2, 0.0f, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GenerationParameters parameters;
        parameters.temperature = 1.0f;
        parameters.repetitionPenalty.reset();
        parameters.topP = c.topP;
        parameters.topK = c.topK;
        parameters.minP = c.minP;
        parameters.seed = 42;
        // Exact equality is workable because the rarest tokens have probability 0.0625, and
        // missing one in 400 draws has a chance of about 0.9375^400, under one in ten billion.
        EXPECT_EQ(drawn(parameters, logits), c.expected);
    }
}

TEST(SamplerTest, DrawsFollowTheTemperedDistribution)
{
    GenerationParameters parameters;
    parameters.temperature = 0.5f;  // log-probabilities doubled: 0.8 / 0.2 becomes 16:1
    parameters.topP = 1.0f;
    parameters.repetitionPenalty.reset();
    parameters.seed = 3;
    Sampler sampler(parameters);
    int first = 0;
    const int draws = 4000;
    for (int i = 0; i < draws; ++i) {
        std::vector<float> logits = {std::log(0.8f), std::log(0.2f)};
        first += sampler.sample(logits, {}) == 0;
    }
    // The tolerance of 0.02 is about five standard deviations for 4000 draws, yet far from the 0.8
    // that an untempered draw would give.
    EXPECT_NEAR(static_cast<double>(first) / draws, 16.0 / 17.0, 0.02);
}

TEST(SamplerTest, TopPOverALargeFlatVocabularyLooksPastTheFirstBatch)
{
    std::vector<float> logits(5000, 0.0f);  // uniform: top-p 0.95 keeps 4750 tokens
    GenerationParameters parameters;
    parameters.temperature = 1.0f;
    parameters.repetitionPenalty.reset();
    parameters.seed = 9;
    auto tokens = drawn(parameters, logits, 300);
    // The set is ordered, so rbegin() is the largest token drawn. Whichever tokens a top-p of 0.95
    // drops among equals, many above 2000 remain.
    EXPECT_GT(*tokens.rbegin(), 2000) << "candidates beyond the first sorted batch are drawn";
}

TEST(SamplerTest, ASeedMakesDrawsRepeatable)
{
    GenerationParameters parameters;
    parameters.seed = 77;
    std::vector<float> logits(50);
    // The logits repeat every 7 tokens, so there are many ties, and these too must be resolved the
    // same way in both samplers.
    for (std::size_t i = 0; i < logits.size(); ++i)
        logits[i] = static_cast<float>(i % 7) * 0.3f;
    Sampler a(parameters), b(parameters);
    for (int i = 0; i < 20; ++i) {
        auto copyA = logits, copyB = logits;
        EXPECT_EQ(a.sample(copyA, {}), b.sample(copyB, {}));
    }
}

}
}
