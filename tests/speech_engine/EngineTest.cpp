// The engine on a tiny random model folder: loading and its errors, configuration, voices,
// the streamed pipeline against torch on budgets of 1 to 4 threads (in turns and side by
// side), stops and failures mid-stream, cancellation and a poisoned model lock.
#include "SpeechTestSupport.h"

#include "audio.h"
#include "engine.h"
#include "models/pocket_tts.h"
#include "ops/TensorOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace velmio::speech_engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::relativeError;

const std::filesystem::path& references()
{
    return testing::referenceFolder("make_engine_references.py");
}

std::filesystem::path modelFolder()
{
    return references() / "model";
}

nlohmann::json cases()
{
    std::ifstream file(references() / "engine_cases.json");
    return nlohmann::json::parse(file);
}

// Turns a failed load into an exception with the engine's own message, so a test stops there
// instead of going on without an engine.
std::shared_ptr<PocketTTSEngine> loadEngine(const std::filesystem::path& folder = modelFolder(), int threads = 2)
{
    auto engine = PocketTTSEngine::create(folder.string(), threads);
    if (!engine)
        throw std::runtime_error(engine.error().message());
    return engine.value();
}

// Temperature 0 takes the randomness out of the generated audio, without which the comparisons
// with torch and between two runs would mean nothing.
TTSConfig quiet()
{
    TTSConfig config;
    config.temperature = 0.0f;
    return config;
}

// Every handler call, in order.
struct Recorder : TTSEventHandler {
    struct Call {
        std::string kind;
        AudioChunk chunk;
        float progress = 0.0f;
        std::string message;
    };
    // Shared because the recorder itself is moved into the engine call: a test takes its own
    // pointer first and can read the calls after the recorder is gone.
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::function<void(const AudioChunk&)> onChunk;
    void on_audio_chunk(AudioChunk chunk) override
    {
        // The hook runs before the chunk is recorded. A chunk at which the hook cancels is
        // therefore still in the list, while one at which it throws would not be.
        if (onChunk)
            onChunk(chunk);
        calls->push_back({"chunk", chunk, 0.0f, {}});
    }
    void on_progress(float progress) override { calls->push_back({"progress", {}, progress, {}}); }
    void on_complete() override { calls->push_back({"complete", {}, 0.0f, {}}); }
    void on_error(std::string message) override { calls->push_back({"error", {}, 0.0f, message}); }
};

// A folder whose files are links to the reference model's, with `changes` applied.
struct ModelCopy {
    testing::TemporaryFolder folder;
    // Removing a file here deletes just the link. A change that writes to a linked name must
    // remove it first, or it would write through the link into the model that the other tests
    // share. The voice alba has no link, so it can be written directly.
    explicit ModelCopy(const std::function<void(const std::filesystem::path&)>& changes)
    {
        std::filesystem::create_directory(folder.path() / "voices");
        for (const char* name : {"model.safetensors", "tokenizer.model", "voices/eponine.safetensors",
                 "voices/azelma.safetensors"})
            std::filesystem::create_symlink(modelFolder() / name, folder.path() / name);
        changes(folder.path());
    }
};

// Threads of this process, from /proc.
std::size_t threadCount()
{
    // Linux lists one entry per thread in this directory, so the distance between the iterators is
    // the number of threads alive now.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
        std::filesystem::directory_iterator()));
}

// Up to 2 threads the generator and the decoder take turns; from 3 they run side by side.
class EngineThreadsTest : public ::testing::TestWithParam<int> {};

// Names the variants by their budget, for example 3threads, so a failure shows which way of
// sharing was used.
INSTANTIATE_TEST_SUITE_P(Budgets, EngineThreadsTest, ::testing::Values(1, 2, 3, 4),
    [](const auto& tested) { return std::to_string(tested.param) + "threads"; });

