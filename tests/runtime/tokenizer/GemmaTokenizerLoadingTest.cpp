// The Gemma-family tokenizer from a tiny folder: character merges with byte fallback and
// the unknown token, the <bos> the post-processor writes, and the components it refuses.
#include "TokenizerErrors.h"
#include "TokenizerLoading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace {

using testing::HasSubstr;

// A whole tokenizer.json with 12 tokens, small enough to work out ids by hand. The normalizer
// turns spaces into U+2581, and the two merges make ids 8 and 9. Ids 10 and 11 are the two UTF-8
// bytes of é; a character such as x has neither a vocabulary entry nor a byte token.
nlohmann::json tinyGemmaTokenizer()
{
    auto special = [](int id, const char* content) {
        return nlohmann::json{{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
            {"rstrip", false}, {"normalized", false}, {"special", true}};
    };
    return {
        {"added_tokens", {special(0, "<pad>"), special(1, "<eos>"), special(2, "<bos>"), special(3, "<unk>")}},
        {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\u2581"}}},
        {"pre_tokenizer",
            {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "MergedWithPrevious"}, {"invert", false}}},
        {"post_processor",
            {{"type", "TemplateProcessing"},
                {"single", {{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}}}},
        {"decoder",
            {{"type", "Sequence"},
                {"decoders",
                    {{{"type", "Replace"}, {"pattern", {{"String", "\u2581"}}}, {"content", " "}}, {{"type", "ByteFallback"}},
                        {{"type", "Fuse"}}}}}},
        {"model",
            {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", "<unk>"}, {"fuse_unk", true}, {"byte_fallback", true},
                {"vocab",
                    {{"<pad>", 0}, {"<eos>", 1}, {"<bos>", 2}, {"<unk>", 3}, {"<0x41>", 4}, {"a", 5}, {"b", 6},
                        {"\u2581", 7}, {"\u2581b", 8}, {"ab", 9}, {"<0xC3>", 10}, {"<0xA9>", 11}}},
                {"merges", nlohmann::json::array({nlohmann::json::array({"\u2581", "b"}), nlohmann::json::array({"a", "b"})})}}},
    };
}

// Gives each test a folder of its own with a ready tokenizer_config.json. A test must call write()
// before loadTokenizer(), since SetUp leaves tokenizer.json out.
class GemmaTokenizerLoading : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("velmio-gemma-tokenizer-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "tokenizer_config.json")
            << nlohmann::json{{"tokenizer_class", "GemmaTokenizer"}, {"bos_token", "<bos>"}, {"eos_token", "<eos>"}}.dump();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // Replaces an earlier tokenizer.json; the temporary stream closes at the end of the statement,
    // so the file is complete when loadTokenizer reads it.
    void write(const nlohmann::json& tokenizer) { std::ofstream(folder_ / "tokenizer.json") << tokenizer.dump(); }

    std::filesystem::path folder_;
};

TEST_F(GemmaTokenizerLoading, MergesCharactersWithByteFallbackAndTheUnknownToken)
{
    write(tinyGemmaTokenizer());
    const auto tokenizer = loadTokenizer(folder_);
    // "é" is outside the vocabulary: its two bytes; "x" has no byte token either: <unk>, fused.
    EXPECT_EQ(tokenizer->encode("ab b \xC3\xA9", false), (std::vector<int>{9, 8, 7, 10, 11}));
    // With special tokens the post-processor puts <bos>, id 2, in front; the rest is unchanged.
    EXPECT_EQ(tokenizer->encode("ab b \xC3\xA9", true), (std::vector<int>{2, 9, 8, 7, 10, 11}));
    // Both x become a single 3 because fuse_unk is set; they also keep a and b apart, so the merge
    // to 9 does not happen.
    EXPECT_EQ(tokenizer->encode("axxb", false), (std::vector<int>{5, 3, 6}));
    // The added token is matched in the text itself, so 2 appears although no special tokens were
    // asked for.
    EXPECT_EQ(tokenizer->encode("<bos>ab", false), (std::vector<int>{2, 9}));
    EXPECT_EQ(tokenizer->decode(std::vector<int>{2, 9, 8, 7, 10, 11}), "<bos>ab b \xC3\xA9");
    EXPECT_EQ(tokenizer->decode(std::vector<int>{2, 9, 8, 7, 10, 11}, true), "ab b \xC3\xA9");
    // 0xC3 opens a two-byte sequence, so on its own it is not valid UTF-8 and decodes to U+FFFD,
    // whose three bytes are expected here.
    EXPECT_EQ(tokenizer->decode(std::vector<int>{10}), "\xEF\xBF\xBD") << "a lone lead byte";
}

TEST_F(GemmaTokenizerLoading, RefusesComponentsItDoesNotImplement)
{
    // edit changes one component of an otherwise accepted tokenizer, and mention is text the error
    // must contain, so that a refusal for another reason fails the case.
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> edit;
        const char* mention;
    };
    // erase(2) takes out Fuse, the third decoder, and push_back puts <eos> after the text
    // sequence.
    const Case cases[] = {
        {"another normaliser", [](auto& t) { t["normalizer"] = {{"type", "NFC"}}; }, "normalizer \"NFC\""},
        {"a prefix space", [](auto& t) { t["normalizer"]["content"] = "x"; }, "normalizer \"Replace\""},
        {"word splitting", [](auto& t) { t["pre_tokenizer"] = {{"type", "Metaspace"}}; }, "pre_tokenizer \"Metaspace\""},
        {"a decoder without fusing", [](auto& t) { t["decoder"]["decoders"].erase(2); }, "a decoder other than"},
        {"an end token after the text",
            [](auto& t) { t["post_processor"]["single"].push_back({{"SpecialToken", {{"id", "<eos>"}, {"type_id", 0}}}}); },
            "post_processor \"TemplateProcessing\""},
        {"a word-piece model", [](auto& t) { t["model"]["type"] = "WordPiece"; }, "model \"WordPiece\""},
        {"an unknown token outside the vocabulary", [](auto& t) { t["model"]["unk_token"] = "<what>"; }, "model.unk_token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that edits do not add up.
        auto tokenizer = tinyGemmaTokenizer();
        c.edit(tokenizer);
        write(tokenizer);
        // Stays in place when loading succeeds; it contains none of the expected mentions, so the
        // check below then fails.
        std::string message = "(no error)";
        try {
            loadTokenizer(folder_);
        } catch (const TokenizerError& error) {
            message = error.what();
        }
        EXPECT_THAT(message, HasSubstr(c.mention));
    }
}

} // namespace
