// Tokenizer, voice bank, FlowLM and its flow head against the torch reference of the
// same tiny random weights, and the frame-count rules of the generator.
#include "SpeechTestSupport.h"

#include "diagnostics.h"
#include "models/flowlm.h"
#include "ops/Random.h"
#include "ops/TensorOps.h"
#include "tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace velmio::speech_engine {
namespace {

using namespace runtime::ops;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::relativeError;
using testing::testPool;

// Each fixture the tests below load, from weights and voice to tokenizer and JSON cases, is looked
// up in the folder this returns, so they all belong to one run of the same script.
const std::filesystem::path& folder()
{
    return testing::referenceFolder("make_flowlm_references.py");
}

// There is no check that the file opened: a missing file reaches the parser as empty input, and
// nlohmann's parse throws, which fails the calling test.
nlohmann::json readJson(const std::string& name)
{
    std::ifstream file(folder() / name);
    return nlohmann::json::parse(file);
}

// The sizes come from the JSON that also holds the cases, so model and weights stay in step when
// the references are regenerated. A key missing there reads as null, and turning null into a
// number throws instead of leaving a zero size. Fields of FlowLMConfig not assigned here keep
// their defaults.
FlowLMConfig tinyConfig()
{
    nlohmann::json c = readJson("flowlm_cases.json")["config"];
    FlowLMConfig config;
    config.vocab_size = c["vocab_size"];
    config.d_model = c["d_model"];
    config.hidden_dim = c["hidden_dim"];
    config.num_layers = c["num_layers"];
    config.num_heads = c["num_heads"];
    config.max_seq_len = c["max_seq_len"];
    config.norm_eps = c["norm_eps"];
    config.latent_dim = c["latent_dim"];
    config.flow_width = c["flow_width"];
    config.flow_res_blocks = c["flow_res_blocks"];
    return config;
}

// Each call builds a separate model, which lets a test compare one that has already generated with
// one that has not.
FlowLM loadModel(const std::string& file)
{
    return FlowLM::create(tinyConfig(), WeightLoader(testing::openShared(folder() / file), "flow_lm")).value();
}

// The ids get a leading batch dimension of one, so n ids become shape {1, n}.
Tensor tokens()
{
    std::vector<std::int64_t> ids = readJson("flowlm_cases.json")["tokens"];
    return fromInts(ids, {1, static_cast<std::int64_t>(ids.size())});
}

// The voice has to be as wide as the model, hence d_model from the same config as the expected
// width.
VoiceEmbedding voice()
{
    return VoiceEmbedding::from_file(folder() / "voice.safetensors", tinyConfig().d_model).value();
}

TEST(PocketTokenizerTest, MatchesPythonSentencepiece)
{
    auto tokenizer = PocketTokenizer::from_file(folder() / "tokenizer.model");
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
    for (const auto& entry : readJson("tokenizer_cases.json")) {
        auto ids = tokenizer.value().encode(entry["text"]);
        ASSERT_TRUE(ids.ok());
        EXPECT_EQ(ids.value(), entry["ids"].get<std::vector<std::uint32_t>>()) << entry["text"];
    }
    // Empty text gives no ids at all, so no start or end marker is added behind the caller's back.
    EXPECT_TRUE(tokenizer.value().encode("").value().empty());
    EXPECT_EQ(tokenizer.value().vocab_size(), 160u);
    EXPECT_EQ(tokenizer.value().decode({24, 45}).value(), tokenizer.value().decode({24, 45}).value());
    // With 160 pieces in the vocabulary, id 100000 has no piece, and decode has to report that as
    // an error result.
    EXPECT_FALSE(tokenizer.value().decode({100000}).ok());
}

TEST(PocketTokenizerTest, LoadFailuresCarryTheirPrefix)
{
    auto missing = PocketTokenizer::from_file("/nonexistent/tokenizer.model");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), PocketTTSErrorKind::TokenizationFailed);
    // The message has two layers: the prefix of the error kind, then the text of the step that
    // failed. The second layer differs between loading from a path and loading from bytes, so each
    // is checked on its own.
    EXPECT_THAT(missing.error().message(), StartsWith("Tokenization failed: Failed to load SentencePiece model: "));
    auto garbage = PocketTokenizer::from_bytes("not a model");
    ASSERT_FALSE(garbage.ok());
    EXPECT_THAT(garbage.error().message(), StartsWith("Tokenization failed: Failed to load SentencePiece from bytes: "));
    // The same entry point accepts the real model's bytes, which shows that the failure above
    // comes from the content and not from loading out of memory.
    std::string bytes = runtime::testing::readFile(folder() / "tokenizer.model");
    EXPECT_TRUE(PocketTokenizer::from_bytes(bytes).ok());
}

