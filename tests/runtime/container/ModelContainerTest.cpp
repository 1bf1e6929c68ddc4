/*
 * Runs a container over tiny generated models and checks what it loads, prepares, generates and
 * keeps in its caches. The real tokenizer is replaced by one that maps bytes to ids by arithmetic,
 * so expected prompts and shared prefixes can be worked out from plain strings. A typical test
 * turns a chat into ids with prepare(), may fill a cache ahead through prefillStep(), then drains
 * a stream from generate(). The container carries its caches from call to call, so the order of
 * calls within a test decides what is reused; a second, cold container gives the text to compare
 * with.
 */
#include "ModelContainer.h"

#include "LoadError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace velmio::runtime;
using ::testing::ElementsAre;

// Ids below the tiny model's vocabulary of 200: one per byte of text (byte % 100 + 1);
// decoding spells id n as the letter 'a' + n % 26.
class LetterTokenizer : public ModelTokenizer {
public:
    explicit LetterTokenizer(bool hasTemplate) : hasTemplate_(hasTemplate) {}

    // Text gives ids 1 to 100 ('S' is byte 83 and becomes 84, 'd' is byte 100 and becomes 1), so
    // the special id 198 put in front cannot be mistaken for text.
    std::vector<int> encode(std::string_view text, bool addSpecialTokens) const override
    {
        std::vector<int> ids;
        if (addSpecialTokens)
            ids.push_back(198);
        for (const char c : text)
            ids.push_back(static_cast<unsigned char>(c) % 100 + 1);
        return ids;
    }
    // Does not undo encode(): id 5 becomes 'f', byte 102, which encodes as 3. Each id is spelled
    // without regard to its neighbours, so decoding a reply in pieces and joining them gives the
    // same text as decoding it whole.
    std::string decode(std::span<const int> ids, bool) const override
    {
        std::string text;
        for (const int id : ids)
            text += static_cast<char>('a' + id % 26);
        return text;
    }
    // Id 199 is the same end id that the streaming test hands to its reference stream; change both
    // together.
    std::optional<int> tokenToId(std::string_view token) const override
    {
        return token == "<eos>" ? std::optional<int>(199) : std::nullopt;
    }
    std::optional<std::string> idToToken(int) const override { return std::nullopt; }
    std::optional<std::string> bosToken() const override { return std::nullopt; }
    std::optional<std::string> eosToken() const override { return "<eos>"; }
    std::optional<std::string> unknownToken() const override { return std::nullopt; }
    // Writes "<role>content" for each message with nothing between them, so a longer conversation
    // starts with the ids of a shorter one. Messages must have both "role" and "content", since
    // the results of find() are dereferenced unchecked.
    std::vector<int> applyChatTemplate(const std::vector<jinja::Value>& messages, const std::optional<std::vector<jinja::Value>>&,
        const std::optional<jinja::Object>& context) const override
    {
        // The exception stands for a model without a template; prepare() is expected to answer it
        // by joining the message texts instead.
        if (!hasTemplate_)
            throw ChatTemplateMissing();
        std::string text;
        for (const auto& message : messages)
            text += "<" + message.find("role")->asString() + ">" + message.find("content")->asString();
        // Writes the first key of the context but not its value, which is enough to show in the
        // ids that the context got here.
        if (context && !context->empty())
            text += "|" + context->front().first;
        return encode(text, false);
    }

private:
    bool hasTemplate_;
};

// Hands out letter tokenizers with or without a template and remembers the folder it was asked
// for.
class LetterTokenizerLoader : public ModelTokenizerLoader {
public:
    explicit LetterTokenizerLoader(bool hasTemplate = true) : hasTemplate_(hasTemplate) {}
    std::unique_ptr<ModelTokenizer> load(const std::filesystem::path& folder) const override
    {
        loadedFrom = folder;
        return std::make_unique<LetterTokenizer>(hasTemplate_);
    }
    // Mutable because load() is const, yet a test reads the folder back afterwards.
    mutable std::filesystem::path loadedFrom;

private:
    bool hasTemplate_;
};

