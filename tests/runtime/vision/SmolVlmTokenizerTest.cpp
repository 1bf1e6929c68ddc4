/*
 * Compares the tokenizer of the tiny vision-language model with a JavaScript reference, id for id,
 * on texts chosen for the places where splitting is delicate. It then swaps other pre-tokenizers
 * into a copy of the same tokenizer and expects each to be refused with a message that names the
 * cause.
 */
#include "ReferenceProcess.h"
#include "TinySmolVlm.h"
#include "TokenizerErrors.h"
#include "TokenizerLoading.h"
#include "vision/ImagePrompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace {

using ::testing::HasSubstr;
using velmio::runtime::testing::tinySmolVlmFolder;

const std::filesystem::path sourceDir = VELMIO_SOURCE_DIR;

// Returns one list of ids per text, in the order given. The script receives the folder of npm
// packages and the tokenizer folder as arguments and the texts on standard input.
nlohmann::json referenceIds(const std::filesystem::path& folder, const std::vector<std::string>& texts)
{
    return velmio::runtime::testing::runReference("node \"" + (sourceDir / "tests/runtime/vision/tokenizer-reference.mjs").string()
            + "\" \"" + (sourceDir / "tools/npm").string() + "\" \"" + folder.string() + "\"",
        nlohmann::json(texts));
}

TEST(SmolVlmTokenizerTest, EncodingMatchesTheReferenceTokenizer)
{
    velmio::runtime::vision::ImageTokens twoPerTile;
    // Only shortens the prompt: both tokenizers get the same expanded text, so the count need not
    // match the model's.
    twoPerTile.perTile = 2;
    const std::vector<std::string> texts = {
        "12345",                                  // one piece per digit
        "a  1",                                   // spaces before a digit end their own stretch
        "x1 2y",
        "Hello world\n\n  x",                     // newline runs and a trailing-space look-ahead
        "the cat's 42nd thing!! \u00e9t\u00e9",   // contractions, punctuation runs, multi-byte letters
        velmio::runtime::vision::expandImagePrompt("User:<image>Hi<end_of_utterance>\nAssistant:", 1, 2, twoPerTile),
        "<|im_start|>User:<image>Describe the visible objects and scene in this image in a short factual paragraph. "
        "Do not guess details that are unclear.<end_of_utterance>\nAssistant:",
    };
    nlohmann::json expected = referenceIds(tinySmolVlmFolder(), texts);
    // Fatal, since the loop indexes the answers by text; a script that printed nothing gives size
    // 0.
    ASSERT_EQ(expected.size(), texts.size()) << "tokenizer-reference.mjs failed; are the npm packages installed?";
    auto tokenizer = loadTokenizer(tinySmolVlmFolder());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(tokenizer->encode(texts[i], false), expected[i].get<std::vector<int>>());
    }
    // The placeholder has to be a single known id and not a run of pieces.
    EXPECT_EQ(tokenizer->tokenToId("<image>"), 49190);
    // The leading space must survive the round trip, neither trimmed nor doubled.
    std::vector<int> ids = tokenizer->encode(" the cat", false);
    EXPECT_EQ(tokenizer->decode(ids), " the cat");
}

TEST(SmolVlmTokenizerTest, PreTokenizersOfOtherFormsAreRefused)
{
    struct Case {
        const char* fault;
        nlohmann::json preTokenizer;
        const char* mentions;
    };
    // Each form would split text differently from the supported one. With "individual_digits"
    // false, for instance, "12345" would stay whole instead of giving one piece per digit.
    const Case cases[] = {
        {"digits kept in runs", {{"type", "Sequence"}, {"pretokenizers", {{{"type", "Digits"}, {"individual_digits", false}},
                                    {{"type", "ByteLevel"}, {"use_regex", true}}}}}, "Digits"},
        {"a prefix space", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", true}}, "add_prefix_space"},
        {"no split at all", {{"type", "ByteLevel"}, {"use_regex", false}}, "GPT-2 split"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto folder = std::filesystem::temp_directory_path() / ("velmio-tokenizer-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(tinySmolVlmFolder() / "tokenizer_config.json", folder / "tokenizer_config.json");
        // All but the pre-tokenizer comes from the tokenizer that loads in the test above, so a
        // refusal can only be due to the replaced section.
        nlohmann::json data = nlohmann::json::parse(std::ifstream(tinySmolVlmFolder() / "tokenizer.json"));
        data["pre_tokenizer"] = c.preTokenizer;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(folder / "tokenizer.json") << data.dump();
        try {
            (void)loadTokenizer(folder);
            ADD_FAILURE() << "loaded";
        } catch (const UnsupportedTokenizerError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        }
        std::filesystem::remove_all(folder);
    }
}

}