TEST_P(EngineThreadsTest, StreamedPhraseMatchesTorchWithTheTailDelivered)
{
    auto engine = loadEngine(modelFolder(), GetParam());
    // Counted after the load, so that threads which the engine keeps for its lifetime belong to
    // the baseline, and the check at the end sees just what the stream left behind.
    std::size_t threads = threadCount();
    ASSERT_TRUE(engine->configure(quiet()).ok());
    auto recorder = std::make_unique<Recorder>();
    // Has to come before the move below, after which `recorder` is null.
    auto calls = recorder->calls;
    nlohmann::json expected = cases();
    ASSERT_TRUE(engine->start_true_streaming(expected["phrase"], std::move(recorder)).ok());
    // Chunk by chunk: progress then chunk, and on_complete right after the final one.
    std::vector<std::string> kinds;
    std::vector<float> samples;
    std::vector<std::pair<std::size_t, bool>> chunks;
    for (const auto& call : *calls) {
        kinds.push_back(call.kind);
        if (call.kind == "chunk") {
            std::vector<float> values = bytes_to_samples(call.chunk.audio_data);
            chunks.emplace_back(values.size(), call.chunk.is_final);
            samples.insert(samples.end(), values.begin(), values.end());
            EXPECT_EQ(call.chunk.sample_rate, 24000u);
        }
    }
    std::vector<std::string> wantedKinds;
    std::vector<std::pair<std::size_t, bool>> wantedChunks;
    // Rebuilds the expected calls from the reference list. Every chunk gives a progress and a
    // chunk call, and a final one adds complete, so a chunk listed after the final one leaves
    // complete in the middle of the sequence. A chunk of 4 frames stands for 7,680 samples.
    for (const auto& chunk : expected["chunks"]) {
        bool final = chunk["final"];
        wantedKinds.insert(wantedKinds.end(), {"progress", "chunk"});
        if (final)
            wantedKinds.push_back("complete");
        wantedChunks.emplace_back(1920 * chunk["frames"].get<std::size_t>(), final);
    }
    EXPECT_EQ(kinds, wantedKinds);
    EXPECT_EQ(chunks, wantedChunks);
    Tensor reference = runtime::ops::contiguousF32(testing::openShared(references() / "engine_expected.safetensors")
                                                       ->tensor("samples"));
    // The chunks are joined and compared as one signal, so a sample lost or repeated at a chunk
    // boundary fails too. A small relative error is allowed because floating-point kernels round
    // differently from torch's.
    EXPECT_LE(relativeError(runtime::ops::fromFloats(samples, {1, static_cast<std::int64_t>(samples.size())}), reference),
        1e-4);
    EXPECT_EQ((*calls)[0].progress, 0.5f);
    // The call must not return while a thread it started is still running.
    EXPECT_EQ(threadCount(), threads);
}

// A handler that cancels, or fails, at the chunk it is told: nothing is delivered after it,
// and the generator's thread is gone when the call returns.
TEST_P(EngineThreadsTest, AStopFromTheHandlerEndsTheStreamAtAnyChunk)
{
    auto engine = loadEngine(modelFolder(), GetParam());
    engine->configure(quiet()).value();
    std::size_t threads = threadCount();
    // The same engine serves all three rounds, so a cancellation left over from one round would
    // stop the next before its first chunk.
    for (std::size_t stopAt : {1u, 2u, 3u}) {
        auto recorder = std::make_unique<Recorder>();
        auto calls = recorder->calls;
        std::size_t chunks = 0;
        recorder->onChunk = [&](const AudioChunk&) {
            if (++chunks == stopAt)
                engine->cancel();
        };
        ASSERT_TRUE(engine->start_true_streaming(cases()["phrase"], std::move(recorder)).ok());
        EXPECT_EQ(chunks, stopAt);
        ASSERT_FALSE(calls->empty());
        // Chunk 2 is the final one, and its complete call still follows although the handler has
        // just cancelled. After chunks 1 and 3, the chunk itself is the last call.
        EXPECT_EQ(calls->back().kind, stopAt == 2 ? "complete" : "chunk") << stopAt;
        EXPECT_EQ(threadCount(), threads);
    }
    // Fails at the second chunk instead of the first, when a budget of 3 or more threads already
    // has the generator running beside the decoder. The exception must reach the caller, and the
    // generator's thread must still be ended.
    struct FailingAtTheSecond : Recorder {
        int chunks = 0;
        void on_audio_chunk(AudioChunk) override
        {
            if (++chunks == 2)
                throw EnginePanic("handler failed");
        }
    };
    EXPECT_THROW(engine->start_true_streaming(cases()["phrase"], std::make_unique<FailingAtTheSecond>()),
        EnginePanic);
    EXPECT_EQ(threadCount(), threads);
    // The exception was thrown while the model lock was held, so later calls are refused.
    EXPECT_EQ(engine->synthesize("x").error().message(), "Inference failed: Lock error");
}

