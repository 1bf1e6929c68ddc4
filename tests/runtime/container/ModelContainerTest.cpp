#include "ModelContainer.h"

#include "LoadError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace velmio::runtime;
using testing::ElementsAre;

// Ids below the tiny model's vocabulary of 200: one per byte of text (byte % 100 + 1);
// decoding spells id n as the letter 'a' + n % 26.
class LetterTokenizer : public ModelTokenizer {
public:
    explicit LetterTokenizer(bool hasTemplate) : hasTemplate_(hasTemplate) {}

    std::vector<int> encode(std::string_view text, bool addSpecialTokens) const override
    {
        std::vector<int> ids;
        if (addSpecialTokens)
            ids.push_back(198);
        for (const char c : text)
            ids.push_back(static_cast<unsigned char>(c) % 100 + 1);
        return ids;
    }
    std::string decode(std::span<const int> ids, bool) const override
    {
        std::string text;
        for (const int id : ids)
            text += static_cast<char>('a' + id % 26);
        return text;
    }
    std::optional<int> tokenToId(std::string_view token) const override
    {
        return token == "<eos>" ? std::optional<int>(199) : std::nullopt;
    }
    std::optional<std::string> idToToken(int) const override { return std::nullopt; }
    std::optional<std::string> bosToken() const override { return std::nullopt; }
    std::optional<std::string> eosToken() const override { return "<eos>"; }
    std::optional<std::string> unknownToken() const override { return std::nullopt; }
    std::vector<int> applyChatTemplate(const std::vector<jinja::Value>& messages, const std::optional<std::vector<jinja::Value>>&,
        const std::optional<jinja::Object>& context) const override
    {
        if (!hasTemplate_)
            throw ChatTemplateMissing();
        std::string text;
        for (const auto& message : messages)
            text += "<" + message.find("role")->asString() + ">" + message.find("content")->asString();
        if (context && !context->empty())
            text += "|" + context->front().first;
        return encode(text, false);
    }

private:
    bool hasTemplate_;
};

class LetterTokenizerLoader : public ModelTokenizerLoader {
public:
    explicit LetterTokenizerLoader(bool hasTemplate = true) : hasTemplate_(hasTemplate) {}
    std::unique_ptr<ModelTokenizer> load(const std::filesystem::path& folder) const override
    {
        loadedFrom = folder;
        return std::make_unique<LetterTokenizer>(hasTemplate_);
    }
    mutable std::filesystem::path loadedFrom;

private:
    bool hasTemplate_;
};

class FailingTokenizerLoader : public ModelTokenizerLoader {
public:
    std::unique_ptr<ModelTokenizer> load(const std::filesystem::path&) const override
    {
        throw std::invalid_argument("tokenizer class \"X\" is not supported");
    }
};

GenerationParameters greedy(int maxTokens)
{
    GenerationParameters parameters;
    parameters.maxTokens = maxTokens;
    parameters.temperature = 0.0f;
    return parameters;
}

class ModelContainerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::filesystem::temp_directory_path() / ("velmio-container-" + std::to_string(std::random_device{}()));
        const std::string command = "/usr/bin/python3 " + std::string(VELMIO_SOURCE_DIR) + "/tests/runtime/fixtures/make_tiny_qwen3.py "
            + folder_.string() + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << "make_tiny_qwen3.py failed";
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    static ChatInput chat()
    {
        return {{jinja::Value::object({{"role", "system"}, {"content", "S"}}), jinja::Value::object({{"role", "user"}, {"content", "hi"}})},
            std::nullopt, jinja::Object{{"enable_thinking", false}}};
    }

    static inline std::filesystem::path folder_;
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
    const auto joined = letters.encode("S\n\nhi", true);
    EXPECT_EQ(plain->prepare(chat()), std::vector<std::int32_t>(joined.begin(), joined.end()));
}

TEST_F(ModelContainerTest, StreamsTheGeneratedTokensAsTextThenStatistics)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    const auto prompt = container->prepare(chat());
    const GenerationParameters parameters = greedy(12);

    std::vector<int> generated;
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
        ASSERT_FALSE(statistics) << "an event after the statistics";
        if (const auto* chunk = std::get_if<TextChunk>(&*event)) {
            EXPECT_FALSE(chunk->text.empty());
            text += chunk->text;
        } else {
            statistics = std::get<GenerationStatistics>(*event);
        }
    }
    EXPECT_EQ(text, container->tokenizer().decode(generated, false));
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->generatedTokens, static_cast<int>(generated.size()));
}

TEST_F(ModelContainerTest, StopRequestEndsTheStreamWithoutFurtherEvents)
{
    auto container = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    auto stream = container->generate(container->prepare(chat()), greedy(50));
    std::stop_source stop;
    ASSERT_TRUE(stream.next(stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(stream.next(stop.get_token()));
}

// The text and statistics of one reply.
struct Reply {
    std::string text;
    GenerationStatistics statistics;
};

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
    auto fresh = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    const std::string instructions = "You are kind.";
    auto first = conversation(instructions, {"plan a walk"});
    auto firstReply = replyTo(*container, container->prepare(first), 6);
    EXPECT_EQ(firstReply.statistics.reusedPromptTokens, 0);

    // A title request has another system prompt: it works in the other cache.
    auto title = conversation("Name the conversation.", {"plan a walk"});
    auto titleReply = replyTo(*container, container->prepare(title), 4);
    EXPECT_LT(titleReply.statistics.reusedPromptTokens, 3) << "only the opening of the template is shared";

    struct Case {
        const char* what;
        ChatInput input;
        std::size_t reusedAtLeast;
    };
    const std::size_t firstPrompt = container->prepare(first).size();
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
        fresh = ModelContainer::load(folder_, LetterTokenizerLoader(), oneThread);
    }
    auto titleAgain = replyTo(*container, container->prepare(title), 4);
    EXPECT_EQ(titleAgain.statistics.reusedPromptTokens, static_cast<int>(container->prepare(title).size()) - 1)
        << "the title's cache survived the replies";
    EXPECT_EQ(titleAgain.text, titleReply.text);
}

} // namespace
