/*
 * Loads a tiny model from a folder and checks its logits, cache layout and load errors. Reference
 * runs supply tokens and logits; the prompt is fed in chosen step sizes and then continued one
 * token at a time through the same cache, which carries the state between calls. Other tests cut
 * that cache back to a shared prefix before continuing, or measure its slots and bytes. The error
 * cases edit a copy of the configuration while keeping the weights, so they also cover settings
 * that disagree with the stored tensors.
 */
#include "LoadError.h"
#include "LogitsMatch.h"
#include "ModelRegistry.h"
#include "RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;
using testing::argmax;
using testing::expectLogitsMatch;
using testing::LogitsTolerance;
using testing::TemporaryFolder;
using testing::editConfig;

// Fixes the folder for the helper of the same name; the testing:: qualifier is what selects the
// two-argument one.
std::vector<std::int32_t> referenceInts(const std::string& name)
{
    return testing::referenceInts(testing::tinyGemma4Folder(), name);
}

std::vector<float> referenceFloats(const std::string& name)
{
    return testing::referenceFloats(testing::tinyGemma4Folder(), name);
}

// Runs the prompt in the given steps, then decodes greedily to the reference's end,
// checking every position's logits and every chosen token.
void expectReferenceRun(LanguageModel& model, KVCache& cache, const std::string& run,
    const std::vector<std::int64_t>& steps)
{
    // The run name is a prefix for three arrays. The tokens hold the prompt followed by the
    // reference's greedy continuation, and the prompt length marks where one ends and the other
    // begins.
    auto tokens = referenceInts(run + ".tokens");
    auto promptLength = referenceInts(run + ".prompt_length")[0];
    auto reference = referenceFloats(run + ".logits");
    std::int64_t vocabulary = model.info().vocabularySize;
    std::span<const std::int32_t> all(tokens);
    std::int64_t position = 0;
    Tensor logits;
    // A step of more than one row takes the prompt path; its error stays in the cache for
    // every later position. One row at a time is the decode path alone.
    LogitsTolerance tolerance = testing::decodeTolerance;
    for (std::int64_t step : steps) {
        if (step > 1)
            tolerance = testing::promptTolerance;
        // One row of logits comes back per token of the step, so row p belongs to position + p in
        // the reference, not to p.
        logits = model.forward(all.subspan(static_cast<std::size_t>(position), static_cast<std::size_t>(step)), cache,
            LanguageModel::Logits::EveryPosition);
        for (std::int64_t p = 0; p < step; ++p)
            expectLogitsMatch(logits.data<float>() + p * vocabulary, reference, position + p, vocabulary, tolerance);
        position += step;
    }
    // The steps must cover the prompt exactly, otherwise the loop below would start decoding at a
    // position the cache has not reached.
    ASSERT_EQ(position, promptLength);
    // Only the last prompt row predicts the first generated token, and argmax reads from the start
    // of the data, so the earlier rows are cut off.
    logits = logits.slice(logits.dim(0) - 1, logits.dim(0));
    for (auto p = static_cast<std::size_t>(promptLength); p < tokens.size(); ++p) {
        // The logits held here come from position p - 1 and are checked before token p goes in.
        // The reference token is fed, not the model's own choice, so one wrong choice does not
        // send all later positions down another path.
        EXPECT_EQ(argmax(logits.data<float>(), vocabulary), tokens[p]) << "greedy token at position " << p;
        logits = model.forward(all.subspan(p, 1), cache, LanguageModel::Logits::LastPosition);
        ASSERT_EQ(logits.shape(), Shape({1, vocabulary}));
        expectLogitsMatch(logits.data<float>(), reference, static_cast<std::int64_t>(p), vocabulary, tolerance);
    }
}

TEST(Gemma4Test, LogitsMatchTheNumpyReferenceAcrossTheSlidingWindowsEdge)
{
    // The window is 8 positions: the prompt of 11 and the 9 greedy steps after it run
    // well past it, in whole and in uneven steps (the window applied per query row), and
    // one token at a time.
    const std::vector<std::vector<std::int64_t>> stepPlans = {{11}, {7, 4}, {3, 1, 7}, std::vector<std::int64_t>(11, 1)};
    for (int threads : {1, 4}) {
        auto model = loadModel(testing::tinyGemma4Folder(), {.threads = threads});
        for (const auto& steps : stepPlans) {
            SCOPED_TRACE("threads = " + std::to_string(threads) + ", first step " + std::to_string(steps[0]));
            // Each plan needs an empty cache because its run starts at position 0 again, while the
            // loaded model can be shared between plans.
            KVCache cache = model->makeCache(64);
            expectReferenceRun(*model, cache, "full", steps);
        }
    }
}