// Throws something other than LoadError, so that a test can tell a loader's exception passed on
// from one wrapped by the container.
class FailingTokenizerLoader : public ModelTokenizerLoader {
public:
    std::unique_ptr<ModelTokenizer> load(const std::filesystem::path&) const override
    {
        throw std::invalid_argument("tokenizer class \"X\" is not supported");
    }
};

// Temperature 0 takes the likeliest token instead of drawing one, which is what lets tests compare
// the texts of two separate runs.
GenerationParameters greedy(int maxTokens)
{
    GenerationParameters parameters;
    parameters.maxTokens = maxTokens;
    parameters.temperature = 0.0f;
    return parameters;
}

// The model folders are built once for the suite and shared; the containers are loaded inside each
// test, so no cache contents pass from one test to another.
class ModelContainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The random suffix keeps test processes running at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() / ("velmio-container-" + std::to_string(std::random_device{}()));
        gemmaFolder_ = folder_.string() + "-gemma4";
        for (const auto& [script, folder] : {std::pair{"make_tiny_qwen3.py", folder_}, {"make_tiny_gemma4.py", gemmaFolder_}}) {
            const std::string command = "/usr/bin/python3 " + std::string(VELMIO_SOURCE_DIR) + "/tests/runtime/fixtures/"
                + script + " " + folder.string() + " > /dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << script << " failed";
        }
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(folder_);
        std::filesystem::remove_all(gemmaFolder_);
    }

    // Two messages plus a context entry. With a template the tokenizer sees
    // "<system>S<user>hi|enable_thinking"; without one the context leaves no trace in the ids.
    static ChatInput chat()
    {
        return {{jinja::Value::object({{"role", "system"}, {"content", "S"}}), jinja::Value::object({{"role", "user"}, {"content", "hi"}})},
            std::nullopt, jinja::Object{{"enable_thinking", false}}};
    }

    static inline std::filesystem::path folder_;       // tiny Qwen3
    static inline std::filesystem::path gemmaFolder_;  // tiny Gemma 4: sliding windows of 8 positions
    static constexpr LoadOptions oneThread{.threads = 1}; // the tiny model gains nothing from more
};

TEST_F(ModelContainerTest, LoadsTheFolderWithTheSuppliedTokenizerLoader)
{
    LetterTokenizerLoader loader;
    const auto container = ModelContainer::load(folder_, loader, oneThread);
    EXPECT_EQ(loader.loadedFrom, folder_);
    EXPECT_EQ(container->model().info().modelType, "qwen3");
}

TEST_F(ModelContainerTest, LoadFailuresPassThroughUnchanged)
{
    // The type thrown by the loader must arrive as it is, not turned into a LoadError.
    EXPECT_THROW(ModelContainer::load(folder_, FailingTokenizerLoader(), oneThread), std::invalid_argument);
    EXPECT_THROW(ModelContainer::load(folder_ / "missing", LetterTokenizerLoader()), LoadError);
}

TEST_F(ModelContainerTest, PreparesInputWithTheTemplateOrFromTheJoinedTexts)
{
    const auto templated = ModelContainer::load(folder_, LetterTokenizerLoader(true), oneThread);
    const LetterTokenizer letters(true);
    const auto expected = letters.encode("<system>S<user>hi|enable_thinking", false);
    EXPECT_EQ(templated->prepare(chat()), std::vector<std::int32_t>(expected.begin(), expected.end()));

    const auto plain = ModelContainer::load(folder_, LetterTokenizerLoader(false), oneThread);
    // Without a template the contents are joined by a blank line and encoded with special tokens:
    // 198 followed by the five bytes of the text, six ids in all.
    const auto joined = letters.encode("S\n\nhi", true);
    EXPECT_EQ(plain->prepare(chat()), std::vector<std::int32_t>(joined.begin(), joined.end()));
}

