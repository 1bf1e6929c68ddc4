/*
 * Runs a tiny vision-language model against stored reference arrays, then loads damaged copies of
 * its folder. Pixels go through the image encoder, the resulting rows are handed to the model, and
 * the prompt and the generated tokens follow through one cache, so the order of these calls
 * matters. The damaged copies change the configuration alone and must end in a LoadError that
 * names the field, quickly even for huge values.
 */
#include "LoadError.h"
#include "LogitsMatch.h"
#include "RuntimeTestSupport.h"
#include "TinySmolVlm.h"
#include "models/Idefics3.h"
#include "ops/TensorOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;
using testing::argmax;
using testing::expectLogitsMatch;
using testing::referenceFloats;
using testing::referenceInts;
using testing::tinySmolVlmFolder;

TEST(Idefics3Test, ImageRowsLogitsAndGreedyTokensMatchTheNumpyReference)
{
    const auto& folder = tinySmolVlmFolder();
    Shape pixelShape;
    auto pixels = referenceFloats(folder, "pixels", &pixelShape);
    auto expectedRows = referenceFloats(folder, "image_rows");
    // Holds the prompt followed by the tokens the reference generated. Prompt logits are indexed
    // by position in this list, generated logits by position minus the prompt length.
    auto tokens = referenceInts(folder, "tokens");
    auto promptLength = referenceInts(folder, "prompt_length")[0];
    auto promptLogits = referenceFloats(folder, "prompt_logits");
    auto generatedLogits = referenceFloats(folder, "generated_logits");
    // The reference is the same for both thread counts, so splitting the work must not move a
    // result out of tolerance.
    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads = " + std::to_string(threads));
        auto model = loadIdefics3(folder, {.threads = threads});
        std::int64_t vocabulary = model->info().vocabularySize;

        Tensor rows = model->encodeImages(ops::fromFloats(pixels, pixelShape));
        // Fatal, because the loop below reads the raw row data with the reference's indices.
        ASSERT_EQ(rows.shape(), Shape({64, 64}));
        double largest = 0, worst = 0;
        // The error is measured against the largest reference value of the whole array. Dividing
        // by each value instead would blow up tiny differences near zero.
        for (std::size_t i = 0; i < expectedRows.size(); ++i) {
            largest = std::max(largest, std::abs(static_cast<double>(expectedRows[i])));
            worst = std::max(worst, std::abs(static_cast<double>(expectedRows[i]) - rows.data<float>()[i]));
        }
        // The encoder's linear layers take 8-bit activations, as a prompt step's do: measured,
        // the worst row value is off by 0.0089-0.0096 of the largest (every variant, 1 and 4
        // threads).
        EXPECT_LT(worst / largest, testing::promptTolerance.relative) << "image rows: worst " << worst << " of " << largest;

        // The prompt in two steps that cut through the image tokens: the rows continue in order.
        model->setImageRows(rows);
        // Shared by both prompt steps and each generated step: the second step continues at
        // position 30 only because the first one left its entries here.
        KVCache cache = model->makeCache(256);
        std::span<const std::int32_t> prompt(tokens.data(), static_cast<std::size_t>(promptLength));
        // Logits are requested for each position, so row p of this result belongs to prompt
        // position p; in the second result it is row p - 30.
        Tensor first = model->forward(prompt.first(30), cache, LanguageModel::Logits::EveryPosition);
        Tensor second = model->forward(prompt.subspan(30), cache, LanguageModel::Logits::EveryPosition);
        for (std::int64_t p = 0; p < 30; ++p)
            expectLogitsMatch(first.data<float>() + p * vocabulary, promptLogits, p, vocabulary, testing::promptTolerance);
        for (std::int64_t p = 30; p < promptLength; ++p)
            expectLogitsMatch(second.data<float>() + (p - 30) * vocabulary, promptLogits, p, vocabulary, testing::promptTolerance);

        // The last row of the second step, which predicts the first generated token. That step has
        // promptLength - 30 rows: for a prompt of 80 tokens there are 50, and the slice takes row
        // 49.
        Tensor current = second.slice(promptLength - 31, promptLength - 30);
        // On entry `current` holds the logits that predict token p. After the check the reference
        // token is fed, not the model's own choice, so one wrong choice does not spoil the steps
        // that follow.
        for (std::size_t p = static_cast<std::size_t>(promptLength); p < tokens.size(); ++p) {
            EXPECT_EQ(argmax(current.data<float>(), vocabulary), tokens[p]) << "greedy token at position " << p;
            // Only one row comes back, so its data is read without an offset. Feeding token p
            // gives generated row p - promptLength, which starts at 0.
            current = model->forward(std::span(&tokens[p], 1), cache, LanguageModel::Logits::LastPosition);
            expectLogitsMatch(current.data<float>(), generatedLogits,
                static_cast<std::int64_t>(p) - promptLength, vocabulary, testing::promptTolerance);
        }
    }
}