// A voice prompt that leaves the generator room for 10 frames: the chunks before the failure,
// then the generator's error, the same whichever way the stages share the threads.
TEST_P(EngineThreadsTest, AGeneratorFailureMidStreamEndsItWithItsError)
{
    ModelCopy longVoice([](const std::filesystem::path& path) {
        // Without the two linked voices, the one written below is the only voice in the folder.
        std::filesystem::remove(path / "voices" / "eponine.safetensors");
        std::filesystem::remove(path / "voices" / "azelma.safetensors");
        // The voice prompt, the text tokens and the generated frames share 2048 positions. With 8
        // tokens, for example, the voice would get 2030 frames, leaving 10 positions.
        std::int64_t frames = 2048 - cases()["tokens"].get<std::int64_t>() - 10;
        // Each frame is 128 floats of 4 bytes, so 2030 frames would take 1,039,360 bytes.
        std::string data(static_cast<std::size_t>(frames * 128 * 4), '\0');
        for (std::size_t i = 0; i < data.size() / 4; ++i) {
            float value = 0.5f * std::sin(static_cast<float>(i));
            std::memcpy(&data[i * 4], &value, 4);
        }
        // The header is assembled by hand: the shape is [1, frames, 128], and the offsets must
        // span exactly the data that follows, or the file would be refused before the generator
        // ever ran.
        runtime::testing::writeFile(path / "voices" / "alba.safetensors",
            runtime::testing::safetensorsBytes(R"({"audio_prompt":{"dtype":"F32","shape":[1,)" + std::to_string(frames)
                    + R"(,128],"data_offsets":[0,)" + std::to_string(data.size()) + "]}}",
                data));
    });
    // Loads a new engine for each run, so that the failure of the first can't influence the
    // second. The calls are returned by value because the engine and the recorder are gone
    // afterwards.
    auto run = [&](int threads) {
        auto engine = loadEngine(longVoice.folder.path(), threads);
        engine->configure(quiet()).value();
        auto recorder = std::make_unique<Recorder>();
        auto calls = recorder->calls;
        auto result = engine->start_true_streaming(cases()["phrase"], std::move(recorder));
        EXPECT_FALSE(result.ok());
        return std::pair(result.ok() ? std::string() : result.error().message(), *calls);
    };
    auto [message, calls] = run(GetParam());
    // 2049 is the first length beyond the limit, which shows that the generator used up the
    // remaining room before it failed.
    EXPECT_THAT(message, StartsWith("Inference failed: FlowLM streaming: Sequence length 2049 exceeds max 2048"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, "error");
    // The handler and the caller must be told the same thing: the last call carries the very
    // message that the result returns.
    EXPECT_EQ(calls.back().message, message);
    // With one thread the stages take turns, which makes this run the reference for the order of
    // calls and the audio of the others.
    auto [turnsMessage, turnsCalls] = run(1);
    EXPECT_EQ(message, turnsMessage);
    ASSERT_EQ(calls.size(), turnsCalls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, turnsCalls[i].kind) << i;
        EXPECT_EQ(calls[i].chunk.is_final, turnsCalls[i].chunk.is_final) << i;
        std::vector<float> got = bytes_to_samples(calls[i].chunk.audio_data);
        std::vector<float> wanted = bytes_to_samples(turnsCalls[i].chunk.audio_data);
        // Calls other than chunks carry no audio, so both sizes are 0 and the comparison below is
        // skipped.
        ASSERT_EQ(got.size(), wanted.size()) << i;
        if (!wanted.empty()) {
            EXPECT_LE(relativeError(runtime::ops::fromFloats(got, {static_cast<std::int64_t>(got.size())}),
                          runtime::ops::fromFloats(wanted, {static_cast<std::int64_t>(wanted.size())})),
                1e-4)
                << i;
        }
    }
    // The first chunk, and one that came while the generator ran on its own thread.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.kind == "chunk"; }), 2);
}

TEST(EngineTest, CancelFromTheHandlerStopsTheStream)
{
    auto engine = loadEngine();
    engine->configure(quiet()).value();
    engine->cancel();  // cleared when the stream starts
    auto recorder = std::make_unique<Recorder>();
    auto calls = recorder->calls;
    recorder->onChunk = [&](const AudioChunk&) { engine->cancel(); };
    ASSERT_TRUE(engine->start_true_streaming(cases()["phrase"], std::move(recorder)).ok());
    // One progress and one chunk call. There is no complete call, since the stream was stopped
    // before its final chunk.
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[1].kind, "chunk");
    EXPECT_FALSE((*calls)[1].chunk.is_final);
}

