// The C call boundary from both sides: golden bytes, an independent Python decoder, the
// argument conversion failures, UTF-8 checks and a stream through the wrapper.
#include "PocketTtsEngine.h"
#include "SpeechTestSupport.h"

#include "ffi/pocket_tts_ffi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmio {
namespace {

using ::testing::HasSubstr;

// Formats bytes as upper-case pairs separated by spaces. Two digits, the space and the terminator
// just fill the 4-byte buffer. The loop variable is unsigned because a negative char would be
// widened and print more than two digits.
std::string hex(const std::string& bytes)
{
    std::string text;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        text += digits;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

std::filesystem::path modelFolder()
{
    return speech_engine::testing::referenceFolder("make_engine_references.py") / "model";
}

// Has a separate Python decoder read the bytes, so that a mistake made alike in the C++ writer and
// reader still shows. The bytes travel in a file because they may contain zeros, which a command
// line can't carry. `kind` goes into the command unquoted and has to be a plain word.
nlohmann::json decodeWithPython(const std::string& kind, const std::string& bytes)
{
    speech_engine::testing::TemporaryFolder folder;
    runtime::testing::writeFile(folder.path() / "value.bin", bytes);
    std::string command = std::string("/usr/bin/python3 ") + VELMIO_SOURCE_DIR
        + "/tests/speech_engine/reference/decode_wire.py " + kind + " " + (folder.path() / "value.bin").string();
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    // pclose waits for the script and returns its exit status. A failure is recorded without
    // stopping here, so the parse below may then throw on incomplete output.
    EXPECT_EQ(::pclose(pipe), 0);
    return nlohmann::json::parse(output);
}

TEST(BoundaryTest, GoldenBytesOfRecords)
{
    TtsConfig config;
    config.temperature = 0.5f;
    std::string bytes = PocketTtsEngine::serialise(config);
    // The record is 25 bytes: five big-endian 4-byte words, one flag byte at offset 20, and the
    // seed, 2A hex or 42. The second word, 3F000000, is the temperature 0.5 set above.
    EXPECT_EQ(hex(bytes), "00 00 00 00 3F 00 00 00 3F 66 66 66 3F 80 00 00 00 00 00 02 00 00 00 00 2A");
    EXPECT_EQ(PocketTtsEngine::readConfig(bytes), config);
    auto python = decodeWithPython("config", bytes);
    EXPECT_EQ(python["temperature"], 0.5);
    EXPECT_EQ(python["consistency_steps"], 2);
    EXPECT_EQ(python["seed"], 42);
    try {
        // A reader has to use up the whole buffer, so one byte too many is an error even though
        // the record before it is complete.
        PocketTtsEngine::readConfig(bytes + "x");
        ADD_FAILURE();
    } catch (const BoundaryError& error) {
        EXPECT_EQ(error.which(), BoundaryError::Case::incompleteData);
        EXPECT_STREQ(error.what(), "The buffer still has data after lifting its containing value");
    }
    // With 24 of the 25 bytes, the seed is one byte short.
    EXPECT_THROW(PocketTtsEngine::readConfig(bytes.substr(0, 24)), BoundaryError);

    // An error is a big-endian case number, here 4, then the length of the message and its text:
    // 1C hex is 28 characters, and 4 + 4 + 28 makes the 36 bytes.
    std::string error("\0\0\0\x04\0\0\0\x1c" "Inference failed: Lock error", 36);
    PocketTtsError lifted = PocketTtsEngine::readError(error);
    EXPECT_EQ(lifted.kind(), PocketTtsError::Kind::InferenceFailed);
    EXPECT_STREQ(lifted.what(), "Inference failed: Lock error");
    // Changes the low byte of the case number to one that stands for no known error; the rest of
    // the record stays valid.
    error[3] = 9;
    try {
        PocketTtsEngine::readError(error);
        ADD_FAILURE();
    } catch (const BoundaryError& failure) {
        EXPECT_EQ(failure.which(), BoundaryError::Case::unexpectedEnumCase);
    }
}

TEST(BoundaryTest, EngineSideConversionFailures)
{
    PocketTtsEngine engine(modelFolder().string());  // runs the contract check
    CallStatus status{0, {0, 0, nullptr}};
    std::string config = PocketTtsEngine::serialise(TtsConfig{});
    // Offset 20 follows the five 4-byte words. A Boolean byte must be 0 or 1, so 2 makes the
    // conversion fail before any configuration is checked.
    config[20] = 2;  // use_fixed_seed
    EngineBuffer argument = ffi_pocket_tts_ios_buffer_from_bytes(
        {static_cast<std::int32_t>(config.size()), reinterpret_cast<const std::uint8_t*>(config.data())}, &status);
    // A handle of our own: the engine under the wrapper, one reference for this call.
    CallStatus path{0, {0, 0, nullptr}};
    std::string folder = modelFolder().string();
    void* handle = pocket_tts_ios_fn_constructor_pocketttsengine_new(ffi_pocket_tts_ios_buffer_from_bytes(
        {static_cast<std::int32_t>(folder.size()), reinterpret_cast<const std::uint8_t*>(folder.data())}, &path), &path);
    ASSERT_EQ(path.code, 0);
    // Each method call in this test gets a fresh clone of the handle, and the original is released
    // once at the end. Passing the original itself would use up the reference that the later calls
    // depend on.
    void* clone = pocket_tts_ios_fn_clone_pocketttsengine(handle, &status);
    pocket_tts_ios_fn_method_pocketttsengine_configure(clone, argument, &status);
    // Status 2 comes with a plain text message, as here for an argument that can't be converted.
    // Status 1, further down, comes with a serialised engine error instead.
    ASSERT_EQ(status.code, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.len),
        "Failed to convert arg 'config': unexpected byte for Boolean");
    // The caller owns the error buffer and returns it to the library, whose allocator made it.
    ffi_pocket_tts_ios_buffer_free(status.error_buf, &path);

    CallStatus latents{0, {0, 0, nullptr}};
    // A length prefix of 3 and three bytes of data, 7 in all. The literal is split because a, b
    // and c are hexadecimal digits and would otherwise be read as part of the \x03 escape.
    std::string bytes("\0\0\0\x03" "abc", 7);
    EngineBuffer data = ffi_pocket_tts_ios_buffer_from_bytes(
        {static_cast<std::int32_t>(bytes.size()), reinterpret_cast<const std::uint8_t*>(bytes.data())}, &latents);
    clone = pocket_tts_ios_fn_clone_pocketttsengine(handle, &latents);
    pocket_tts_ios_fn_method_pocketttsengine_decode_latents(clone, data, 1, &latents);
    // The buffer itself converts correctly, so the engine runs and refuses the length: one frame
    // is 32 floats of 4 bytes, or 128 bytes.
    ASSERT_EQ(latents.code, 1);
    std::string serialised(reinterpret_cast<const char*>(latents.error_buf.data), latents.error_buf.len);
    EXPECT_EQ(hex(serialised.substr(0, 4)), "00 00 00 04");
    // The text starts after the 4-byte case number and the 4-byte length.
    EXPECT_EQ(serialised.substr(8), "Inference failed: Expected 128 bytes for 1 frames, got 3");
    ffi_pocket_tts_ios_buffer_free(latents.error_buf, &path);

    CallStatus text{0, {0, 0, nullptr}};
    // Neither FF nor FE can occur anywhere in valid UTF-8.
    std::string invalid("\xff\xfe", 2);
    clone = pocket_tts_ios_fn_clone_pocketttsengine(handle, &text);
    pocket_tts_ios_fn_method_pocketttsengine_synthesize(clone, ffi_pocket_tts_ios_buffer_from_bytes(
        {2, reinterpret_cast<const std::uint8_t*>(invalid.data())}, &text), &text);
    ASSERT_EQ(text.code, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.error_buf.data), text.error_buf.len),
        "Failed to convert arg 'text': invalid UTF-8");
    ffi_pocket_tts_ios_buffer_free(text.error_buf, &path);
    pocket_tts_ios_fn_free_pocketttsengine(handle, &path);
    // `path` served the constructor and the releases, so this also catches a failure in the last
    // of them.
    EXPECT_EQ(path.code, 0);
}