TEST_F(ModelContainerTest, StreamsTheGeneratedTokensAsTextThenStatistics)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    const auto prompt = container->prepare(chat());
    const GenerationParameters parameters = greedy(12);

    std::vector<int> generated;
    // The reference run works on a cache of its own, so it leaves nothing in the container's
    // caches that the streamed reply could reuse.
    KVCache cache = container->model().makeCache(parameters.maxKVSize);
    GenerationStream reference(container->model(), cache, prompt, parameters, {199});
    while (auto event = reference.next()) {
        if (const auto* token = std::get_if<TokenEvent>(&*event))
            generated.push_back(token->token);
    }

    auto stream = container->generate(prompt, parameters);
    std::string text;
    std::optional<GenerationStatistics> statistics;
    while (auto event = stream.next()) {
        // Statistics close the stream: once they have been seen, any further event fails the test.
        ASSERT_FALSE(statistics) << "an event after the statistics";
        if (const auto* chunk = std::get_if<TextChunk>(&*event)) {
            EXPECT_FALSE(chunk->text.empty());
            text += chunk->text;
        } else {
            statistics = std::get<GenerationStatistics>(*event);
        }
    }
    // Compares the joined chunks with the reference ids decoded in one go, so a chunk lost,
    // repeated or out of order shows up here.
    EXPECT_EQ(text, container->tokenizer().decode(generated, false));
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->generatedTokens, static_cast<int>(generated.size()));
}

TEST_F(ModelContainerTest, StopRequestEndsTheStreamWithoutFurtherEvents)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    auto stream = container->generate(container->prepare(chat()), greedy(50));
    std::stop_source stop;
    // One event is taken before the stop, so the request reaches a reply that is already under
    // way.
    ASSERT_TRUE(stream.next(stop.get_token()));
    stop.request_stop();
    // An empty result, not even statistics, is what a stopped stream returns.
    EXPECT_FALSE(stream.next(stop.get_token()));
}

// The text and statistics of one reply.
struct Reply {
    std::string text;
    GenerationStatistics statistics;
};

// Drains the stream and destroys it on return. That matters to callers that go on to
// prefillStep(), because a living stream keeps its cache out of the prefill's reach.
Reply replyTo(ModelContainer& container, const std::vector<std::int32_t>& prompt, int maxTokens)
{
    Reply reply;
    auto stream = container.generate(prompt, greedy(maxTokens));
    while (auto event = stream.next()) {
        if (const auto* chunk = std::get_if<TextChunk>(&*event))
            reply.text += chunk->text;
        else
            reply.statistics = std::get<GenerationStatistics>(*event);
    }
    return reply;
}

// Even turns are the user's and odd ones the assistant's, so the order in the list sets the roles.
// No context is given, so no "|" suffix ends the prompt and a conversation with more turns extends
// the ids of the shorter one.
ChatInput conversation(const std::string& system, const std::vector<std::string>& turns)
{
    ChatInput input{{jinja::Value::object({{"role", "system"}, {"content", system}})}, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < turns.size(); ++i)
        input.messages.push_back(jinja::Value::object({{"role", i % 2 ? "assistant" : "user"}, {"content", turns[i]}}));
    return input;
}