// Builds a safetensors image in memory from name, dtype and shape. Tensor data is packed back to
// back in list order, while the JSON header sorts its keys by name, so the list order does not
// survive in the header.
std::string voiceFile(const std::vector<std::tuple<std::string, std::string, runtime::Shape>>& tensors)
{
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (const auto& [name, dtype, shape] : tensors) {
        // Bytes per element: 2 for the half types, 8 for F64 and I64, and 4 for anything else,
        // which covers F32 and U32.
        std::size_t size = dtype == "F16" || dtype == "BF16" ? 2 : dtype == "F64" || dtype == "I64" ? 8 : 4;
        std::size_t bytes = static_cast<std::size_t>(runtime::elementCount(shape)) * size;
        // The start offset must be read before the loop appends, since data grows with each
        // element.
        std::size_t begin = data.size();
        for (std::size_t i = 0; i < bytes / size; ++i) {
            if (dtype == "F32") {
                // F32 values count up in halves, 0, 0.5, 1 and so on, so every element of a tensor
                // differs from its neighbours.
                float value = static_cast<float>(i) * 0.5f;
                data.append(reinterpret_cast<const char*>(&value), 4);
            } else if (dtype == "F16") {
                std::uint16_t value = 0x3c00;  // 1.0
                data.append(reinterpret_cast<const char*>(&value), 2);
            } else {
                // Other dtypes are filled with zero bytes. The tests using them expect a refusal
                // because of the dtype, so only the length has to be right.
                data.append(size, '\0');
            }
        }
        // Offsets count from the start of the data section, end exclusive. An F32 {3, 4} tensor
        // followed by an F32 {1, 2, 4} one gets [0, 48] and [48, 80].
        header[name] = {{"dtype", dtype}, {"shape", shape}, {"data_offsets", {begin, begin + bytes}}};
    }
    return runtime::testing::safetensorsBytes(header.dump(), data);
}

// The default width of 4 matches the last dimension of the well-formed shapes in the tests, so a
// case with another last dimension is a width mismatch.
Result<VoiceEmbedding> voiceFrom(const std::vector<std::tuple<std::string, std::string, runtime::Shape>>& tensors,
    std::int64_t width = 4)
{
    return VoiceEmbedding::from_bytes(std::make_shared<const std::string>(voiceFile(tensors)), width);
}

TEST(VoiceBankTest, PromptNamesTypesAndShapes)
{
    // The two tensors have different frame counts, so the resulting shape tells which one was
    // taken: 2 frames means "embedding" won over "voice", though it comes second in the list. The
    // leading dimension of one is dropped on the way.
    auto loaded = voiceFrom({{"voice", "F32", {3, 4}}, {"embedding", "F32", {1, 2, 4}}});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().embedding().shape(), (runtime::Shape{2, 4}));
    EXPECT_EQ(voiceFrom({{"speaker", "F32", {5, 4}}, {"audio_prompt", "F32", {2, 4}}}).value().embedding().dim(0), 2);
    // A lone "speaker" tensor is accepted even though it lost to "audio_prompt" above. Half floats
    // are widened to F32, and the 1 × 3 × 4 elements give twelve values of 1.0.
    Tensor half = voiceFrom({{"speaker", "F16", {1, 3, 4}}}).value().embedding();
    EXPECT_EQ(half.dtype(), runtime::DType::F32);
    EXPECT_EQ(toFloats(half), std::vector<float>(12, 1.0f));
    struct Refused {
        std::vector<std::tuple<std::string, std::string, runtime::Shape>> tensors;
        std::string message;
    };
    // The dtype cases use a valid shape and the shape cases a valid dtype, so each row has one
    // reason to fail. Shape {2, 2, 4} shows that a leading dimension other than one is not folded
    // away, and {8} that a flat tensor is not cut into two frames of 4.
    for (const Refused& refused : std::vector<Refused>{
             {{{"voice", "I64", {2, 4}}}, "Unsupported dtype: I64"},
             {{{"voice", "U32", {2, 4}}}, "Unsupported dtype: U32"},
             {{{"voice", "F64", {2, 4}}}, "dtype \"F64\" is not supported"},
             {{{"voice", "F32", {2, 2, 4}}}, "has shape [2, 2, 4], not frames × 4"},
             {{{"voice", "F32", {2, 5}}}, "not frames × 4"},
             {{{"voice", "F32", {8}}}, "not frames × 4"},
             {{{"other", "F32", {2, 4}}}, "Voice embedding not found: "},
         })
        EXPECT_THAT(voiceFrom(refused.tensors).error(), HasSubstr(refused.message));
    // Four bytes are shorter than the eight-byte header length that opens a safetensors file, so
    // this has to fail before any tensor is looked up.
    EXPECT_FALSE(VoiceEmbedding::from_bytes(std::make_shared<const std::string>("junk"), 4).ok());
}