// An exception from a handler leaves the model in an unknown state, so the engine refuses to use
// it again: it reports that it is not ready, and synthesis and streaming both return the lock
// error.
TEST(EngineTest, AHandlerPanicPoisonsTheModelLock)
{
    struct Throwing : Recorder {
        void on_audio_chunk(AudioChunk) override { throw EnginePanic("handler failed"); }
    };
    auto engine = loadEngine();
    EXPECT_THROW(engine->start_true_streaming("Read this.", std::make_unique<Throwing>()), EnginePanic);
    auto recorder = std::make_unique<Recorder>();
    auto calls = recorder->calls;
    auto result = engine->start_true_streaming("Read this.", std::move(recorder));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Inference failed: Lock error");
    // The refusal comes before the stream begins, so the new handler hears nothing, not even an
    // error call.
    EXPECT_TRUE(calls->empty());
    EXPECT_FALSE(engine->is_ready());
    EXPECT_EQ(engine->synthesize("x").error().message(), "Inference failed: Lock error");
    EXPECT_TRUE(engine->configure(quiet()).ok());  // skips the model's copy, stores the engine's
    EXPECT_EQ(engine->get_config(), quiet());
}

TEST(EngineTest, ConfigurationTable)
{
    auto engine = loadEngine();
    struct Row {
        std::function<void(TTSConfig&)> change;
        std::string message;
    };
    // Each row changes one or more defaults, and an empty message means that the configuration is
    // accepted. The second row breaks two limits at once and pins the order, temperature before
    // top-p. NaN has its own rows because it compares false with both limits, so a test for being
    // too low or too high would let it through. The last rows show that 0.5 and 2.0 themselves are
    // allowed.
    std::vector<Row> rows = {
        {[](TTSConfig& c) { c.voice_index = 8; }, "Invalid configuration: Voice index must be 0-7, got 8"},
        {[](TTSConfig& c) { c.temperature = 1.5f; c.top_p = 0.0f; }, "Invalid configuration: Temperature must be 0.0-1.0, got 1.5"},
        {[](TTSConfig& c) { c.temperature = NAN; }, "Invalid configuration: Temperature must be 0.0-1.0, got nan"},
        {[](TTSConfig& c) { c.top_p = 0.05f; }, "Invalid configuration: Top-P must be 0.1-1.0, got 0.05"},
        {[](TTSConfig& c) { c.top_p = NAN; }, "Invalid configuration: Top-P must be 0.1-1.0, got nan"},
        {[](TTSConfig& c) { c.speed = 3.0f; }, "Invalid configuration: Speed must be 0.5-2.0, got 3"},
        {[](TTSConfig& c) { c.speed = INFINITY; }, "Invalid configuration: Speed must be 0.5-2.0, got inf"},
        {[](TTSConfig& c) { c.consistency_steps = 0; }, "Invalid configuration: Consistency steps must be 1-4, got 0"},
        {[](TTSConfig& c) { c.consistency_steps = 5; }, "Invalid configuration: Consistency steps must be 1-4, got 5"},
        {[](TTSConfig& c) { c.speed = 0.5f; }, ""},
        {[](TTSConfig& c) { c.speed = 2.0f; c.seed = 7; c.use_fixed_seed = true; }, ""},
    };
    for (const Row& row : rows) {
        TTSConfig before = engine->get_config();
        TTSConfig config;
        row.change(config);
        auto result = engine->configure(config);
        if (row.message.empty()) {
            EXPECT_TRUE(result.ok());
            EXPECT_EQ(engine->get_config(), config);
        } else {
            ASSERT_FALSE(result.ok()) << row.message;
            EXPECT_EQ(result.error().message(), row.message);
            // A refused configuration must leave the stored one whole, with no field already taken
            // over.
            EXPECT_EQ(engine->get_config(), before);
        }
    }
}