TEST_F(ModelContainerTest, AFollowUpReusesItsConversationAcrossATitleRequest)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    // A second container that has not seen the conversation supplies the texts expected without
    // reuse.
    auto fresh = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    const std::string instructions = "You are kind.";
    auto first = conversation(instructions, {"plan a walk"});
    auto firstReply = replyTo(*container, container->prepare(first), 6);
    EXPECT_EQ(firstReply.statistics.reusedPromptTokens, 0);

    // A title request has another system prompt: it works in another cache, which takes
    // over the opening of the template it shares with the conversation's.
    auto title = conversation("Name the conversation.", {"plan a walk"});
    auto titleReply = replyTo(*container, container->prepare(title), 4);
    // The prompts part right after "<system>", at 'Y' against 'N', so exactly 8 tokens are shared.
    EXPECT_EQ(titleReply.statistics.reusedPromptTokens, static_cast<int>(std::string("<system>").size()))
        << "only the opening of the template is shared";

    struct Case {
        const char* what;
        ChatInput input;
        std::size_t reusedAtLeast;
    };
    // The whole first prompt, 38 tokens, is the bound for the follow-up. The reply's tokens cannot
    // be counted on, because its text does not encode back to the ids that were generated.
    const std::size_t firstPrompt = container->prepare(first).size();
    // The second case drops the oldest turns, so it shares "<system>You are kind.<user>", 27
    // tokens, with the cached prompt; the bound of 13, the length of the instructions, leaves
    // slack.
    const Case cases[] = {
        {"follow-up after the title", conversation(instructions, {"plan a walk", firstReply.text, "and lunch?"}),
            firstPrompt},
        {"history window without the oldest turns", conversation(instructions, {"and lunch?"}),
            instructions.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto prompt = container->prepare(c.input);
        auto reused = replyTo(*container, prompt, 6);
        auto expected = replyTo(*fresh, prompt, 6);
        EXPECT_GE(static_cast<std::size_t>(reused.statistics.reusedPromptTokens), c.reusedAtLeast);
        EXPECT_EQ(reused.text, expected.text) << "reuse changes only the time";
        EXPECT_EQ(reused.statistics.generatedTokens, expected.statistics.generatedTokens);
        // Reloaded after each case, or the next expected reply would itself start from cached
        // tokens.
        fresh = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    }
    auto titleAgain = replyTo(*container, container->prepare(title), 4);
    // The title prompt is still held whole, and one token is left over because the last one has to
    // run again to give the logits for the first new token.
    EXPECT_EQ(titleAgain.statistics.reusedPromptTokens, static_cast<int>(container->prepare(title).size()) - 1)
        << "the title's cache survived the replies";
    EXPECT_EQ(titleAgain.text, titleReply.text);
}

// Ids 1 .. 190 of the tiny models' vocabularies, from a fixed seed.
std::vector<std::int32_t> randomTokens(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int32_t> id(1, 190);
    std::vector<std::int32_t> tokens(count);
    for (auto& token : tokens)
        token = id(random);
    return tokens;
}

