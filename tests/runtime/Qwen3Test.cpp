/*
 * Loads the tiny Qwen3 model, feeds it tokens and compares its logits with stored reference rows,
 * one per position. A KVCache carries the state between calls: a forward or prefill continues from
 * the positions the cache already holds, so tokens have to be fed in sequence order. The logits of
 * position p choose token p + 1, which is how greedy decoding is checked. Other tests fill a cache
 * past its capacity, cut it back to a shared prefix, or fill two caches at the same time. The last
 * test damages copies of the model folder and looks for set phrases in the load error.
 */
#include "LoadError.h"
#include "LogitsMatch.h"
#include "ModelRegistry.h"
#include "RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;
using testing::argmax;
using testing::expectLogitsMatch;
using testing::promptTolerance;
using testing::TemporaryFolder;
using testing::editConfig;

TEST(Qwen3Test, LogitsMatchTheNumpyReferenceOverThePromptAndGreedyDecoding)
{
    // The list holds the prompt followed by the greedy continuation; promptLength marks where the
    // second begins.
    auto tokens = testing::referenceInts("full.tokens");
    auto promptLength = testing::referenceInts("full.prompt_length")[0];
    Shape shape;
    auto reference = testing::referenceFloats("full.logits", &shape);
    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads = " + std::to_string(threads));
        auto model = loadModel(testing::tinyQwen3Folder(), {.threads = threads});
        std::int64_t vocabulary = model->info().vocabularySize;
        // ASSERT, because the vocabulary size is the row stride for both the logits and the
        // reference below.
        ASSERT_EQ(vocabulary, shape[1]);
        // The capacity has to cover all the tokens fed here, or the cache would start to overwrite
        // positions and the logits would no longer be those of the whole sequence.
        KVCache cache = model->makeCache(64);

        // The prompt in two uneven steps, exercising the batched path and a cache offset.
        std::span<const std::int32_t> prompt(tokens.data(), static_cast<std::size_t>(promptLength));
        Tensor first = model->forward(prompt.first(7), cache, LanguageModel::Logits::EveryPosition);
        // This step continues on the same cache, so its row 0 is position 7 and the checks below
        // subtract 7. The prompt has to be longer than 7 tokens.
        Tensor second = model->forward(prompt.subspan(7), cache, LanguageModel::Logits::EveryPosition);
        for (std::int64_t p = 0; p < 7; ++p)
            expectLogitsMatch(first.data<float>() + p * vocabulary, reference, p, vocabulary, promptTolerance);
        for (std::int64_t p = 7; p < promptLength; ++p)
            expectLogitsMatch(second.data<float>() + (p - 7) * vocabulary, reference, p, vocabulary, promptTolerance);

        // The last row of the second step belongs to the last prompt position and predicts the
        // first generated token. For a prompt of 12 tokens that is row 4, which is position 7 + 4
        // = 11.
        Tensor current = second.slice(promptLength - 8, promptLength - 7);
        for (std::size_t p = static_cast<std::size_t>(promptLength); p < tokens.size(); ++p) {
            // Checked before the next forward call, while `current` still holds the logits of
            // position p - 1. The reference token is then fed in whatever the model chose, so one
            // wrong choice does not change the input of the later positions.
            EXPECT_EQ(argmax(current.data<float>(), vocabulary), tokens[p]) << "greedy token at position " << p;
            current = model->forward(std::span(&tokens[p], 1), cache, LanguageModel::Logits::LastPosition);
            ASSERT_EQ(current.shape(), Shape({1, vocabulary}));
            expectLogitsMatch(current.data<float>(), reference, static_cast<std::int64_t>(p), vocabulary, promptTolerance);
        }
    }
}