TEST(Gemma4Test, AFullCacheKeepsTheWindowForSlidingLayersAndTheRingForFullOnes)
{
    // The capacity comes from the reference because it decides how much history the full layer
    // still sees once the cache is full. Another value would change the expected logits.
    auto capacity = referenceInts("window.capacity")[0];
    auto model = loadModel(testing::tinyGemma4Folder(), {.threads = 2});
    KVCache cache = model->makeCache(capacity);
    expectReferenceRun(*model, cache, "window", {10});
    // Confirms that the run really went beyond the capacity; without a rotation the matching
    // logits would say nothing about a full cache.
    EXPECT_TRUE(cache.hasRotated());
}

TEST(Gemma4Test, SlidingLayersCacheOnlyTheirWindowWhateverTheCapacity)
{
    // Window 8: steps of up to 4 positions, so the sliding layer keeps 7 + 4 slots. Layer 0
    // is sliding (2 kv heads of 32), layer 1 full (2 of 64); keys and values in 2 bytes.
    auto model = loadModel(testing::tinyGemma4Folder(), {.threads = 1});
    for (std::int64_t capacity : {64, 4096}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        KVCache cache = model->makeCache(capacity);
        EXPECT_EQ(cache.window(0), 8);
        EXPECT_EQ(cache.window(1), 0);
        EXPECT_EQ(cache.stepLimit(), 4);
        EXPECT_EQ(cache.slotCount(0), 11);
        EXPECT_EQ(cache.slotCount(1), capacity);
        // The factors are 2 bytes, keys plus values, and 2 heads. For a capacity of 64 this gives
        // 8 * (352 + 4096) = 35584 bytes; at 4096 only the second term grows.
        EXPECT_EQ(cache.nbytes(), static_cast<std::size_t>(2 * 2 * 2 * (11 * 32 + capacity * 64)));
    }
}