TEST(VoiceBankTest, LoadsPresentVoicesInCatalogueOrder)
{
    runtime::testing::TemporaryFolder voices;
    // The frame counts act as labels: azelma has 3 and eponine 2. Azelma is first both by name and
    // by time of writing, yet eponine must come out first, so neither alphabetical nor creation
    // order would pass.
    runtime::testing::writeFile(voices.path() / "azelma.safetensors", voiceFile({{"voice", "F32", {3, 4}}}));
    runtime::testing::writeFile(voices.path() / "eponine.safetensors", voiceFile({{"voice", "F32", {2, 4}}}));
    runtime::testing::writeFile(voices.path() / "notes.txt", "ignored");
    VoiceBank bank = VoiceBank::load_from_dir(voices.path(), 4).value();
    ASSERT_EQ(bank.embeddings().size(), 2u);
    EXPECT_EQ(bank.embeddings()[0].embedding().dim(0), 2);
    EXPECT_EQ(bank.embeddings()[1].embedding().dim(0), 3);
    EXPECT_EQ(bank.dim(), 4);
    // A folder that does not exist is an empty bank and not an error. Its dim is then 512, not the
    // width of 4 that was asked for.
    EXPECT_TRUE(VoiceBank::load_from_dir(voices.path() / "absent", 4).value().embeddings().empty());
    EXPECT_EQ(VoiceBank::load_from_dir(voices.path() / "absent", 4).value().dim(), 512);

    // A directory under a voice's file name is present but cannot be read as a file. That must be
    // an error naming the entry, unlike a voice that is simply absent.
    std::filesystem::create_directory(voices.path() / "jean.safetensors");
    EXPECT_THAT(VoiceBank::load_from_dir(voices.path(), 4).error(), HasSubstr("jean.safetensors"));
    // This has to go before the next check, or the load could still fail on jean and hide the
    // result for alba.
    std::filesystem::remove(voices.path() / "jean.safetensors");
    // One bad voice fails the whole load, although azelma and eponine are still there and valid.
    // The error starts with the file name so the culprit can be found.
    runtime::testing::writeFile(voices.path() / "alba.safetensors", voiceFile({{"voice", "I64", {3, 4}}}));
    EXPECT_EQ(VoiceBank::load_from_dir(voices.path(), 4).error(), "alba.safetensors: Unsupported dtype: I64");
}

TEST(VoiceBankTest, ExpandToSequenceAveragesFrames)
{
    VoiceEmbedding voice = VoiceEmbedding::from_tensor(fromFloats({1, 2, 3, 4}, {2, 2})).value();
    Tensor expanded = voice.expand_to_seq(1, 3).value();
    EXPECT_EQ(expanded.shape(), (runtime::Shape{1, 3, 2}));
    // The mean over frames (1, 2) and (3, 4) is (2, 3), repeated for each of the three positions
    // asked for.
    EXPECT_EQ(toFloats(expanded), (std::vector<float>{2, 3, 2, 3, 2, 3}));
    // A plain vector is taken as one frame, so {2} becomes {1, 2}.
    EXPECT_EQ(VoiceEmbedding::from_tensor(fromFloats({1, 2}, {2})).value().embedding().shape(), (runtime::Shape{1, 2}));
}