TEST(Qwen3Test, OneTokenAtATimeTheLogitsMatchTheReferenceToTheDecodeTolerance)
{
    // Every step one row: the decode path alone, 16-bit activations throughout.
    auto tokens = testing::referenceInts("full.tokens");
    auto reference = testing::referenceFloats("full.logits");
    auto model = loadModel(testing::tinyQwen3Folder(), {.threads = 2});
    std::int64_t vocabulary = model->info().vocabularySize;
    KVCache cache = model->makeCache(64);
    for (std::size_t p = 0; p < tokens.size(); ++p) {
        Tensor logits = model->forward(std::span(&tokens[p], 1), cache, LanguageModel::Logits::LastPosition);
        // No tolerance is passed, so the helper's default applies here instead of promptTolerance.
        expectLogitsMatch(logits.data<float>(), reference, static_cast<std::int64_t>(p), vocabulary);
    }
}

TEST(Qwen3Test, AFullCacheKeepsTheFirstFourAndTheMostRecentPositions)
{
    auto tokens = testing::referenceInts("window.tokens");
    auto capacity = testing::referenceInts("window.capacity")[0];
    auto promptLength = testing::referenceInts("window.prompt_length")[0];
    auto reference = testing::referenceFloats("window.logits");
    auto model = loadModel(testing::tinyQwen3Folder(), {.threads = 2});
    std::int64_t vocabulary = model->info().vocabularySize;
    KVCache cache = model->makeCache(capacity);

    // The whole prompt runs in one call that returns a single row, hence the comparison with
    // reference row promptLength - 1.
    Tensor logits = model->forward(std::span(tokens.data(), static_cast<std::size_t>(promptLength)), cache,
        LanguageModel::Logits::LastPosition);
    expectLogitsMatch(logits.data<float>(), reference, promptLength - 1, vocabulary, promptTolerance);
    // Once the cache is full, a step has to overwrite an older position. The logits keep matching
    // only while the positions that remain are the ones the reference kept.
    for (std::size_t p = static_cast<std::size_t>(promptLength); p < tokens.size(); ++p) {
        EXPECT_EQ(argmax(logits.data<float>(), vocabulary), tokens[p]) << "greedy token at position " << p;
        logits = model->forward(std::span(&tokens[p], 1), cache, LanguageModel::Logits::LastPosition);
        expectLogitsMatch(logits.data<float>(), reference, static_cast<std::int64_t>(p), vocabulary, promptTolerance);
    }
    // Guards the fixture: with a sequence that ended near the capacity, the loop above could pass
    // with hardly a position overwritten.
    EXPECT_GT(static_cast<std::int64_t>(tokens.size()), capacity + 4) << "the fixture runs well past the capacity";
}