TEST(EngineTest, VoicesAndWholeTextSynthesis)
{
    auto engine = loadEngine();
    engine->configure(quiet()).value();
    // The same text and settings each time, so a difference in the audio can come from the voice
    // alone.
    auto eponine = engine->synthesize_with_voice("Read this.", 0).value();
    auto azelma = engine->synthesize_with_voice("Read this.", 1).value();
    auto none = engine->synthesize_with_voice("Read this.", 5).value();
    // The voice applies to one call; the stored configuration must be unchanged afterwards.
    EXPECT_EQ(engine->get_config(), quiet());
    EXPECT_EQ(eponine.channels, 1u);
    EXPECT_EQ(eponine.sample_rate, 24000u);
    EXPECT_EQ(eponine.audio_data.substr(0, 4), "RIFF");
    // Behind the 44 header bytes, each sample takes 2 bytes: 3,840 bytes of audio are 1,920
    // samples, or 0.08 seconds.
    EXPECT_DOUBLE_EQ(eponine.duration_seconds, static_cast<double>(eponine.audio_data.size() - 44) / 2 / 24000);
    EXPECT_NE(eponine.audio_data, azelma.audio_data);
    EXPECT_NE(eponine.audio_data, none.audio_data);
    // The decoder delivers whole frames, so the number of samples is a multiple of 1920.
    EXPECT_EQ(std::fmod(eponine.duration_seconds * 24000, 1920.0), 0.0);
    EXPECT_EQ(engine->set_reference_audio(std::string(8, '\0'), 24000).error().message(),
        "Inference failed: Voice cloning requires the voice encoder model (not yet implemented)");
    // A rate of 0 is refused with its own error, ahead of the answer that cloning is not
    // available.
    EXPECT_EQ(engine->set_reference_audio(std::string(8, '\0'), 0).error().kind(), PocketTTSErrorKind::AudioEncodingFailed);
    // Ten frames of 32 floats need 1,280 bytes.
    EXPECT_EQ(engine->decode_latents(std::string(1000, '\0'), 10).error().message(),
        "Inference failed: Expected 1280 bytes for 10 frames, got 1000");
    // Four frames decode to 7,680 samples, stored as 2 bytes each after the header.
    EXPECT_EQ(engine->decode_latents(std::string(4 * 32 * 4, '\0'), 4).value().audio_data.size(), 44u + 2 * 7680);
    engine->unload();
    EXPECT_FALSE(engine->is_ready());
    EXPECT_EQ(engine->synthesize("x").error().kind(), PocketTTSErrorKind::ModelNotLoaded);
    auto recorder = std::make_unique<Recorder>();
    auto calls = recorder->calls;
    EXPECT_EQ(engine->start_true_streaming("x", std::move(recorder)).error().message(), "Model not loaded");
    EXPECT_TRUE(calls->empty());
    // Configuring needs no model, so it still succeeds after the unload.
    EXPECT_TRUE(engine->configure(quiet()).ok());
}

// The manifest is read by nothing, so nothing else would notice it drifting from the engine and
// the models it describes.
TEST(EngineTest, ManifestAgreesWithTheEngineAndItsModels)
{
    const ModelManifest manifest;
    auto engine = loadEngine();
    EXPECT_EQ(manifest.version, engine->model_version());
    EXPECT_EQ(manifest.parameter_count, engine->parameter_count());
    const FlowLMConfig generator;
    // The braces widen the manifest's number to the type it is compared with and refuse to compile
    // if the conversion could lose a value.
    EXPECT_EQ(std::int64_t{manifest.hidden_size}, generator.d_model);
    EXPECT_EQ(std::int64_t{manifest.num_layers}, generator.num_layers);
    EXPECT_EQ(std::int64_t{manifest.num_heads}, generator.num_heads);
    const MimiConfig decoder;
    EXPECT_EQ(std::int64_t{manifest.sample_rate}, decoder.sample_rate);
    EXPECT_EQ(manifest.frame_rate, decoder.frame_rate);
    EXPECT_EQ(manifest.repository, "kyutai/pocket-tts");
    EXPECT_EQ(manifest.license, "CC-BY-4.0");
    EXPECT_EQ(manifest.further_count, 2000u);
}