TEST(TextEmbeddingTest, LooksUpRowsAndRefusesIdsPastTheTable)
{
    auto weights = WeightLoader(testing::weightsOf({{"embed.weight", fromFloats({0, 1, 2, 3, 4, 5}, {3, 2})}}));
    TextEmbedding embed = TextEmbedding::create(3, 2, weights.pushPrefix("embed")).value();
    ::testing::internal::CaptureStderr();
    // Only this lookup runs while stderr is captured, so the text compared below holds nothing
    // from the loading or from the failing lookup at the end.
    Tensor rows = embed.forward(fromInts({2, 0}, {1, 2})).value();
    std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(toFloats(rows), (std::vector<float>{4, 5, 0, 1}));
    // The log format is pinned to the character. The mean is (4 + 5 + 0 + 1) / 4 = 2.5 and the
    // squared deviations add up to 17. The deviation is sqrt(17 / 4) = 2.0616, so it divides by
    // the count and not by the count less one.
    EXPECT_EQ(lines, "[TextEmbed] first 8: [4, 5, 0, 1]\n[TextEmbed] mean: 2.500000, std: 2.0616\n");
    // The table has rows 0 to 2, so id 3 is the first one past its end.
    EXPECT_THAT(embed.forward(fromInts({3}, {1, 1})).error(), HasSubstr("id 3 outside the table"));
}

TEST(FlowLMTest, GenerationsMatchTorch)
{
    nlohmann::json cases = readJson("flowlm_cases.json")["cases"];
    auto expected = testing::openShared(folder() / "flowlm_expected.safetensors");
    VoiceEmbedding prompt = voice();
    // Without this an empty case list would skip the loop and the test would pass having compared
    // nothing.
    ASSERT_FALSE(cases.empty());
    for (const auto& entry : cases) {
        std::string name = entry["name"];
        FlowLM model = loadModel(entry["model"]);
        // A null pointer means generation without a voice. The prompt is loaded once outside the
        // loop and only lent to each model.
        const VoiceEmbedding* voicePtr = entry["voice"] ? &prompt : nullptr;
        std::size_t steps = entry["steps"];
        Tensor frames;
        std::vector<bool> flags;
        std::vector<float> logits;
        if (entry["streaming"]) {
            std::vector<Tensor> delivered;
            // Temperature 0 takes the random noise out of the generation, which is what makes a
            // comparison with stored frames possible.
            frames = model.generate_latents_streaming(testPool(), tokens(), voicePtr, steps, 0.0f,
                [&](const Tensor& latent, bool end) {
                    delivered.push_back(latent);
                    flags.push_back(end);
                    // Returning false lets the generation go on; true would stop it, as the
                    // end-of-text test below uses.
                    return false;
                }).value();
            // The callback must have run once for each frame in the returned tensor, and the end
            // flags must match the reference call by call.
            EXPECT_EQ(delivered.size(), static_cast<std::size_t>(frames.dim(1))) << name;
            EXPECT_EQ(flags, entry["flags"].get<std::vector<bool>>()) << name;
        } else {
            frames = model.generate_latents(testPool(), tokens(), voicePtr, steps, 0.0f, &logits).value();
            Tensor reference = contiguousF32(expected->tensor(name + ".logits"));
            EXPECT_LE(relativeError(fromFloats(logits, {static_cast<std::int64_t>(logits.size())}), reference), 1e-4)
                << name;
        }
        EXPECT_EQ(frames.dim(1), entry["frames"].get<std::int64_t>()) << name;
        EXPECT_LE(relativeError(frames, contiguousF32(expected->tensor(name + ".frames"))), 1e-4) << name;
    }
}