// Reuse takes three calls in a fixed order: reusablePrefix counts the leading tokens that the
// cache and the new sequence share, truncate cuts the cache back to that count, and forward runs
// the rest. Without the cut, the new tokens would be placed after stale ones.
TEST(Qwen3Test, AReusedPrefixGivesTheLogitsOfAFreshPrefill)
{
    auto tokens = testing::referenceInts("full.tokens");
    auto reference = testing::referenceFloats("full.logits");
    auto model = loadModel(testing::tinyQwen3Folder(), {.threads = 3});
    std::int64_t vocabulary = model->info().vocabularySize;
    std::span<const std::int32_t> all(tokens);
    struct Case {
        const char* what;
        std::vector<std::int32_t> cached;  // what an earlier turn left in the cache
        // The length of the shared start, but at most one less than the new sequence, since
        // forward needs a token to run before it can give logits.
        std::int64_t reusable;
    };
    // Shares two tokens and then differs, which holds as long as tokens[2] is not 7.
    std::vector<std::int32_t> otherStart = {tokens[0], tokens[1], 7, 7, 7, 7, 7, 7, 7};
    const Case cases[] = {
        {"follow-up: the cache holds a prefix and more", {tokens.begin(), tokens.begin() + 9}, 9},
        {"longer earlier turn that went elsewhere", [&] {
             // Twelve shared tokens and three others; the expected count of 12 relies on
             // tokens[12] not being 1.
             std::vector<std::int32_t> cached(tokens.begin(), tokens.begin() + 12);
             cached.insert(cached.end(), {1, 2, 3});
             return cached;
         }(), 12},
        {"history window moved: only the start is shared", otherStart, 2},
        {"the whole sequence cached: the last token runs again", tokens, static_cast<std::int64_t>(tokens.size()) - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KVCache cache = model->makeCache(64);
        model->forward(c.cached, cache, LanguageModel::Logits::LastPosition);
        std::int64_t reused = cache.reusablePrefix(all);
        // ASSERT, because the count sets both the cut and the row offsets below.
        ASSERT_EQ(reused, c.reusable);
        cache.truncate(reused);
        Tensor rest = model->forward(all.subspan(static_cast<std::size_t>(reused)), cache,
            LanguageModel::Logits::EveryPosition);
        KVCache freshCache = model->makeCache(64);
        Tensor fresh = model->forward(all, freshCache, LanguageModel::Logits::EveryPosition);
        // The same products in other steps sum in another float32 order; where that moves
        // a key or value across a half-float rounding step, it differs by up to 2^-11 of
        // itself, so a fresh prefill is held to the same tolerance as the reference.
        for (std::int64_t p = reused; p < static_cast<std::int64_t>(tokens.size()); ++p) {
            // `rest` starts at position `reused` and `fresh` at 0, hence the different offsets:
            // with 9 tokens reused, position 11 is row 2 of `rest` but row 11 of `fresh`.
            const float* got = rest.data<float>() + (p - reused) * vocabulary;
            expectLogitsMatch(got, reference, p, vocabulary, promptTolerance);
            expectLogitsMatch(got, fresh.data<float>() + p * vocabulary, p, vocabulary, promptTolerance);
            // Small differences are allowed in the logits but not in the token they choose.
            EXPECT_EQ(argmax(got, vocabulary), argmax(fresh.data<float>() + p * vocabulary, vocabulary));
        }
    }
}

TEST(Qwen3Test, APrefillBesideAForwardFillsEachCacheAsIfItRanAlone)
{
    auto tokens = testing::referenceInts("full.tokens");
    auto model = loadModel(testing::tinyQwen3Folder(), {.threads = 2});
    const std::int64_t vocabulary = model->info().vocabularySize;
    // prefill is handed its pool by the caller while forward takes none, so the two threads below
    // do not both submit work to this one.
    ThreadPool prefillPool(2);
    std::span<const std::int32_t> all(tokens);
    // One token at a time through forward() on one cache; the whole prompt in steps of
    // three through prefill() on another; then one more token on each, whose logits tell.
    const auto decode = [&](KVCache& cache) {
        for (std::int32_t token : tokens)
            model->forward(std::span(&token, 1), cache, LanguageModel::Logits::LastPosition);
    };
    // The last step takes what is left: 20 tokens would make six steps of three and one of two.
    // The bound also keeps subspan from reaching past the end.
    const auto prefill = [&](KVCache& cache) {
        for (std::size_t begin = 0; begin < all.size(); begin += 3)
            ASSERT_TRUE(model->prefill(all.subspan(begin, std::min<std::size_t>(3, all.size() - begin)), cache,
                prefillPool, {}));
    };
    // The logits of one more token depend on the keys and values already cached, so they reveal a
    // cache that was filled differently. The call also appends to the cache, so it is made once
    // per cache.
    const auto next = [&](KVCache& cache) {
        const std::int32_t token = 5;
        Tensor logits = model->forward(std::span(&token, 1), cache, LanguageModel::Logits::LastPosition);
        return std::vector<float>(logits.data<float>(), logits.data<float>() + vocabulary);
    };
    // Each route gets a reference of its own, because steps of one and steps of three round
    // differently and need not agree bit for bit.
    KVCache decodedAlone = model->makeCache(64);
    decode(decodedAlone);
    KVCache prefilledAlone = model->makeCache(64);
    prefill(prefilledAlone);
    const std::vector<float> decodedReference = next(decodedAlone);
    const std::vector<float> prefilledReference = next(prefilledAlone);

    // Interference would depend on how the two threads happen to interleave, so a single round
    // could miss it.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        KVCache decoded = model->makeCache(64);
        KVCache prefilled = model->makeCache(64);
        std::thread beside([&] { prefill(prefilled); });
        decode(decoded);
        // The thread writes to `prefilled` by reference, so it has to end before next() reads that
        // cache and before the cache goes out of scope.
        beside.join();
        // Exact equality of the floats: the same steps have to give the same bits, and a tolerance
        // could hide a value disturbed by the other thread.
        EXPECT_EQ(next(decoded), decodedReference);
        EXPECT_EQ(next(prefilled), prefilledReference);
    }
}