// A cache filled ahead of the reply, with a step given up, a title in the other cache
// and the rest resumed on a pool of its own, holds what a plain prefill of the same steps
// holds, bit for bit. (Other step boundaries change the results by float rounding only,
// as two fresh prefills in different steps differ.)
TEST_F(ModelContainerTest, PrefillAheadLeavesTheFollowUpWhatAFreshPrefillGives)
{
    const std::pair<const char*, std::filesystem::path> models[] = {{"qwen3", folder_}, {"gemma4 windows", gemmaFolder_}};
    for (const auto& [name, folder] : models) {
        SCOPED_TRACE(name);
        auto container = ModelContainer::load(folder, LetterTokenizerLoader(), oneThread);
        LanguageModel& model = container->model();
        GenerationParameters parameters = greedy(3);
        // Room for the 301 kept and 45 added tokens together, 346 positions.
        parameters.maxKVSize = 512;
        parameters.prefillStepSize = 64;
        const std::vector<std::int32_t> kept = randomTokens(301, 7);
        const std::vector<std::int32_t> added = randomTokens(45, 8);
        ThreadPool background(2);

        std::stop_source givenUp;
        givenUp.request_stop();
        // The stop is requested before the call, so no step is completed and 0 tokens are held.
        EXPECT_EQ(container->prefillStep(kept, parameters, background, givenUp.get_token()), 0);
        EXPECT_EQ(container->prefillStep(kept, parameters, background, {}), 64);
        // A reply to an unrelated prompt between two steps must not disturb the half-filled cache;
        // the loop below counts on the 64 tokens still being there.
        auto title = container->generate(randomTokens(20, 9), parameters);
        while (title.next()) {
        }
        std::int64_t held = 64;
        while (held < static_cast<std::int64_t>(kept.size())) {
            const std::int64_t before = held;
            held = *container->prefillStep(kept, parameters, background, {});
            // With steps of 64 the count goes 64, 128, 192, 256 and then 301, the last step being
            // cut to 45 tokens.
            ASSERT_EQ(held, std::min<std::int64_t>(before + 64, kept.size())) << "steps resume where they stopped";
        }
        EXPECT_EQ(container->prefillStep(kept, parameters, background, {}), held) << "nothing left to do";

        std::vector<std::int32_t> prompt = kept;
        prompt.insert(prompt.end(), added.begin(), added.end());
        // Asks for the cache that serves this prompt, which should be the one just filled, holding
        // the 301 kept tokens and none of the added ones.
        KVCache& cache = container->cache(prompt, parameters.maxKVSize);
        ASSERT_EQ(cache.reusablePrefix(prompt), static_cast<std::int64_t>(kept.size()));

        KVCache plain = model.makeCache(parameters.maxKVSize);
        // Uses the same boundaries as the prefill ahead, since the comparison below is exact and
        // other boundaries would change the rounding.
        for (std::size_t begin = 0; begin < kept.size(); begin += 64)
            model.forward(std::span(kept).subspan(begin, std::min<std::size_t>(64, kept.size() - begin)), plain,
                LanguageModel::Logits::LastPosition);
        for (int layer = 0; layer < cache.options().layers; ++layer) {
            // A layer with a sliding window has fewer slots than tokens, so the comparison stops
            // at its slot count. Both caches took the same steps, so the same slot stands for the
            // same position in each.
            const auto entries = static_cast<std::size_t>(
                std::min<std::int64_t>(cache.slotCount(layer), static_cast<std::int64_t>(kept.size())) * cache.headDim(layer));
            for (int head = 0; head < cache.options().kvHeads; ++head) {
                EXPECT_TRUE(std::equal(cache.keys(layer, head), cache.keys(layer, head) + entries, plain.keys(layer, head)))
                    << "keys of layer " << layer << " head " << head;
                EXPECT_TRUE(std::equal(cache.values(layer, head), cache.values(layer, head) + entries,
                    plain.values(layer, head)))
                    << "values of layer " << layer << " head " << head;
            }
        }

        // The reply after it runs the added tokens as one step; a fresh prefill of the
        // whole prompt in the same steps gives the same logits, bit for bit.
        cache.truncate(cache.reusablePrefix(prompt));
        const Tensor followUp = model.forward(added, cache, LanguageModel::Logits::EveryPosition);
        KVCache fresh = model.makeCache(parameters.maxKVSize);
        Tensor expected;
        for (std::size_t begin = 0; begin < prompt.size();) {
            // Gives four steps of 64, then 256 to 301, then 301 to 346. The last step is thus the
            // same 45 tokens as the follow-up, which makes the two logit tensors equal in shape.
            const std::size_t end = begin < 256 ? begin + 64 : begin < kept.size() ? kept.size() : prompt.size();
            expected = model.forward(std::span(prompt).subspan(begin, end - begin), fresh, LanguageModel::Logits::EveryPosition);
            begin = end;
        }
        ASSERT_EQ(followUp.shape(), expected.shape());
        EXPECT_TRUE(std::equal(followUp.data<float>(), followUp.data<float>() + followUp.size(), expected.data<float>()));
    }
}