TEST(FlowLMTest, FrameCountRules)
{
    struct Row {
        std::int64_t tokens;
        std::size_t max_len, extra;
    };
    // The rows fit max_len = 30 + 5 × tokens and extra = tokens / 4 rounded up, with a cap of 5.
    // For 10 tokens that is 80 and 3. The pairs 4 and 5, and 16 and 17, sit on either side of a
    // rounding step, and 40 tokens would give 10 without the cap.
    for (Row row : {Row{10, 80, 3}, Row{0, 30, 0}, Row{1, 35, 1}, Row{4, 50, 1}, Row{5, 55, 2}, Row{16, 110, 4},
             Row{17, 115, 5}, Row{20, 130, 5}, Row{40, 230, 5}}) {
        EXPECT_EQ(FlowLM::max_steps(row.tokens), row.max_len) << row.tokens;
        EXPECT_EQ(FlowLM::extra_frames(row.tokens), row.extra) << row.tokens;
    }
}

// The tiny model with out_eos's bias replaced.
FlowLM modelWithEosBias(float bias)
{
    auto file = testing::openShared(folder() / "model_noend.safetensors");
    std::vector<std::pair<std::string, Tensor>> tensors;
    // Every other tensor passes through under its own name, so a difference in behaviour can only
    // come from the end bias.
    for (const auto& [name, entry] : file->entries())
        tensors.emplace_back(name, name == "flow_lm.out_eos.bias" ? fromFloats({bias}, {1}) : file->tensor(name));
    return FlowLM::create(tinyConfig(), WeightLoader(testing::weightsOf(tensors), "flow_lm")).value();
}

TEST(FlowLMTest, AnEndAtTheFirstStepOfAnEmptyText)
{
    // A bias of 100 outweighs the rest of the end logit, so the model signals the end at its very
    // first step.
    FlowLM model = modelWithEosBias(100.0f);
    Tensor none = fromInts({}, {1, 0});
    // Empty text has zero extra frames, so nothing follows the end signal, and the collecting call
    // has no frame to return and reports an error. The streaming call below hands over the very
    // frame that carries the end flag, so it yields one.
    EXPECT_EQ(model.generate_latents(testPool(), none, nullptr, 1, 0.0f).error(), "No latents generated");
    int frames = 0;
    Tensor streamed = model.generate_latents_streaming(testPool(), none, nullptr, 1, 0.0f, [&](const Tensor&, bool end) {
        EXPECT_TRUE(end);
        ++frames;
        return false;
    }).value();
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(streamed.shape(), (runtime::Shape{1, 1, 32}));
    int stoppedAfter = 0;
    // With a bias of -100 the model does not signal an end by itself, so the stop after three
    // calls is due to the callback returning true on the third.
    modelWithEosBias(-100.0f).generate_latents_streaming(testPool(), tokens(), nullptr, 1, 0.0f, [&](const Tensor&, bool) {
        return ++stoppedAfter == 3;
    }).value();
    EXPECT_EQ(stoppedAfter, 3);
}

TEST(FlowLMTest, PositionsPastTheRotaryTableFail)
{
    FlowLM model = loadModel("model_noend.safetensors");
    EXPECT_EQ(model.cache_seq_len(), 0u);
    seedThreadRandom(2);
    // A voice of 2040 frames leaves just 8 of the 2048 positions for the tokens and the generated
    // frames.
    VoiceEmbedding longVoice = VoiceEmbedding::from_tensor(randn({2040, tinyConfig().d_model}, 1.0f)).value();
    auto failed = model.generate_latents(testPool(), tokens(), &longVoice, 1, 0.0f);
    EXPECT_EQ(failed.error(), "Sequence length 2049 exceeds max 2048");
    // The step that would reach 2049 is refused before it is counted, so the cache still stands at
    // exactly 2048 after the error.
    EXPECT_EQ(model.cache_seq_len(), 2048u);
}

