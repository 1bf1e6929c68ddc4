/*
 * Streams replies from one tiny model and checks the events against stored reference tokens, or
 * against a second run that starts from a fresh cache. The model is loaded once for the suite,
 * while the key-value cache belongs to a single test. The fixture's helper builds each stream on
 * that cache and keeps it while the requested size stays the same, so a later stream in a test can
 * find what an earlier one left. A stream is then drained to its end, or pulled event by event
 * where a stop is to fall between two events.
 */
#include "GenerationStream.h"
#include "ModelRegistry.h"
#include "RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;

struct Collected {
    std::vector<std::int32_t> tokens;
    std::optional<GenerationStatistics> statistics;
    int eventsAfterStatistics = 0;
};

// Pulls events until next() returns an empty one, which happens at a normal end and after a stop
// alike; only a missing `statistics` tells the two apart. An event that is not a token must hold
// statistics, or std::get throws.
Collected collect(GenerationStream& stream, std::stop_token stop = {})
{
    Collected collected;
    while (auto event = stream.next(stop)) {
        // Tested before the event is stored, so the first statistics event does not count itself,
        // but a second one would count.
        if (collected.statistics)
            ++collected.eventsAfterStatistics;
        if (auto* token = std::get_if<TokenEvent>(&*event))
            collected.tokens.push_back(token->token);
        else
            collected.statistics = std::get<GenerationStatistics>(*event);
    }
    return collected;
}

class GenerationStreamTest : public ::testing::Test {
protected:
    // release() passes ownership to the raw static pointer, so TearDownTestSuite must delete it.
    static void SetUpTestSuite() { model = loadModel(testing::tinyQwen3Folder(), {.threads = 2}).release(); }
    static void TearDownTestSuite()
    {
        delete model;
        model = nullptr;
    }

    // Zero temperature and no repetition penalty make replies repeatable, which the token-by-token
    // comparisons rely on. The cache size keeps its default.
    static GenerationParameters greedy(int maxTokens, int prefillStep = 256)
    {
        GenerationParameters parameters;
        parameters.maxTokens = maxTokens;
        parameters.temperature = 0.0f;
        parameters.repetitionPenalty.reset();
        parameters.prefillStepSize = prefillStep;
        return parameters;
    }

    // "full.tokens" holds the prompt followed by its reply, and the first value of
    // "full.prompt_length" says where to cut; expectedReply() takes the rest from the same cut.
    std::vector<std::int32_t> prompt()
    {
        auto tokens = testing::referenceInts("full.tokens");
        tokens.resize(static_cast<std::size_t>(testing::referenceInts("full.prompt_length")[0]));
        return tokens;
    }
    std::vector<std::int32_t> expectedReply()
    {
        auto tokens = testing::referenceInts("full.tokens");
        return {tokens.begin() + static_cast<std::ptrdiff_t>(prompt().size()), tokens.end()};
    }

    // A stream in this test's cache, made for the parameters' cache size.
    GenerationStream stream(std::vector<std::int32_t> tokens, const GenerationParameters& parameters,
        std::vector<std::int32_t> stopTokens = {})
    {
        // A change of size destroys the old cache in place and loses its contents, so finish with
        // one stream before asking for another of a different size.
        if (!cache || cache->options().capacity != parameters.maxKVSize)
            cache.emplace(model->makeCache(parameters.maxKVSize));
        return GenerationStream(*model, *cache, std::move(tokens), parameters, std::move(stopTokens));
    }

    Collected reply(std::vector<std::int32_t> tokens, const GenerationParameters& parameters)
    {
        GenerationStream generation = stream(std::move(tokens), parameters);
        return collect(generation);
    }

    static inline LanguageModel* model = nullptr;
    // GoogleTest builds a new fixture object for each test, so this starts empty every time.
    std::optional<KVCache> cache;
};

TEST_F(GenerationStreamTest, GreedyRepliesFollowTheReferenceAndEndWithStatistics)
{
    // Prompt steps of 3 tokens run the prompt in four steps, the last one partial.
    for (int prefillStep : {256, 3}) {
        SCOPED_TRACE("prefill step " + std::to_string(prefillStep));
        // Without the reset the second pass would find the prompt already cached and would not run
        // its eleven tokens as 3 + 3 + 3 + 2.
        if (cache)
            cache->reset();
        GenerationStream stream = this->stream(prompt(), greedy(8, prefillStep));
        auto collected = collect(stream);
        EXPECT_EQ(collected.tokens, expectedReply());
        ASSERT_TRUE(collected.statistics);
        EXPECT_EQ(collected.eventsAfterStatistics, 0);
        EXPECT_EQ(collected.statistics->promptTokens, 11);
        EXPECT_EQ(collected.statistics->generatedTokens, 8);
        EXPECT_EQ(collected.statistics->finish, GenerationStatistics::Finish::MaxTokens);
        EXPECT_FALSE(stream.next()) << "an ended stream stays ended";
    }
}

TEST_F(GenerationStreamTest, AStopTokenEndsTheReplyWithoutBeingEmitted)
{
    auto reply = expectedReply();
    // The token at index 2 may also occur earlier, and the stream stops at its first occurrence:
    // for a reply of 5, 9, 5 the expected output would be empty.
    auto stopAt = std::find(reply.begin(), reply.end(), reply[2]);
    GenerationStream stream = this->stream(prompt(), greedy(8), {reply[2]});
    auto collected = collect(stream);
    EXPECT_EQ(collected.tokens, std::vector<std::int32_t>(reply.begin(), stopAt));
    ASSERT_TRUE(collected.statistics);
    EXPECT_EQ(collected.statistics->finish, GenerationStatistics::Finish::StopToken);
}