// A step given up between layers has written some layers' slots past offset(): in a
// sliding window's ring those overwrite positions that a truncation would need again.
TEST_F(ModelContainerTest, AStepGivenUpInAWindowCountsAgainstTruncation)
{
    // A window of 8 with steps of up to 4 makes a ring of 11 slots: position 20 lands where 9 was,
    // and 23 where 12 was.
    KVCache cache({.layers = 1, .kvHeads = 1, .headDim = 2, .capacity = 64, .layerWindows = {8}});
    ASSERT_EQ(cache.stepLimit(), 4);
    const std::vector<std::int32_t> tokens = randomTokens(20, 3);
    // Four positions of width 2, used for both keys and values; the zeros do not matter, as only
    // the bookkeeping of positions is checked.
    const Tensor rows = Tensor::zeros(DType::F32, {4, 2});
    for (std::size_t begin = 0; begin < tokens.size(); begin += 4) {
        cache.write(0, rows, rows);
        cache.advance(std::span(tokens).subspan(begin, 4));
    }
    std::vector<std::int32_t> prompt(tokens.begin(), tokens.begin() + 17);
    // No random token is 0, so the match with the cached ids ends exactly at 17.
    prompt.push_back(0);
    ASSERT_EQ(cache.reusablePrefix(prompt), 17) << "the ring still holds the window before position 17";

    cache.write(0, rows, rows); // given up: positions 20 .. 23 written, not advanced
    EXPECT_EQ(cache.offset(), 20);
    std::vector<std::int32_t> longer = tokens;
    longer.push_back(0);
    // Position 20 looks back at 13 to 19, which the abandoned step left alone, while going back to
    // 17 would need 10 to 16, partly overwritten.
    EXPECT_EQ(cache.reusablePrefix(longer), 20) << "going on from the last whole step stays possible";
    EXPECT_EQ(cache.reusablePrefix(prompt), 0) << "positions 20 .. 23 overwrote the slots of 9 .. 12";
}

} // namespace

// A prompt prepared ahead with a later history window (a draft whose length moved the
// window start) goes into a cache of its own, lent the shared system prompt: the reply
// to it is the cold reply, and the conversation's own cache is still there afterwards.
TEST_F(ModelContainerTest, APromptPreparedWithANewWindowGivesTheColdReplyAndKeepsTheConversation)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    auto cold = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    const std::string instructions = "You are kind and careful.";
    // These parameters are for the prefill alone; replyTo() makes its own, so the zero token limit
    // does not shorten a reply.
    GenerationParameters parameters = greedy(0);
    parameters.prefillStepSize = 16;
    ThreadPool background(2);

    const std::vector<std::string> turns{"plan a walk by the river", "take the north path", "and lunch?", "a picnic"};
    const auto earlier = container->prepare(conversation(instructions, turns));
    replyTo(*container, earlier, 6);

    // The draft's window drops the first pair; its start is typed, its last word not yet.
    const auto prepared = container->prepare(conversation(instructions, {turns[2], turns[3], "what to pack"}));
    const auto sent = container->prepare(conversation(instructions, {turns[2], turns[3], "what to pack for it"}));
    // The prepared prompt is a prefix of the sent one, because "what to pack" only grows at its
    // end, so this comes to the full prepared length.
    const auto shared = static_cast<std::int64_t>(
        std::mismatch(prepared.begin(), prepared.end(), sent.begin(), sent.end()).first - prepared.begin());
    // The dereference relies on no stream being alive: prefillStep() gives an empty result when a
    // prompt has to wait for a running reply, and replyTo() has already let its stream go.
    while (*container->prefillStep({prepared.begin(), prepared.begin() + shared}, parameters, background, {}) < shared) {
    }

    const Reply reply = replyTo(*container, sent, 8);
    EXPECT_EQ(reply.text, replyTo(*cold, sent, 8).text) << "the prepared prefix changes only the time";
    EXPECT_EQ(reply.statistics.reusedPromptTokens, shared);
    EXPECT_TRUE(container->lastReplyCache().prepared);
    // Kept to show below that the conversation's next reply works in a different cache.
    const int preparedCache = container->lastReplyCache().index;

    // The full history again, which begins with all the tokens of the earlier prompt and so finds
    // them in the conversation's first cache.
    const auto followUp = container->prepare(conversation(instructions, {turns[0], turns[1], turns[2], turns[3], "thanks"}));
    const Reply again = replyTo(*container, followUp, 2);
    EXPECT_GE(again.statistics.reusedPromptTokens, static_cast<int>(earlier.size()) - 1)
        << "the conversation's cache survived";
    EXPECT_NE(container->lastReplyCache().index, preparedCache);
    EXPECT_FALSE(container->lastReplyCache().prepared);
}