TEST(FlowLMTest, RepeatedGenerationsStartFromEmptyCaches)
{
    FlowLM model = loadModel("model_end.safetensors");
    VoiceEmbedding prompt = voice();
    Tensor first = model.generate_latents(testPool(), tokens(), &prompt, 1, 0.0f).value();
    std::size_t positions = model.cache_seq_len();
    // Voice and tokens fill 13 positions between them, and each returned frame adds one more.
    EXPECT_EQ(positions, 5u + 8u + static_cast<std::size_t>(first.dim(1)));
    Tensor second = model.generate_latents(testPool(), tokens(), &prompt, 1, 0.0f).value();
    // Exact equality is meant here: with temperature 0 the second run repeats the first bit for
    // bit, unless something left in the caches leaks into it.
    EXPECT_EQ(toFloats(first), toFloats(second));
    model.reset_cache();
    EXPECT_EQ(model.cache_seq_len(), 0u);
    Tensor zeros = Tensor::zeros(runtime::DType::F32, {1, 2, 32});
    std::vector<float> mean = toFloats(model.emb_mean());
    // Denormalising adds the mean after scaling, so zeros must come back as the mean itself, in
    // each of the two frames of 32 values.
    std::vector<float> denormalised = toFloats(model.denormalize_latents(zeros).value());
    EXPECT_EQ(std::vector<float>(denormalised.begin(), denormalised.begin() + 32), mean);
    EXPECT_EQ(std::vector<float>(denormalised.begin() + 32, denormalised.end()), mean);
    EXPECT_TRUE(model.forward(testPool(), tokens(), &prompt, false).ok());
}

TEST(FlowLMTest, AVoiceReusedByTheNextPhraseGivesTheSameFrames)
{
    FlowLM model = loadModel("model_end.safetensors");
    VoiceEmbedding prompt = voice();
    seedThreadRandom(5);
    VoiceEmbedding other = VoiceEmbedding::from_tensor(randn({3, tinyConfig().d_model}, 1.0f)).value();
    Tensor first = model.generate_latents(testPool(), tokens(), &prompt, 1, 0.0f).value();
    // The order matters: the first voice is used, replaced by another, used again, then dropped.
    // Anything the model keeps from an earlier voice would show up in one of the later three runs.
    Tensor withOther = model.generate_latents(testPool(), tokens(), &other, 1, 0.0f).value();
    Tensor again = model.generate_latents(testPool(), tokens(), &prompt, 1, 0.0f).value();
    Tensor none = model.generate_latents(testPool(), tokens(), nullptr, 1, 0.0f).value();
    EXPECT_EQ(toFloats(again), toFloats(first));
    // Each as a model that never saw another voice makes it.
    EXPECT_EQ(toFloats(withOther), toFloats(loadModel("model_end.safetensors").generate_latents(testPool(), tokens(),
        &other, 1, 0.0f).value()));
    EXPECT_EQ(toFloats(none), toFloats(loadModel("model_end.safetensors").generate_latents(testPool(), tokens(),
        nullptr, 1, 0.0f).value()));
    // Guards the equalities above: if the voice had no effect on the output, they would all hold
    // without proving anything.
    EXPECT_NE(toFloats(withOther), toFloats(first));
}

TEST(FlowNetTest, NoiseFollowsTheTemperature)
{
    FlowNetConfig config = tinyConfig().flow_net();
    // The prefix picks the flow head's weights out of the full model file, so the head is tested
    // without the rest of the model.
    FlowNet net = FlowNet::create(config,
        WeightLoader(testing::openShared(folder() / "model_noend.safetensors"), "flow_lm.flow_net")).value();
    seedThreadRandom(17);
    Tensor cond = randn({1, 3000, config.cond_dim}, 1.0f);
    // With zero flow steps the net returns its starting noise untouched. The deviation is the
    // square root of the temperature, sqrt(0.49) = 0.7, and 3000 positions give enough samples for
    // the 0.02 margin.
    Summary noise = summarise(net.generate(testPool(), cond, 0, 0.49f).value());
    EXPECT_NEAR(noise.std, 0.7, 0.02);
    EXPECT_EQ(summarise(net.generate(testPool(), narrow(cond, 1, 0, 1), 0, 0.0f).value()).max, 0.0f);
    // The first input lacks the sequence dimension, the second has all three but the wrong width,
    // and each has its own message.
    EXPECT_THAT(net.generate(testPool(), randn({1, 64}, 1.0f), 1, 0.0f).error(), HasSubstr("is not [batch, seq, width]"));
    EXPECT_THAT(net.generate(testPool(), randn({1, 1, 63}, 1.0f), 1, 0.0f).error(), HasSubstr("does not fit weight"));
}

}
}