TEST_F(GenerationStreamTest, StoppingBetweenEventsEndsTheStreamQuietly)
{
    std::stop_source source;
    GenerationStream stream = this->stream(prompt(), greedy(8));
    std::vector<std::int32_t> tokens;
    while (auto event = stream.next(source.get_token())) {
        ASSERT_TRUE(std::holds_alternative<TokenEvent>(*event)) << "no statistics after a stop";
        tokens.push_back(std::get<TokenEvent>(*event).token);
        if (tokens.size() == 2)
            source.request_stop();
    }
    EXPECT_EQ(tokens.size(), 2u);
    // This call passes no stop token, so the empty result has to come from the stream's own state.
    EXPECT_FALSE(stream.next()) << "a stopped stream stays ended";
}

TEST_F(GenerationStreamTest, AStopBeforeTheFirstEventSkipsThePrompt)
{
    std::stop_source source;
    source.request_stop();
    GenerationStream stream = this->stream(prompt(), greedy(8));
    EXPECT_FALSE(stream.next(source.get_token()));
}

TEST_F(GenerationStreamTest, RepliesMayRunPastTheCacheSize)
{
    auto parameters = greedy(30);
    // The 11 prompt tokens fit, but with 30 reply tokens the total of 41 is well past 16
    // positions.
    parameters.maxKVSize = 16;
    GenerationStream stream = this->stream(prompt(), parameters);
    EXPECT_EQ(collect(stream).tokens.size(), 30u);
}

TEST_F(GenerationStreamTest, RefusesToStartOnBadInput)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> prompt;
        GenerationParameters parameters;
        const char* mentions;
    };
    auto withCache = [](int size) {
        GenerationParameters parameters;
        parameters.maxKVSize = size;
        return parameters;
    };
    auto withKVBits = [] {
        GenerationParameters parameters;
        parameters.kvBits = 8;
        return parameters;
    };
    std::vector<std::int32_t> sixteen(16, 1), seventeen(17, 1);
    const Case cases[] = {
        {"empty prompt", {}, {}, "empty"},
        {"prompt longer than the cache", seventeen, withCache(16), "17 tokens is longer than the 16-position cache"},
        {"token outside the vocabulary", {1, 200}, {}, "token 200"},
        {"negative token", {-1}, {}, "token -1"},
        {"quantized cache", {1}, withKVBits(), "quantization"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            GenerationStream::check(*model, c.prompt, c.parameters);
            // Reached only if check() did not throw. An exception of another type leaves the
            // handler below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const GenerationError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        }
    }
    // Sixteen tokens in 16 positions is the largest prompt accepted, one below the refused case.
    // Only construction is tested; no event is pulled.
    EXPECT_NO_THROW(stream(sixteen, withCache(16))) << "a prompt that fills the cache exactly";
}

TEST_F(GenerationStreamTest, AFollowUpReusesTheCachedPrefixAndRepliesAsAFreshCacheDoes)
{
    auto first = reply(prompt(), greedy(8));
    ASSERT_EQ(first.tokens, expectedReply());
    // The cache now holds the prompt and the first seven reply tokens (the eighth was
    // sampled, never run). A follow-up repeats six of them, then goes on differently.
    std::vector<std::int32_t> followUp = prompt();
    followUp.insert(followUp.end(), first.tokens.begin(), first.tokens.begin() + 6);
    // The follow-up is 11 + 6 + 3 = 20 tokens long. The first 17 match the cache, and the next
    // differs from the seventh reply token held there.
    followUp.insert(followUp.end(), {17, 4, 99});
    struct Case {
        const char* what;
        std::vector<std::int32_t> tokens;
        int reused;
    };
    std::vector<std::int32_t> droppedStart = followUp;
    // Removes indexes 2 to 4, so only the first two tokens still line up with the cache.
    droppedStart.erase(droppedStart.begin() + 2, droppedStart.begin() + 5);
    std::vector<std::int32_t> repeated = followUp;
    // The order matters, since the cases share one cache. The second case finds all 20 of its
    // tokens left by the first and reuses 19, because the last must run again to give the scores
    // for the first new token. Run first, it would reuse only 17.
    const Case cases[] = {
        {"follow-up turn", followUp, static_cast<int>(prompt().size()) + 6},
        {"the same prompt again: its last token runs again", repeated, static_cast<int>(followUp.size()) - 1},
        {"oldest messages dropped from the window", droppedStart, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reused = reply(c.tokens, greedy(6));
        // Has the same size as the fixture's cache, so the two runs differ only in what was cached
        // before.
        KVCache fresh = model->makeCache(greedy(6).maxKVSize);
        GenerationStream freshStream(*model, fresh, c.tokens, greedy(6), {});
        auto expected = collect(freshStream);
        ASSERT_TRUE(reused.statistics && expected.statistics);
        EXPECT_EQ(reused.statistics->reusedPromptTokens, c.reused);
        EXPECT_EQ(expected.statistics->reusedPromptTokens, 0);
        EXPECT_EQ(reused.tokens, expected.tokens);
    }
}

TEST_F(GenerationStreamTest, ACacheThatRotatedIsNotReused)
{
    auto parameters = greedy(30);
    parameters.maxKVSize = 16;
    auto first = reply(prompt(), parameters);
    ASSERT_EQ(first.tokens.size(), 30u);
    ASSERT_TRUE(cache->hasRotated());
    // The same parameters make stream() keep the rotated cache; a different size would replace it,
    // and zero reuse would then prove nothing.
    auto again = reply(prompt(), parameters);
    ASSERT_TRUE(again.statistics);
    EXPECT_EQ(again.statistics->reusedPromptTokens, 0);
    EXPECT_EQ(again.tokens, first.tokens) << "a fresh start gives the same greedy reply";
}

}
}