// Keeps what the engine delivers for checks after the call. Error messages are dropped, since
// these tests read failures from the exception that the call throws.
struct Collector : TtsEventHandler {
    std::vector<TtsAudioChunk> chunks;
    int completions = 0;
    std::vector<float> progress;
    void onAudioChunk(TtsAudioChunk chunk) override { chunks.push_back(std::move(chunk)); }
    void onProgress(float value) override { progress.push_back(value); }
    void onComplete() override { ++completions; }
    void onError(std::string) override {}
};

TEST(BoundaryTest, StreamsThroughTheWrapper)
{
    PocketTtsEngine engine(modelFolder().string());
    EXPECT_TRUE(engine.isReady());
    EXPECT_EQ(engine.modelVersion(), "1.0.2");
    EXPECT_EQ(engine.parameterCount(), 117856642u);
    EXPECT_EQ(PocketTtsEngine::version(), "0.4.1");
    ASSERT_EQ(PocketTtsEngine::availableVoices().size(), 8u);
    EXPECT_EQ(PocketTtsEngine::availableVoices()[7].description, "Bright female voice");
    TtsConfig config;
    config.temperature = 0.0f;
    engine.configure(config);
    EXPECT_EQ(engine.getConfig(), config);
    auto collector = std::make_shared<Collector>();
    engine.startTrueStreaming("Read this aloud.", collector);
    ASSERT_EQ(collector->chunks.size(), 3u);
    EXPECT_EQ(collector->completions, 1);
    // The final flag does not mark the last chunk delivered: chunk 1 carries it, yet a tail of 2
    // frames follows in chunk 2, and the progress falls back from 1.0 to 0.5.
    EXPECT_TRUE(collector->chunks[1].isFinal);
    // Four frames of 1920 samples at 4 bytes each, 30,720 bytes.
    EXPECT_EQ(collector->chunks[0].audioData.size(), 4u * 4 * 1920);
    EXPECT_EQ(collector->chunks[2].audioData.size(), 4u * 2 * 1920);
    EXPECT_EQ(collector->progress, (std::vector<float>{0.5f, 1.0f, 0.5f}));

    // The chunk's wire form read back by Python.
    std::string wire;
    {
        // Builds the record by hand: a big-endian length, the samples, the rate as 5DC0 hex
        // (24000) and the final flag. Chunk 1 holds 3 frames, so its length of 23,040 is written
        // as 00 00 5A 00.
        std::uint32_t length = static_cast<std::uint32_t>(collector->chunks[1].audioData.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            wire.push_back(static_cast<char>((length >> shift) & 0xff));
        wire += collector->chunks[1].audioData;
        wire += std::string("\0\0\x5d\xc0\x01", 5);
    }
    EXPECT_EQ(PocketTtsEngine::readAudioChunk(wire).audioData, collector->chunks[1].audioData);
    auto python = decodeWithPython("chunk", wire);
    EXPECT_EQ(python["sample_rate"], 24000);
    EXPECT_EQ(python["is_final"], true);
    EXPECT_EQ(python["samples"].size(), 3u * 1920);

    try {
        // C3 opens a two-byte character, but the text ends there, so the check must also notice a
        // sequence that is cut off.
        engine.synthesize(std::string("caf\xc3", 4));
        ADD_FAILURE();
    } catch (const BoundaryError& error) {
        EXPECT_EQ(error.which(), BoundaryError::Case::invalidText);
        EXPECT_STREQ(error.what(), "Failed to convert arg 'text': invalid UTF-8");
    }
    try {
        engine.decodeLatents(std::string(10, '\0'), 1);
        ADD_FAILURE();
    } catch (const PocketTtsError& error) {
        EXPECT_EQ(error.kind(), PocketTtsError::Kind::InferenceFailed);
        EXPECT_STREQ(error.what(), "Inference failed: Expected 128 bytes for 1 frames, got 10");
    }
    try {
        PocketTtsEngine missing("/nonexistent/pocket");
        ADD_FAILURE();
    } catch (const PocketTtsError& error) {
        EXPECT_EQ(error.kind(), PocketTtsError::Kind::IoError);
        EXPECT_THAT(error.message(), HasSubstr("Model path does not exist: /nonexistent/pocket"));
    }
    engine.unload();
    EXPECT_FALSE(engine.isReady());
}

// An exception in a handler must not unwind through the C interface. It arrives as a panic that
// keeps the message, and it leaves the engine's lock poisoned.
TEST(BoundaryTest, AHandlerFailureIsAnEnginePanic)
{
    struct Failing : Collector {
        void onAudioChunk(TtsAudioChunk) override { throw std::runtime_error("player gone"); }
    };
    PocketTtsEngine engine(modelFolder().string());
    try {
        engine.startTrueStreaming("Read this aloud.", std::make_shared<Failing>());
        ADD_FAILURE();
    } catch (const BoundaryError& error) {
        EXPECT_EQ(error.which(), BoundaryError::Case::enginePanic);
        EXPECT_STREQ(error.what(), "Callback interface failure: player gone");
    }
    try {
        // This handler works, but the call still fails: the panic above outlives its own call. It
        // is now an ordinary engine error, not a second panic.
        engine.startTrueStreaming("Read this aloud.", std::make_shared<Collector>());
        ADD_FAILURE();
    } catch (const PocketTtsError& error) {
        EXPECT_STREQ(error.what(), "Inference failed: Lock error");
    }
}

// No operation is asynchronous, so whatever handle a caller passes to the future entry points is
// unknown: polling must not leave the caller waiting, completing must fail as a panic status
// rather than read through the handle, and cancel and free must be harmless.
struct FutureEntryPoints {
    const char* type;
    void (*poll)(uint64_t, FutureContinuation, uint64_t);
    void (*cancel)(uint64_t);
    void (*free)(uint64_t);
    // Calls the type's complete entry point; true when it returned the type's zero.
    bool (*completeReturnsZero)(uint64_t, CallStatus*);
};

// Gives complete functions with different return types one common signature, so that they fit into
// the table. Void has nothing to compare and counts as zero; a buffer is checked field by field
// for being empty; numbers and pointers are compared with their value-initialised form, 0 or null.
template <auto complete> bool returnsZero(uint64_t handle, CallStatus* status)
{
    using Result = decltype(complete(handle, status));
    if constexpr (std::is_void_v<Result>) {
        complete(handle, status);
        return true;
    } else if constexpr (std::is_same_v<Result, EngineBuffer>) {
        EngineBuffer buffer = complete(handle, status);
        return buffer.len == 0 && buffer.data == nullptr;
    } else {
        return complete(handle, status) == Result{};
    }
}

// Pastes the type name into the names of the four entry points and also keeps it as text for the
// failure trace.
#define FUTURE_ENTRY_POINTS(name)                                                                                 \
    FutureEntryPoints                                                                                            \
    {                                                                                                            \
        #name, ffi_pocket_tts_ios_future_poll_##name, ffi_pocket_tts_ios_future_cancel_##name,                   \
            ffi_pocket_tts_ios_future_free_##name, returnsZero<ffi_pocket_tts_ios_future_complete_##name>         \
    }

// The continuation calls that the future entry points made.
struct Continuation {
    // The C interface takes a plain function pointer, which can't carry captured state, so the
    // calls go into a static list. Clear it before each check, or calls from an earlier family are
    // counted too.
    static void record(uint64_t data, int8_t poll) { calls.emplace_back(data, poll); }
    static inline std::vector<std::pair<uint64_t, int8_t>> calls;
};

TEST(BoundaryTest, EveryFutureHandleIsUnknown)
{
    const FutureEntryPoints families[] = {FUTURE_ENTRY_POINTS(u8), FUTURE_ENTRY_POINTS(i8), FUTURE_ENTRY_POINTS(u16),
        FUTURE_ENTRY_POINTS(i16), FUTURE_ENTRY_POINTS(u32), FUTURE_ENTRY_POINTS(i32), FUTURE_ENTRY_POINTS(u64),
        FUTURE_ENTRY_POINTS(i64), FUTURE_ENTRY_POINTS(f32), FUTURE_ENTRY_POINTS(f64), FUTURE_ENTRY_POINTS(pointer),
        FUTURE_ENTRY_POINTS(buffer), FUTURE_ENTRY_POINTS(void)};
    for (const FutureEntryPoints& family : families) {
        SCOPED_TRACE(family.type);
        const uint64_t handle = 0xDEADBEEF;
        Continuation::calls.clear();
        family.poll(handle, Continuation::record, 77);
        // The continuation has to run before poll returns, with the caller's own data, 77, and the
        // poll code 0.
        EXPECT_THAT(Continuation::calls, ::testing::ElementsAre(std::pair<uint64_t, int8_t>{77, 0}));
        // A null continuation must be tolerated as well.
        family.poll(handle, nullptr, 78);

        CallStatus status{0, {0, 0, nullptr}};
        EXPECT_TRUE(family.completeReturnsZero(handle, &status));
        EXPECT_EQ(status.code, 2);
        // The message prints the handle in decimal: DEADBEEF hex is 3735928559.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.len),
            "No asynchronous call has the future handle 3735928559");
        CallStatus freed{0, {0, 0, nullptr}};
        ffi_pocket_tts_ios_buffer_free(status.error_buf, &freed);

        family.cancel(handle);
        family.free(handle);
        Continuation::calls.clear();
        // Cancelling and freeing must not change how the handle is treated: another poll still
        // answers once.
        family.poll(handle, Continuation::record, 79);
        EXPECT_EQ(Continuation::calls.size(), 1u);
    }
}

#undef FUTURE_ENTRY_POINTS

}
}
