#include "ByteLevel.h"
#include "JsonValues.h"
#include "TokenizerErrors.h"
#include "TokenizerLoading.h"
#include "jinja/TemplateError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <sys/stat.h>

namespace {

using nlohmann::ordered_json;
using testing::HasSubstr;

constexpr const char* qwenPattern = "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

// A tokenizer folder of the Qwen layout with a tiny vocabulary: the 256 byte characters
// (ids 0-255), merges up to "hello" (259) and "Ġw" (260), and three added tokens.
struct TinyModel {
    ordered_json data;
    ordered_json config;

    TinyModel()
    {
        ordered_json vocab = ordered_json::object();
        for (int b = 0; b < 256; ++b)
            vocab[std::string(byteLevel::characterFor(static_cast<unsigned char>(b)))] = b;
        vocab["he"] = 256;
        vocab["ll"] = 257;
        vocab["hell"] = 258;
        vocab["hello"] = 259;
        vocab["Ġw"] = 260;
        const auto added = [](int id, const char* content, bool special) {
            return ordered_json{{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                {"normalized", false}, {"special", special}};
        };
        const ordered_json byteLevelStep = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}};
        data = {
            {"version", "1.0"},
            {"added_tokens", {added(261, "<|im_start|>", true), added(262, "<|im_end|>", true), added(263, "<think>", false)}},
            {"normalizer", {{"type", "NFC"}}},
            {"pre_tokenizer", {{"type", "Sequence"}, {"pretokenizers", {
                {{"type", "Split"}, {"pattern", {{"Regex", qwenPattern}}}, {"behavior", "Isolated"}, {"invert", false}},
                byteLevelStep}}}},
            {"post_processor", byteLevelStep},
            {"decoder", byteLevelStep},
            {"model", {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"continuing_subword_prefix", ""},
                {"end_of_word_suffix", ""}, {"fuse_unk", false}, {"byte_fallback", false}, {"ignore_merges", false},
                {"vocab", vocab}, {"merges", {{"h", "e"}, "l l", {"he", "ll"}, {"hell", "o"}, {"Ġ", "w"}}}}},
        };
        config = {{"tokenizer_class", "Qwen2Tokenizer"}, {"bos_token", nullptr}, {"eos_token", "<|im_end|>"},
            {"pad_token", "<|endoftext|>"}, {"unk_token", nullptr},
            {"chat_template", "{% for m in messages %}[{{ m.role }}]{{ m.content }}{% endfor %}{% if add_generation_prompt %}[assistant]{% endif %}"}};
    }
};

class TokenizerLoading : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("velmio-tokenizer-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    void write(const TinyModel& model) const
    {
        write("tokenizer.json", model.data.dump());
        write("tokenizer_config.json", model.config.dump());
    }

    std::filesystem::path folder_;
};

TEST_F(TokenizerLoading, TinyModelEncodesWithMergesAndAddedTokens)
{
    write(TinyModel());
    const auto tokenizer = loadTokenizer(folder_);
    EXPECT_EQ(tokenizer->encode("hello<|im_end|> w<think>"), (std::vector<int>{259, 262, 260, 263}));
    EXPECT_EQ(tokenizer->decode(std::vector<int>{259, 262, 260, 263}, true), "hello w<think>");
    EXPECT_EQ(tokenizer->decode(std::vector<int>{259, 262, 260, 263}, false), "hello<|im_end|> w<think>");
    EXPECT_EQ(tokenizer->tokenToId("Ġw"), 260);
    EXPECT_EQ(tokenizer->tokenToId("<|im_start|>"), 261);
    EXPECT_EQ(tokenizer->tokenToId("nope"), std::nullopt);
    EXPECT_EQ(tokenizer->idToToken(258), "hell");
    EXPECT_EQ(tokenizer->idToToken(100000), std::nullopt);
    EXPECT_EQ(tokenizer->bosToken(), std::nullopt);
    EXPECT_EQ(tokenizer->eosToken(), "<|im_end|>");
    EXPECT_EQ(tokenizer->unknownToken(), std::nullopt);
}