TEST(Qwen3Test, ACacheThatRotatedOffersNothingForReuse)
{
    auto tokens = testing::referenceInts("window.tokens");
    auto capacity = testing::referenceInts("window.capacity")[0];
    auto model = loadModel(testing::tinyQwen3Folder(), {.threads = 1});
    KVCache cache = model->makeCache(capacity);
    std::span<const std::int32_t> all(tokens);
    model->forward(all.first(static_cast<std::size_t>(capacity)), cache, LanguageModel::Logits::LastPosition);
    EXPECT_FALSE(cache.hasRotated()) << "a full cache has overwritten nothing yet";
    // The sequence is longer than the cache, so all the cached positions count and a token is
    // still left to run.
    EXPECT_EQ(cache.reusablePrefix(all), capacity);
    // One token beyond the capacity is enough to overwrite a position.
    model->forward(all.subspan(static_cast<std::size_t>(capacity), 1), cache, LanguageModel::Logits::LastPosition);
    EXPECT_TRUE(cache.hasRotated());
    EXPECT_EQ(cache.reusablePrefix(all), 0);
    // Even a request of three tokens, shorter than the start that a full cache keeps, gets
    // nothing: after a rotation no prefix is offered.
    EXPECT_EQ(cache.reusablePrefix(all.first(3)), 0);
}

TEST(Qwen3Test, ReportsItsInfoFromTheConfig)
{
    auto model = loadModel(testing::tinyQwen3Folder(), {.threads = 1});
    EXPECT_EQ(model->info().modelType, "qwen3");
    EXPECT_EQ(model->info().vocabularySize, 200);
    // Ids count from 0, so 199 is the last one in a vocabulary of 200.
    EXPECT_EQ(model->info().eosTokenIds, std::vector<std::int32_t>({199}));
    EXPECT_GT(model->info().weightBytes, 0u);
}

// `damage` changes a copied folder in place before the load. The error has to contain every entry
// of `mentions`, in any order, so a row can ask for the file, the tensor or key, and the reason
// separately.
struct BrokenFolder {
    const char* fault;
    std::function<void(const std::filesystem::path&)> damage;
    std::vector<std::string> mentions;
};