TEST(Idefics3Test, ConfigurationsAndWeightsThatDoNotFitAreRefused)
{
    struct Case {
        const char* fault;
        std::function<void(nlohmann::json&)> edit;
        const char* mentions;
    };
    // The last case differs from the others: 128 is a plausible size in itself, so the refusal has
    // to come from comparing it with the weights, and the message names a tensor rather than a
    // field.
    const Case cases[] = {
        {"another architecture", [](nlohmann::json& c) { c["model_type"] = "llava"; }, "model_type"},
        {"no vision section", [](nlohmann::json& c) { c.erase("vision_config"); }, "vision_config"},
        {"a scale factor that does not divide the grid", [](nlohmann::json& c) { c["scale_factor"] = 5; },
            "scale_factor"},
        {"an image token outside the vocabulary", [](nlohmann::json& c) { c["image_token_id"] = 60000; },
            "image_token_id"},
        {"another vision activation", [](nlohmann::json& c) { c["vision_config"]["hidden_act"] = "relu"; },
            "hidden_act"},
        {"a wider vision tower than the weights", [](nlohmann::json& c) { c["vision_config"]["hidden_size"] = 128; },
            "patch_embedding"},
    };
    // Each case edits a new copy of the folder, so the shared original stays intact and the faults
    // stay separate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        testing::TemporaryFolder folder;
        testing::copyTinySmolVlm(folder.path());
        testing::editConfig(folder.path(), c.edit);
        try {
            (void)loadIdefics3(folder.path(), {.threads = 1});
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        }
    }
}

TEST(Idefics3Test, OversizedFieldsFailFastNamingTheField)
{
    struct Case {
        const char* section; // "" for the top level
        const char* key;
        std::int64_t value;
        // All of these have to occur in the message.
        std::vector<std::string> mentions;
    };
    std::vector<Case> cases;
    // 2147483646 is 2^31 - 2 and still fits a signed 32-bit integer, so a check for overflow alone
    // would let it through. 134217728 is 2^27 and must be refused by the same bound.
    for (const std::int64_t value : {std::int64_t{2147483646}, std::int64_t{134217728}}) {
        const std::string beyondAnyModel = std::to_string(value) + ", larger than any model size";
        for (const char* key : {"hidden_size", "intermediate_size", "num_hidden_layers", "num_attention_heads", "image_size",
                 "patch_size"})
            cases.push_back({"vision_config", key, value, {key, beyondAnyModel}});
        for (const char* key : {"hidden_size", "intermediate_size", "num_hidden_layers", "num_attention_heads",
                 "num_key_value_heads", "head_dim", "vocab_size"})
            cases.push_back({"text_config", key, value, {key, beyondAnyModel}});
        for (const char* key : {"scale_factor", "image_token_id"})
            cases.push_back({"", key, value, {key, beyondAnyModel}});
    }
    // Within the bound but far from the weights: the rotary table's width is checked first.
    cases.push_back({"text_config", "head_dim", 16777216, {"\"head_dim\" does not fit the weights", "q_proj.weight"}});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key + " = " + std::to_string(c.value));
        testing::TemporaryFolder folder;
        testing::copyTinySmolVlm(folder.path());
        // An empty section name makes `*c.section` the terminating zero, so the key is set at the
        // top level; otherwise it is set inside the named section.
        testing::editConfig(
            folder.path(), [&](nlohmann::json& config) { (*c.section ? config[c.section] : config)[c.key] = c.value; });
        // Started after the copy and the edit, so that only the load is timed.
        const auto start = std::chrono::steady_clock::now();
        // Stays in place if the load succeeds, and then the checks for the mentions fail and show
        // it.
        std::string message = "(no error)";
        try {
            (void)loadIdefics3(folder.path(), {.threads = 1});
        } catch (const LoadError& error) {
            message = error.what();
        }
        for (const std::string& mention : c.mentions)
            EXPECT_THAT(message, HasSubstr(mention));
        // Generous: a rotary table of that width took seconds and gigabytes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

}
}
