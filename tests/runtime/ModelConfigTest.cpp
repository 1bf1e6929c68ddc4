/*
 * Checks that a bad model configuration is refused with a LoadError that points at the culprit.
 * The first test parses JSON in memory, reads one key through readError and bounds the length of
 * the message. The second copies a tiny model into a temporary folder, overwrites one size in its
 * configuration and runs the full loadModel under a time limit, which exercises both the range
 * check and the comparison with the weights' shapes.
 */
#include "LoadError.h"
#include "ModelConfig.h"
#include "ModelRegistry.h"
#include "RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;

// Turns the LoadError thrown by count into its text. When nothing is thrown, the placeholder
// matches none of the expected fragments, so an accepted value fails the test.
std::string readError(const ModelConfig& config, const std::string& key)
{
    try {
        (void)config.count(key);
    } catch (const LoadError& error) {
        return error.what();
    }
    return "(no error)";
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(ModelConfigTest, BadValuesAreEchoedAsAShortPrefix)
{
    struct Case {
        const char* fault;
        std::string json;
        const char* mentions;
    };
    // The first three inputs are far longer than the 200 bytes allowed for a message, so they pass
    // only if the echo is cut. The object case also pins the compact form: no spaces, the é
    // unescaped, and at least the first three members shown.
    const Case cases[] = {
        {"value nested a million deep", R"({"n": )" + repeated("[", 1'000'000) + repeated("]", 1'000'000) + "}", "[[[[[["},
        {"long string", R"({"n": ")" + std::string(100'000, 'x') + "\"}", "\"xxxxxx"},
        {"long list", R"({"n": [1)" + repeated(",1", 50'000) + "]}", "[1,1,1"},
        {"object of many keys", R"({"n": {"a": 1, "b": [2, 3], "c": "dé", "d": null, "e": true, "f": 0.5, "g": "0123456789012345678901234567890123456789"}})",
            R"({"a":1,"b":[2,3],"c":"dé")"},
        {"short value kept whole", R"({"n": -3})", "\"n\" is -3, not a positive integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const ModelConfig config("config.json", nlohmann::json::parse(c.json));
        const auto message = readError(config, "n");
        // Cutting to 300 bytes keeps a failure report readable if the echo grows to the size of
        // the input. A passing message is under 200 bytes, so it is searched whole.
        EXPECT_THAT(message.substr(0, 300), HasSubstr(c.mentions));
        EXPECT_THAT(message.substr(0, 300), HasSubstr("config.json"));
        EXPECT_LT(message.size(), 200u);
    }
}

// A size far from the weights must fail before anything of that size is built: a head width
// of 2147483646 once allocated 9.45 GB over 58 s for its rotary table.
TEST(ModelConfigTest, OversizedFieldsOfATinyModelFailFastNamingTheField)
{
    struct Case {
        const char* model;
        const char* section; // "" for the top level
        const char* key;
        std::int64_t value;
        std::vector<std::string> mentions;
    };
    const char* const beyondAnyModel = "larger than any model size (16777216)";
    std::vector<Case> cases;
    // 16777217 is one past the limit and pins the boundary; the cases at 16777216 further down
    // must get past this check. Three values over 7 Qwen3 and 10 Gemma 4 fields make 51 cases.
    for (const std::int64_t value : {std::int64_t{2147483646}, std::int64_t{134217728}, std::int64_t{16777217}}) {
        for (const char* key : {"hidden_size", "intermediate_size", "num_hidden_layers", "num_attention_heads",
                 "num_key_value_heads", "head_dim", "vocab_size"})
            cases.push_back({"qwen3", "", key, value, {key, beyondAnyModel}});
        for (const char* key : {"hidden_size", "num_hidden_layers", "num_attention_heads", "num_key_value_heads", "head_dim",
                 "global_head_dim", "hidden_size_per_layer_input", "vocab_size", "vocab_size_per_layer_input",
                 "sliding_window"})
            cases.push_back({"gemma4", "text_config", key, value, {key, beyondAnyModel}});
    }
    // Within the bound but far from the weights: refused by the weights' shapes.
    cases.push_back({"qwen3", "", "head_dim", 16777216, {"\"head_dim\" does not fit the weights", "q_norm.weight", "expected [16777216]"}});
    cases.push_back({"qwen3", "", "vocab_size", 16777216, {"model.embed_tokens.weight", "expected [16777216, 8]"}});
    // The bracket is left open, so the second dimension is not checked.
    cases.push_back({"qwen3", "", "intermediate_size", 16777216, {"gate_proj.weight", "expected [16777216"}});
    // The tiny weights end at layer 1, so the first tensor reported missing belongs to layer 2.
    cases.push_back({"qwen3", "", "num_hidden_layers", 16777216, {"\"model.layers.2.input_layernorm.weight\" is missing"}});
    cases.push_back({"gemma4", "text_config", "head_dim", 16777216, {"\"head_dim\" does not fit the weights", "expected [16777216]"}});
    cases.push_back({"gemma4", "text_config", "global_head_dim", 16777216,
        {"\"global_head_dim\" does not fit the weights", "expected [16777216]"}});
    // Unlike the Qwen3 case, the message must blame the layer count itself and not a missing
    // tensor.
    cases.push_back({"gemma4", "text_config", "num_hidden_layers", 16777216,
        {"\"num_hidden_layers\" is 16777216, more layers than the weights hold"}});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.key + " = " + std::to_string(c.value));
        // A fresh copy for each case leaves the shared tiny model unedited and carries no change
        // into the next case.
        testing::TemporaryFolder folder;
        const std::filesystem::path& tiny = std::string(c.model) == "qwen3" ? testing::tinyQwen3Folder() : testing::tinyGemma4Folder();
        for (const char* name : {"config.json", "model.safetensors"})
            std::filesystem::copy_file(tiny / name, folder.path() / name);
        testing::editConfig(folder.path(), [&](nlohmann::json& config) {
            // This has to be a reference: a copy would take the new value and leave config as it
            // was.
            nlohmann::json& section = *c.section ? config[c.section] : config;
            section[c.key] = c.value;
            // A pattern instead of one type per layer, so that the layer count alone is wrong.
            if (std::string(c.key) == "num_hidden_layers" && section.contains("layer_types")) {
                section.erase("layer_types");
                section["sliding_window_pattern"] = 2;
            }
        });
        // Started after the copying and editing, so the time limit covers the load and not the
        // file setup.
        const auto start = std::chrono::steady_clock::now();
        std::string message = "(no error)";
        // Only a LoadError counts as a refusal. A std::bad_alloc from trying to build something
        // huge would escape this handler and fail the test.
        try {
            (void)loadModel(folder.path(), {.threads = 1});
        } catch (const LoadError& error) {
            message = error.what();
        }
        for (const std::string& mention : c.mentions)
            EXPECT_THAT(message, HasSubstr(mention));
        // Generous: the faults this guards against took from seconds to a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

} // namespace
} // namespace velmio::runtime