TEST(Qwen3Test, FoldersThatDoNotFitFailWithAClearError)
{
    // One F32 value takes four bytes, which gives the offsets 0 to 4 and the four null bytes. The
    // shard is well formed, so what stops the load is a tensor the model has no use for.
    std::string extraTensor = testing::safetensorsBytes(
        R"({"model.layers.0.self_attn.q_proj.bias":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})",
        std::string(4, '\0'));
    // The shapes in the hidden size row count packed words: 64 columns of 4 bits are 256 bits,
    // eight 32-bit words, and 128 columns need 16. The bit count 4294967300 is 2^32 + 4, which
    // would pass as 4 if it were cut to 32 bits before the check.
    const BrokenFolder cases[] = {
        {"unsupported model type",
            [](auto& f) { editConfig(f, [](auto& c) { c["model_type"] = "mamba"; }); },
            {"config.json", "\"mamba\" is not supported", "qwen3"}},
        {"no model type", [](auto& f) { editConfig(f, [](auto& c) { c.erase("model_type"); }); },
            {"\"model_type\" is missing"}},
        {"hidden size not matching the weights",
            [](auto& f) { editConfig(f, [](auto& c) { c["hidden_size"] = 128; }); },
            {"model.safetensors", "\"model.embed_tokens.weight\"", "shape [200, 8], expected [200, 16]"}},
        {"more layers than the weights hold",
            [](auto& f) { editConfig(f, [](auto& c) { c["num_hidden_layers"] = 3; }); },
            {"\"model.layers.2.input_layernorm.weight\" is missing"}},
        {"fewer layers than the weights hold",
            [](auto& f) { editConfig(f, [](auto& c) { c["num_hidden_layers"] = 1; }); },
            {"tensors the model does not use", "model.layers.1."}},
        {"kv heads not dividing heads",
            [](auto& f) { editConfig(f, [](auto& c) { c["num_key_value_heads"] = 3; }); },
            {"\"num_key_value_heads\" 3 does not divide"}},
        {"untied head missing", [](auto& f) { editConfig(f, [](auto& c) { c["tie_word_embeddings"] = false; }); },
            {"\"lm_head.weight\" is missing"}},
        {"8-bit weights", [](auto& f) { editConfig(f, [](auto& c) { c["quantization"]["bits"] = 8; }); },
            {"8 bits in groups of 64"}},
        {"no quantization block",
            [](auto& f) {
                editConfig(f, [](auto& c) {
                    // Erasing a key that is absent does nothing, so this works whichever of the
                    // two keys the config holds.
                    c.erase("quantization");
                    c.erase("quantization_config");
                });
            },
            {"\"quantization\" is missing"}},
        {"layer kept in float",
            [](auto& f) { editConfig(f, [](auto& c) { c["quantization"]["model.layers.0.mlp.up_proj"] = false; }); },
            {"model.layers.0.mlp.up_proj", "float"}},
        {"layer override with a text bit count",
            [](auto& f) {
                editConfig(f, [](auto& c) {
                    // The group size is valid and the bit count would be too if it were a number,
                    // so the row tests the type alone. The nested braces build a JSON object with
                    // two members.
                    c["quantization"]["model.layers.0.mlp.up_proj"] = {{"bits", "4"}, {"group_size", 64}};
                });
            },
            {"model.layers.0.mlp.up_proj", "integer \"bits\" and \"group_size\""}},
        {"layer override with a fractional group size",
            [](auto& f) {
                editConfig(f, [](auto& c) {
                    // Converted to an integer, 64.5 would become the accepted 64, so the type has
                    // to be checked before the value.
                    c["quantization"]["model.layers.0.mlp.up_proj"] = {{"bits", 4}, {"group_size", 64.5}};
                });
            },
            {"model.layers.0.mlp.up_proj", "integer \"bits\" and \"group_size\""}},
        {"bit count past int that wraps to 4",
            [](auto& f) { editConfig(f, [](auto& c) { c["quantization"]["bits"] = 4294967300ull; }); },
            {"has no integer \"bits\""}},
        {"hidden size not a count", [](auto& f) { editConfig(f, [](auto& c) { c["hidden_size"] = "64"; }); },
            {"\"hidden_size\" is \"64\", not a positive integer"}},
        {"config not JSON", [](auto& f) { testing::writeFile(f / "config.json", "{"); }, {"config.json", "JSON"}},
        {"extra tensor in a second shard",
            [&](auto& f) { testing::writeFile(f / "model-extra.safetensors", extraTensor); },
            {"model-extra.safetensors", "tensors the model does not use",
                "\"model.layers.0.self_attn.q_proj.bias\""}},
        {"truncated weights",
            [](auto& f) {
                std::string bytes = testing::readFile(f / "model.safetensors");
                // Cutting ten bytes off the end leaves the header whole, but the data it describes
                // no longer fits the file.
                testing::writeFile(f / "model.safetensors", bytes.substr(0, bytes.size() - 10));
            },
            {"model.safetensors", "data area"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        TemporaryFolder folder;
        testing::copyTinyQwen3(folder.path());
        c.damage(folder.path());
        // This text contains none of the expected phrases, so a folder that loads by mistake fails
        // the checks below and shows up as "(no error)".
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