TEST_F(TokenizerLoading, RefusesWhatItDoesNotImplementOrCannotRead)
{
    struct Case {
        const char* fault;
        std::function<void(TinyModel&)> change;
        bool unsupported; // UnsupportedTokenizerError rather than a plain TokenizerError
        const char* mentions;
    };
    const Case cases[] = {
        {"unsupported tokenizer class", [](TinyModel& m) { m.config["tokenizer_class"] = "BertTokenizer"; }, true, "\"BertTokenizer\""},
        {"no tokenizer class", [](TinyModel& m) { m.config.erase("tokenizer_class"); }, true, "tokenizer_class"},
        {"another model type", [](TinyModel& m) { m.data["model"]["type"] = "WordPiece"; }, true, "\"WordPiece\""},
        {"byte fallback", [](TinyModel& m) { m.data["model"]["byte_fallback"] = true; }, true, "byte_fallback"},
        {"another normaliser", [](TinyModel& m) { m.data["normalizer"]["type"] = "NFKC"; }, true, "\"NFKC\""},
        {"GPT-2 split inside ByteLevel", [](TinyModel& m) { m.data["pre_tokenizer"]["pretokenizers"][1]["use_regex"] = true; }, true, "use_regex"},
        {"single-word added token", [](TinyModel& m) { m.data["added_tokens"][2]["single_word"] = true; }, true, "single_word"},
        {"merge outside the vocabulary", [](TinyModel& m) { m.data["model"]["merges"].push_back("x yz"); }, false, "model.merges[5]"},
        {"merge without a space", [](TinyModel& m) { m.data["model"]["merges"].push_back("xy"); }, false, "model.merges[5]"},
        {"a byte without a token", [](TinyModel& m) { m.data["model"]["vocab"].erase("a"); }, false, "byte 97"},
        {"two tokens with one id", [](TinyModel& m) { m.data["model"]["vocab"]["dup"] = 5; }, false, "id 5"},
        {"id out of range", [](TinyModel& m) { m.data["model"]["vocab"]["neg"] = -3; }, false, "\"neg\""},
        {"one id of 16777216, which would size every table by it",
            [](TinyModel& m) { m.data["model"]["vocab"]["far"] = 16777216; }, false, "id 16777216, far past the"},
        {"added token id far past the entries", [](TinyModel& m) { m.data["added_tokens"][0]["id"] = 5000; }, false,
            "added_tokens[0].id"},
        {"added token of a megabyte", [](TinyModel& m) { m.data["added_tokens"][2]["content"] = std::string(1 << 20, 'a'); }, false,
            "added_tokens[2].content is longer than 1024 bytes"},
        {"split pattern that backtracks without bound",
            [](TinyModel& m) { m.data["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(a+)+$"; }, false,
            "backtracks without bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        TinyModel model;
        c.change(model);
        write(model);
        try {
            loadTokenizer(folder_);
            ADD_FAILURE() << "loaded";
        } catch (const UnsupportedTokenizerError& error) {
            EXPECT_TRUE(c.unsupported) << error.what();
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        } catch (const TokenizerError& error) {
            EXPECT_FALSE(c.unsupported) << error.what();
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        }
    }
}

TEST_F(TokenizerLoading, PatternThatBacktracksOnSomeTextFailsThatEncode)
{
    TinyModel model;
    model.data["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(x+x+)+y|\\s+|[^x\\s]+";
    write(model);
    const auto tokenizer = loadTokenizer(folder_);
    EXPECT_EQ(tokenizer->encode("hello"), std::vector<int>{259});
    try {
        (void)tokenizer->encode(std::string(5000, 'x'));
        ADD_FAILURE() << "encoded";
    } catch (const TokenizerError& error) {
        EXPECT_THAT(error.what(), HasSubstr("backtracks without bound"));
    }
}

TEST_F(TokenizerLoading, MissingOrBrokenFilesAreNamed)
{
    write(TinyModel());
    std::filesystem::remove(folder_ / "tokenizer.json");
    EXPECT_THROW(
        try { loadTokenizer(folder_); } catch (const TokenizerError& e) {
            EXPECT_THAT(e.what(), HasSubstr("tokenizer.json: file not found"));
            throw;
        },
        TokenizerError);
    write("tokenizer.json", "{\"model\": ");
    EXPECT_THROW(
        try { loadTokenizer(folder_); } catch (const TokenizerError& e) {
            EXPECT_THAT(e.what(), HasSubstr("tokenizer.json: not valid JSON"));
            throw;
        },
        TokenizerError);
}

// A JSON object's text with a key of no known meaning nested `depth` lists deep in front.
std::string withNestedKey(const ordered_json& object, std::size_t depth)
{
    return "{\"a_future_key\": " + std::string(depth, '[') + std::string(depth, ']') + ", " + object.dump().substr(1);
}

TEST_F(TokenizerLoading, HostileFilesAreRefusedBeforeTheyCostMemoryOrTime)
{
    const std::uintmax_t limit = std::uintmax_t{128} << 20;
    const std::string tooLarge = "is " + std::to_string(limit + 1) + " bytes, more than the " + std::to_string(limit);
    struct Case {
        const char* file;
        std::function<void(const std::filesystem::path&)> make; // makes `file` in the folder
        std::string mentions; // empty: the folder loads
    };
    const TinyModel model;
    const Case cases[] = {
        {"tokenizer.json", [&](const auto& path) { std::ofstream(path) << withNestedKey(model.data, 30); }, ""},
        {"tokenizer.json", [&](const auto& path) { std::ofstream(path) << withNestedKey(model.data, 100'000); },
            "tokenizer.json: not valid JSON"},
        {"tokenizer_config.json", [&](const auto& path) { std::ofstream(path) << withNestedKey(model.config, 100'000); },
            "tokenizer_config.json: not valid JSON"},
        {"tokenizer.json", [&](const auto& path) { std::ofstream{path}; std::filesystem::resize_file(path, limit + 1); },
            "tokenizer.json: " + tooLarge},
        {"chat_template.jinja", [&](const auto& path) { std::ofstream{path}; std::filesystem::resize_file(path, limit + 1); },
            "chat_template.jinja: " + tooLarge},
        {"tokenizer.json", [](const auto& path) { std::filesystem::create_directory(path); }, "tokenizer.json: is not a regular file"},
        {"tokenizer.json", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, // opening it would wait for a writer
            "tokenizer.json: is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentions);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        write(model);
        std::filesystem::remove(folder_ / c.file);
        c.make(folder_ / c.file);
        try {
            loadTokenizer(folder_);
            EXPECT_EQ(c.mentions, "") << "loaded";
        } catch (const TokenizerError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
            EXPECT_NE(c.mentions, "") << error.what();
        }
    }
}

TEST_F(TokenizerLoading, ChatTemplateContextHoldsMessagesSpecialTokensAndExtraEntries)
{
    TinyModel model;
    model.config["chat_template"] = "{{ messages | length }}|{{ eos_token }}|{{ pad_token }}|{{ bos_token is defined }}|"
                                    "{{ add_generation_prompt }}|{{ enable_thinking }}|{{ tools[0].name if tools }}";
    write(model);
    const auto tokenizer = loadTokenizer(folder_);
    const std::vector<jinja::Value> messages{jinja::Value::object({{"role", "user"}, {"content", "hi"}})};
    EXPECT_EQ(tokenizer->renderChatTemplate(messages), "1|<|im_end|>|<|endoftext|>|False|True||");
    EXPECT_EQ(tokenizer->renderChatTemplate(messages, std::vector<jinja::Value>{jinja::Value::object({{"name", "search"}})},
                  jinja::Object{{"enable_thinking", false}, {"add_generation_prompt", false}}),
        "1|<|im_end|>|<|endoftext|>|False|False|False|search");
}

TEST_F(TokenizerLoading, ChatTemplateComesFromTheStandaloneFileFirst)
{
    TinyModel model;
    write(model);
    write("chat_template.jinja", "from the file: {{ messages[0].content }}");
    const std::vector<jinja::Value> messages{jinja::Value::object({{"role", "user"}, {"content", "hi"}})};
    EXPECT_EQ(loadTokenizer(folder_)->renderChatTemplate(messages), "from the file: hi");

    std::filesystem::remove(folder_ / "chat_template.jinja");
    model.config["chat_template"] = ordered_json::array({{{"name", "tool_use"}, {"template", "tools"}}, {{"name", "default"}, {"template", "default: {{ messages[0].role }}"}}});
    write(model);
    EXPECT_EQ(loadTokenizer(folder_)->renderChatTemplate(messages), "default: user");
}

TEST_F(TokenizerLoading, FolderWithoutTemplateReportsTheMissingTemplate)
{
    TinyModel model;
    model.config.erase("chat_template");
    write(model);
    const auto tokenizer = loadTokenizer(folder_);
    const std::vector<jinja::Value> messages{jinja::Value::object({{"role", "user"}, {"content", "hi"}})};
    EXPECT_THROW((void)tokenizer->applyChatTemplate(messages), MissingChatTemplateError);
    EXPECT_EQ(tokenizer->encode("hello"), std::vector<int>{259}); // the rest of the tokenizer works
}

TEST_F(TokenizerLoading, TemplateThatDoesNotParseNamesItsFile)
{
    write(TinyModel());
    write("chat_template.jinja", "{% for m in messages %}\n{{ m.content }\n");
    try {
        loadTokenizer(folder_);
        ADD_FAILURE() << "loaded";
    } catch (const jinja::TemplateError& error) {
        EXPECT_THAT(error.what(), testing::StartsWith("chat_template.jinja:2:"));
    }
}

} // namespace