// A prompt prepared second, sharing most of its tokens with the first, goes into a cache of
// its own (lent what they share) instead of cutting the first one's back.
TEST_F(ModelContainerTest, APromptPreparedSecondLeavesTheFirstOnesCacheAsItIs)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    GenerationParameters parameters = greedy(0);
    parameters.prefillStepSize = 32;
    ThreadPool background(2);
    const std::vector<std::int32_t> first = randomTokens(100, 11);
    // The second prompt is the first 80 tokens of the first plus 30 others, 110 in all.
    std::vector<std::int32_t> second(first.begin(), first.begin() + 80);
    const std::vector<std::int32_t> tail = randomTokens(30, 12);
    second.insert(second.end(), tail.begin(), tail.end());
    // The fillers take all caches but one, so the first prompt gets the last free one and the
    // second has to displace something. At 100 tokens the first would be the cheapest to give up,
    // against 150 for a filler.
    for (int filler = 0; filler < ModelContainer::cacheCount - 1; ++filler) // every cache in use, the first's shortest to lose
        replyTo(*container, randomTokens(150, 20 + static_cast<unsigned>(filler)), 1);

    while (*container->prefillStep(first, parameters, background, {}) < std::ssize(first)) {
    }
    // Passed with the second prompt's steps to name the prompts whose caches must stay untouched.
    const std::vector<std::vector<std::int32_t>> kept{first};
    while (*container->prefillStep(second, parameters, background, {}, kept) < std::ssize(second)) {
    }
    // Returns the full 100 at once; had the second prompt cut this cache back, the count would be
    // lower.
    EXPECT_EQ(container->prefillStep(first, parameters, background, {}), std::ssize(first)) << "still held whole";
    // A reply to a whole cached prompt runs its last token again.
    EXPECT_EQ(replyTo(*container, second, 1).statistics.reusedPromptTokens, std::ssize(second) - 1);
    EXPECT_EQ(replyTo(*container, first, 1).statistics.reusedPromptTokens, std::ssize(first) - 1);
}

// While a reply's stream is there, its cache is out of the prefill's reach: a prompt that
// shares more with the reply's than any other cache holds waits, others go on elsewhere;
// once the stream has gone, the waiting one goes on in the reply's cache.
TEST_F(ModelContainerTest, APromptTheRunningReplysCacheServesBestWaitsForTheStreamToGo)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    GenerationParameters parameters = greedy(4);
    parameters.prefillStepSize = 32;
    ThreadPool background(2);
    const std::vector<std::int32_t> prompt = randomTokens(60, 31);
    std::vector<std::int32_t> followUp = prompt;
    const std::vector<std::int32_t> more = randomTokens(20, 32);
    followUp.insert(followUp.end(), more.begin(), more.end());
    const std::vector<std::int32_t> other = randomTokens(40, 33);

    // Held in an optional so that the test can destroy the stream at a chosen moment with reset().
    std::optional<ChatStream> reply(container->generate(prompt, parameters));
    ASSERT_TRUE(reply->next());
    // An empty result means "wait": the running reply's cache holds 60 of these 80 tokens, more
    // than any other, but cannot be touched yet.
    EXPECT_EQ(container->prefillStep(followUp, parameters, background, {}), std::nullopt);
    // The unrelated prompt is not held up and reaches its 40 tokens in steps of 32 and 8.
    while (*container->prefillStep(other, parameters, background, {}) < std::ssize(other)) {
    }
    // Draining the stream is not enough to free its cache; the next check shows that the stream
    // object itself has to go.
    while (reply->next()) {
    }
    EXPECT_EQ(container->prefillStep(followUp, parameters, background, {}), std::nullopt) << "until the stream goes";
    reply.reset();
    const std::optional<std::int64_t> held = container->prefillStep(followUp, parameters, background, {});
    ASSERT_TRUE(held);
    // 60 tokens were held and the remaining 20 fit into one step of 32, so a single call reaches
    // 80.
    EXPECT_EQ(*held, std::ssize(followUp)) << "the reply's cache held the prompt; the step ran the rest";
    EXPECT_EQ(replyTo(*container, other, 1).statistics.reusedPromptTokens, std::ssize(other) - 1);
}