TEST(Gemma4Test, AReusedPrefixGivesTheReferenceLogitsWhileTheWindowsRingHoldsIt)
{
    auto tokens = referenceInts("full.tokens");
    auto reference = referenceFloats("full.logits");
    auto model = loadModel(testing::tinyGemma4Folder(), {.threads = 2});
    std::int64_t vocabulary = model->info().vocabularySize;
    std::span<const std::int32_t> all(tokens);
    // Builds the tokens of an earlier turn: the first shared ones of the reference, then others
    // that lead away from it.
    auto wentElsewhere = [&](std::size_t shared, std::vector<std::int32_t> more) {
        std::vector<std::int32_t> cached(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(shared));
        cached.insert(cached.end(), more.begin(), more.end());
        return cached;
    };
    struct Case {
        const char* what;
        std::vector<std::int32_t> cached;  // what an earlier turn left in the cache
        std::int64_t reusable;
    };
    // With 12 shared and 4 other tokens the cache has seen 16 positions and its 11 slots hold 5 to
    // 15, just enough for the 5 to 11 needed before position 12. A fifth token overwrites position
    // 5, and the whole prompt must run again. The 12 also relies on the reference continuing with
    // something other than token 1.
    const Case cases[] = {
        {"follow-up past the window: the cache holds a prefix", wentElsewhere(15, {}), 15},
        {"an earlier turn went 4 positions elsewhere: the ring still holds the 7 before", wentElsewhere(12, {1, 2, 3, 4}),
            12},
        {"5 positions elsewhere: the ring lost the oldest the window needs", wentElsewhere(12, {1, 2, 3, 4, 5}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KVCache cache = model->makeCache(64);
        model->forward(c.cached, cache, LanguageModel::Logits::LastPosition);
        std::int64_t reused = cache.reusablePrefix(all);
        ASSERT_EQ(reused, c.reusable);
        // The diverging positions have to be dropped before the rest is run, so that the next
        // token lands at position reused. When that is 0, the cache starts over and the full
        // prompt is computed.
        cache.truncate(reused);
        Tensor rest = model->forward(all.subspan(static_cast<std::size_t>(reused)), cache,
            LanguageModel::Logits::EveryPosition);
        // The returned rows start at the first token that was run, hence the row p - reused for
        // reference position p.
        for (std::int64_t p = reused; p < static_cast<std::int64_t>(tokens.size()); ++p)
            expectLogitsMatch(rest.data<float>() + (p - reused) * vocabulary, reference, p, vocabulary, testing::promptTolerance);
    }
}

TEST(Gemma4Test, ReportsItsInfoAndCachesOnlyTheLayersThatOwnKeys)
{
    auto model = loadModel(testing::tinyGemma4Folder(), {.threads = 1});
    EXPECT_EQ(model->info().modelType, "gemma4");
    EXPECT_EQ(model->info().vocabularySize, 200);
    EXPECT_EQ(model->info().eosTokenIds, std::vector<std::int32_t>({1, 106}));
    // The per-layer table (200 rows of 4 × 64 codes, with scales and biases) counts as mapped.
    EXPECT_GT(model->info().weightBytes, std::size_t{200 * 256 / 2});
    KVCache cache = model->makeCache(32);
    // The model has 4 layers, but the last two reuse the keys of an earlier layer of their kind.
    // The cache holds just the sliding layer 0 and the full layer 1, whose head widths differ.
    EXPECT_EQ(cache.options().layers, 2);
    EXPECT_EQ(cache.headDim(0), 32);
    EXPECT_EQ(cache.headDim(1), 64);
}

TEST(Gemma4Test, FoldersThatDoNotFitFailWithAClearError)
{
    // The edit is applied to a working configuration, and each text in mentions must occur in the
    // resulting message.
    struct BrokenConfig {
        const char* fault;
        std::function<void(nlohmann::json&)> edit;
        std::vector<std::string> mentions;
    };
    // The weights stay as they are, so some edits are noticed only when a tensor's shape is
    // compared. The per-layer table packs 8 codes into a column: 4 layers of 128 codes make 512,
    // hence the expected 64 columns.
    const BrokenConfig cases[] = {
        {"Gemma 3n text model", [](auto& c) { c["text_config"]["model_type"] = "gemma3n_text"; },
            {"text_config", "\"gemma3n_text\" is not supported"}},
        {"no text config", [](auto& c) { c.erase("text_config"); }, {"\"text_config\" is missing"}},
        {"layer types not one per layer", [](auto& c) { c["text_config"]["layer_types"].erase(0); },
            {"\"layer_types\"", "not a list of num_hidden_layers (4)"}},
        {"last layer sliding", [](auto& c) { c["text_config"]["layer_types"][3] = "sliding_attention"; },
            {"must end with a full_attention layer"}},
        {"unknown layer type", [](auto& c) { c["text_config"]["layer_types"][0] = "chunked_attention"; },
            {"\"chunked_attention\""}},
        {"full head width taken for the sliding one", [](auto& c) { c["text_config"]["global_head_dim"] = 32; },
            {"layers.1.self_attn.q_norm.weight", "shape [64], expected [32]"}},
        {"per-layer width not matching the table",
            [](auto& c) { c["text_config"]["hidden_size_per_layer_input"] = 128; },
            {"embed_tokens_per_layer.weight", "expected [200, 64]"}},
        {"shared layer with no earlier one of its kind",
            [](auto& c) {
                // Layer 2 is the first one that shares, and both layers before it are full, so a
                // sliding layer finds no keys to take. The list still ends with a full layer, so
                // the rule about the last layer does not reject it first.
                c["text_config"]["layer_types"] = {"full_attention", "full_attention", "sliding_attention",
                    "full_attention"};
            },
            {"\"num_kv_shared_layers\"", "layer 2", "no earlier layer of its kind"}},
        {"every layer shared", [](auto& c) { c["text_config"]["num_kv_shared_layers"] = 4; },
            {"leaves no layer its own cache"}},
        {"unknown rope kind",
            [](auto& c) { c["text_config"]["rope_parameters"]["full_attention"]["rope_type"] = "yarn"; },
            {"rope_parameters.full_attention", "\"yarn\" is not supported"}},
        {"no rope parameters", [](auto& c) { c["text_config"].erase("rope_parameters"); },
            {"\"rope_parameters\" is missing"}},
        {"keys equal to values", [](auto& c) { c["text_config"]["attention_k_eq_v"] = true; },
            {"\"attention_k_eq_v\" true is not supported"}},
        {"mixture of experts", [](auto& c) { c["text_config"]["enable_moe_block"] = true; },
            {"\"enable_moe_block\" true is not supported"}},
        {"another activation", [](auto& c) { c["text_config"]["hidden_activation"] = "silu"; },
            {"\"silu\" is not supported"}},
        {"fewer layers than the weights hold",
            [](auto& c) {
                // The three settings change together to stay consistent with each other, leaving
                // the table's width as the mismatch: 2 layers of 64 codes at 8 a column give 16
                // columns.
                c["text_config"]["num_hidden_layers"] = 2;
                c["text_config"]["layer_types"] = {"sliding_attention", "full_attention"};
                c["text_config"]["num_kv_shared_layers"] = 0;
            },
            {"embed_tokens_per_layer.weight", "expected [200, 16]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A new folder for each case keeps edits from adding up and leaves the shared model folder
        // untouched.
        TemporaryFolder folder;
        for (const char* name : {"config.json", "model.safetensors"})
            std::filesystem::copy_file(testing::tinyGemma4Folder() / name, folder.path() / name);
        editConfig(folder.path(), c.edit);
        // If loading succeeds, this text remains and the mention checks fail, so a missing error
        // cannot pass unnoticed. An exception of another type is not caught and fails the test as
        // well.
        std::string message = "(no error)";
        try {
            loadModel(folder.path(), {.threads = 1});
        } catch (const LoadError& error) {
            message = error.what();
        }
        for (const auto& mention : c.mentions)
            EXPECT_THAT(message, HasSubstr(mention));
    }
}

}
}