TEST(EngineTest, LoadOrderAndItsErrors)
{
    // Returns an empty string when the load succeeds, so a load that wrongly succeeds fails the
    // comparison instead of crashing on a missing error.
    auto message = [](const std::filesystem::path& path) {
        auto engine = PocketTTSEngine::create(path.string(), 1);
        return engine ? std::string() : engine.error().message();
    };
    EXPECT_EQ(message("/nonexistent/pocket"), "IO error: Model path does not exist: /nonexistent/pocket");
    // Each copy breaks a single part of an otherwise complete folder, so the message shows which
    // stage of the load reported it.
    ModelCopy noWeights([](const auto& path) { std::filesystem::remove(path / "model.safetensors"); });
    EXPECT_THAT(message(noWeights.folder.path()), StartsWith("Failed to load model: "));
    EXPECT_THAT(message(noWeights.folder.path()), HasSubstr("cannot open"));
    ModelCopy noTokenizer([](const auto& path) { std::filesystem::remove(path / "tokenizer.model"); });
    EXPECT_THAT(message(noTokenizer.folder.path()),
        StartsWith("Tokenization failed: Failed to load SentencePiece model: "));
    ModelCopy badVoice([](const auto& path) {
        runtime::testing::writeFile(path / "voices" / "alba.safetensors", "not a voice");
    });
    EXPECT_THAT(message(badVoice.folder.path()), StartsWith("Failed to load model: Failed to load voices: alba.safetensors: "));
    ModelCopy noMimi([](const auto& path) {
        std::filesystem::remove(path / "model.safetensors");
        // These weights satisfy the generator but have none for the decoder, so the load gets past
        // the first model and stops at the second, naming the tensor it misses.
        std::filesystem::create_symlink(references() / "flow_only.safetensors", path / "model.safetensors");
    });
    EXPECT_EQ(message(noMimi.folder.path()),
        "Failed to load model: Mimi: cannot find tensor mimi.quantizer.output_proj.weight");
    // Voices are optional: without their folder the engine loads and can still speak. A voice file
    // that is present but unreadable, as above, is an error.
    ModelCopy noVoices([](const auto& path) { std::filesystem::remove_all(path / "voices"); });
    auto engine = PocketTTSEngine::create(noVoices.folder.path().string(), 1);
    ASSERT_TRUE(engine.ok());
    engine.value()->configure(quiet()).value();
    EXPECT_TRUE(engine.value()->synthesize("Read.").ok());
    EXPECT_EQ(available_voices().size(), 8u);
    EXPECT_EQ(available_voices()[6], (PocketVoiceInfo{6, "Eponine", "female", "Expressive female voice"}));
    EXPECT_EQ(version(), "0.4.1");
}

// A file of the folder that is no regular file (a FIFO would hold the load waiting for a writer)
// or larger than any such file is refused, naming the file.
TEST(EngineTest, HostileFilesOfTheFolderFailTheLoadAtOnce)
{
    // The link must go first, because mkfifo refuses a name that already exists.
    const auto fifo = [](const std::filesystem::path& path) {
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    // Returns a function that makes a file of the given size without writing its contents: it is
    // created empty and then extended, so even 256 MiB cost almost no disk space. The link is
    // removed first, or opening the file would empty the shared model's file.
    const auto sparse = [](std::uintmax_t size) {
        return [size](const std::filesystem::path& path) {
            std::filesystem::remove(path);
            std::ofstream{path};
            std::filesystem::resize_file(path, size);
        };
    };
    struct Case {
        const char* file;
        std::function<void(const std::filesystem::path&)> make;
        const char* mentions;
    };
    // The two sizes are one byte above a power-of-two limit: 64 MiB + 1 is 67,108,865, and 256 MiB
    // + 1 is 268,435,457. A load that read the file before checking its size would fail with some
    // other message.
    const Case cases[] = {
        {"model.safetensors", fifo, "model.safetensors: is not a regular file"},
        {"tokenizer.model", fifo, "tokenizer.model: is not a regular file"},
        {"tokenizer.model", sparse((std::uintmax_t{64} << 20) + 1), "tokenizer.model: is 67108865 bytes, more than"},
        {"voices/eponine.safetensors", fifo, "eponine.safetensors: is not a regular file"},
        {"voices/eponine.safetensors", sparse((std::uintmax_t{256} << 20) + 1), "eponine.safetensors: is 268435457 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mentions);
        // Every case gets its own folder, so one broken file can't hide the next.
        ModelCopy copy([&](const std::filesystem::path& folder) { c.make(folder / c.file); });
        auto engine = PocketTTSEngine::create(copy.folder.path().string(), 1);
        ASSERT_FALSE(engine);
        EXPECT_THAT(engine.error().message(), HasSubstr(c.mentions));
    }
}

}
}
