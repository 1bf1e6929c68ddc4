// The engine side of the C call boundary: buffers, argument and result forms, the engine
// handle's reference count, the event-handler callback table and the panic status. No
// C++ exception leaves an entry point.
#include "engine.h"
#include "ffi/interface_checksums.h"
#include "ffi/pocket_tts_ffi.h"
#include "ffi/wire.h"

#include <atomic>
#include <cstring>
#include <optional>

using namespace velmio::speech_engine;
using velmio::speech_engine::ffi::WireError;
using velmio::speech_engine::ffi::WireReader;
using velmio::speech_engine::ffi::WireWriter;

namespace {

// What the application's opaque engine pointer refers to. The count starts at 1 for the pointer
// the constructor returns; clone adds one, and free and each method call use one up, so a caller
// who wants to keep the handle clones it before a method call.
struct EngineHandle {
    std::atomic<std::int64_t> references{1};
    std::shared_ptr<PocketTTSEngine> engine;
};

// An operation's PocketTTSError on its way to status 1.
struct ErrorResult {
    PocketTTSError error;
};

// Copies into an array that the receiver owns and returns through ffi_pocket_tts_ios_buffer_free.
// Capacity equals length, and empty input gives a null pointer without an allocation.
EngineBuffer make_buffer(const std::string& bytes)
{
    EngineBuffer buffer{0, 0, nullptr};
    if (bytes.empty())
        return buffer;
    buffer.data = new std::uint8_t[bytes.size()];
    std::memcpy(buffer.data, bytes.data(), bytes.size());
    buffer.capacity = buffer.len = bytes.size();
    return buffer;
}

// The array has to come from new[], as in make_buffer and the alloc and reserve entry points. Null
// is allowed, since delete[] ignores it.
void free_buffer(EngineBuffer buffer)
{
    delete[] buffer.data;
}

// Uses the buffer up: its bytes are copied out and its array freed, so an argument can be read
// just once and its sender must not touch it again.
std::string take_bytes(EngineBuffer buffer)
{
    std::string bytes(reinterpret_cast<const char*>(buffer.data), static_cast<std::size_t>(buffer.len));
    free_buffer(buffer);
    return bytes;
}

// Layout of an error under status 1: the kind as a 32-bit number, then the message. The number is
// the enumerator's own value, so renumbering the enum changes what the application reads.
std::string serialise_error(const PocketTTSError& error)
{
    WireWriter writer;
    writer.i32(static_cast<std::int32_t>(error.kind()));
    writer.text(error.message());
    return writer.bytes();
}

// Turns a failed result into an exception for guarded to catch, which lets the entry points chain
// their steps; on success the value is moved out.
template <class T> T unwrap(EngineResult<T> result)
{
    if (!result)
        throw ErrorResult{result.error()};
    return std::move(result.value());
}

// Runs an entry point's work, filling the status from how it ended.
template <class R, class Work> R guarded(CallStatus* status, R fallback, Work&& work)
{
    // The status is not written on success, so its code has to be 0 beforehand.
    try {
        return work();
    } catch (const ErrorResult& failure) {
        // Code 1 comes with a serialised error, code 2 with a bare message, so the receiver has to
        // look at the code before reading the buffer. The buffer is the receiver's to free in both
        // cases.
        status->code = 1;
        status->error_buf = make_buffer(serialise_error(failure.error));
    } catch (const std::exception& panic) {
        status->code = 2;
        status->error_buf = make_buffer(panic.what());
    } catch (...) {
        status->code = 2;
        status->error_buf = make_buffer("Unknown panic!");
    }
    return fallback;
}

template <class Work> void guarded_void(CallStatus* status, Work&& work)
{
    // guarded needs a value to return, so the work is wrapped to yield a 0 that is dropped.
    guarded(status, 0, [&] {
        work();
        return 0;
    });
}

// No operation is asynchronous, so no future handle is valid (see pocket_tts_ffi.h).
void poll_no_future(FutureContinuation continuation, uint64_t callback_data)
{
    // Called at once, inside the poll, so that a caller waiting for it can go on to complete,
    // where it gets the error.
    if (continuation)
        continuation(callback_data, 0);
}

template <class R> R complete_no_future(uint64_t handle, CallStatus* status, R zero)
{
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    // The exception ends as status 2, and `zero` is returned.
    return guarded(status, zero, [&]() -> R {
        throw EnginePanic("No asynchronous call has the future handle " + std::to_string(handle));
    });
}

// Marked noreturn because the catch blocks of bytes_argument and config_argument end with it and
// return nothing. A malformed argument therefore ends as status 2, not as a PocketTTSError.
[[noreturn]] void conversion_failure(const char* argument, const std::string& reason)
{
    throw EnginePanic(std::string("Failed to convert arg '") + argument + "': " + reason);
}

// For strings, which fill the buffer bare, with no wire form around them. take_bytes runs first,
// so the buffer is freed even when the check fails.
std::string string_argument(EngineBuffer buffer, const char* name)
{
    std::string text = take_bytes(buffer);
    // Checked although the application sends valid UTF-8: bytes across a C entry are outside input.
    if (!ffi::is_valid_utf8(text))
        conversion_failure(name, "invalid UTF-8");
    return text;
}

// Unlike a string, a byte array arrives in wire form and has to be unpacked. The reader works on
// `raw`, which therefore has to stay alive until the bytes are out.
std::string bytes_argument(EngineBuffer buffer, const char* name)
{
    std::string raw = take_bytes(buffer);
    try {
        WireReader reader(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        std::string bytes = reader.text();
        reader.finish();
        return bytes;
    } catch (const WireError& error) {
        conversion_failure(name, error.what());
    }
}

TTSConfig config_argument(EngineBuffer buffer)
{
    std::string raw = take_bytes(buffer);
    try {
        WireReader reader(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        // The fields are told apart by position, so this order has to match serialise(const
        // TTSConfig&) and the application's side. If one can't be read, the exception discards the
        // partly filled config.
        TTSConfig config;
        config.voice_index = reader.u32();
        config.temperature = reader.f32();
        config.top_p = reader.f32();
        config.speed = reader.f32();
        config.consistency_steps = reader.u32();
        config.use_fixed_seed = reader.boolean();
        config.seed = reader.u32();
        reader.finish();
        return config;
    } catch (const WireError& error) {
        conversion_failure("config", error.what());
    }
}

std::string serialise(const TTSConfig& config)
{
    WireWriter writer;
    writer.u32(config.voice_index);
    writer.f32(config.temperature);
    writer.f32(config.top_p);
    writer.f32(config.speed);
    writer.u32(config.consistency_steps);
    writer.boolean(config.use_fixed_seed);
    writer.u32(config.seed);
    return writer.bytes();
}

// The receiver finds these fields by position too, so adding or moving one needs the same change
// there.
std::string serialise(const SynthesisResult& result)
{
    WireWriter writer;
    writer.text(result.audio_data);
    writer.u32(result.sample_rate);
    writer.u32(result.channels);
    writer.f64(result.duration_seconds);
    return writer.bytes();
}

std::string serialise(const AudioChunk& chunk)
{
    WireWriter writer;
    writer.text(chunk.audio_data);
    writer.u32(chunk.sample_rate);
    writer.boolean(chunk.is_final);
    return writer.bytes();
}

// Takes over the call's reference of the handle and releases it when the call ends.
class HandleReference {
public:
    explicit HandleReference(void* pointer)
        : handle_(static_cast<EngineHandle*>(pointer))
    {
        // When a constructor throws, the destructor doesn't run, so a null handle never reaches
        // the count.
        if (!handle_)
            throw EnginePanic("null engine handle");
    }
    ~HandleReference()
    {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last
        // reference. A call still running holds its own, which is why a free during a synthesis
        // doesn't delete the engine under it.
        if (handle_->references.fetch_sub(1) == 1)
            delete handle_;
    }
    // A copy would release the same reference twice.
    HandleReference(const HandleReference&) = delete;
    HandleReference& operator=(const HandleReference&) = delete;
    PocketTTSEngine& engine() const { return *handle_->engine; }

private:
    EngineHandle* handle_;
};

// Tested before registered_vtable is used and set after it is first filled, so a thread that sees
// true finds that table complete.
std::atomic<bool> vtable_registered{false};
TTSEventHandlerVTable registered_vtable;

// Forwards the handler methods to the application's callback table.
class ForeignHandler : public TTSEventHandler {
public:
    explicit ForeignHandler(std::uint64_t handle)
        : handle_(handle)
    {
    }
    ~ForeignHandler() override
    {
        // Tests the flag directly because table() throws, and an exception leaving a destructor
        // ends the program.
        if (vtable_registered)
            registered_vtable.free(handle_);
    }
    void on_audio_chunk(AudioChunk chunk) override
    {
        // Zeroed first, so a callback that leaves the status alone counts as a success.
        CallStatus status{0, {0, 0, nullptr}};
        // The chunk's buffer becomes the callback's to free; nothing here releases it. check then
        // turns a reported failure into an EnginePanic thrown at the code that called the handler.
        table().on_audio_chunk(handle_, make_buffer(serialise(chunk)), nullptr, &status);
        check(status);
    }
    void on_progress(float progress) override
    {
        CallStatus status{0, {0, 0, nullptr}};
        table().on_progress(handle_, progress, nullptr, &status);
        check(status);
    }
    void on_complete() override
    {
        CallStatus status{0, {0, 0, nullptr}};
        table().on_complete(handle_, nullptr, &status);
        check(status);
    }
    void on_error(std::string message) override
    {
        CallStatus status{0, {0, 0, nullptr}};
        // The message travels bare, as string arguments do, whereas a chunk is put in wire form.
        table().on_error(handle_, make_buffer(message), nullptr, &status);
        check(status);
    }

private:
    static const TTSEventHandlerVTable& table()
    {
        if (!vtable_registered)
            throw EnginePanic("TTSEventHandler callback table used before it was registered");
        return registered_vtable;
    }
    static void check(CallStatus& status)
    {
        if (status.code == 0)
            return;
        // Taken before the codes are told apart, because the buffer has to be freed under code 1
        // as well, where its text isn't used.
        std::string message = take_bytes(status.error_buf);
        if (status.code == 1)
            throw EnginePanic("Callback interface method returned unexpected error");
        throw EnginePanic("Callback interface failure: " + message);
    }
    // The application's own number for its handler, passed back unchanged with each callback and
    // given to `free` by the destructor.
    std::uint64_t handle_;
};

// `index` is a position in ffi::signatures. The numbers in the functions below and the order of
// that table have to change together, or an entry point reports another one's checksum.
constexpr std::uint16_t checksum_of(std::size_t index)
{
    return ffi::checksum(ffi::signatures[index]);
}

}

extern "C" {

uint32_t ffi_pocket_tts_ios_contract_version(void)
{
    return ffi::contract_version;
}

uint16_t ffi_pocket_tts_ios_checksum_func_available_voices(void) { return checksum_of(0); }
uint16_t ffi_pocket_tts_ios_checksum_func_version(void) { return checksum_of(1); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_cancel(void) { return checksum_of(2); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_clear_reference_audio(void) { return checksum_of(3); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_configure(void) { return checksum_of(4); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_decode_latents(void) { return checksum_of(5); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_get_config(void) { return checksum_of(6); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_is_ready(void) { return checksum_of(7); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_model_version(void) { return checksum_of(8); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_parameter_count(void) { return checksum_of(9); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_set_reference_audio(void) { return checksum_of(10); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_start_true_streaming(void) { return checksum_of(11); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_synthesize(void) { return checksum_of(12); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_synthesize_with_voice(void) { return checksum_of(13); }
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_unload(void) { return checksum_of(14); }
uint16_t ffi_pocket_tts_ios_checksum_constructor_pocketttsengine_new(void) { return checksum_of(15); }
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_audio_chunk(void) { return checksum_of(16); }
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_progress(void) { return checksum_of(17); }
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_complete(void) { return checksum_of(18); }
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_error(void) { return checksum_of(19); }

EngineBuffer ffi_pocket_tts_ios_buffer_alloc(uint64_t size, CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr}, [&] {
        EngineBuffer buffer{0, 0, nullptr};
        if (size > 0) {
            // The trailing () zeroes the array: len covers all of it from the start, so the
            // receiver would otherwise see indeterminate bytes.
            buffer.data = new std::uint8_t[size]();
            buffer.capacity = buffer.len = size;
        }
        return buffer;
    });
}

EngineBuffer ffi_pocket_tts_ios_buffer_from_bytes(ForeignBytes bytes, CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr}, [&] {
        // Null with length 0 passes and gives an empty buffer. The sign has to be tested before
        // the cast below, which would turn −1 into a huge size. The bytes are copied, so the
        // application keeps its own.
        if (bytes.len < 0 || (bytes.data == nullptr && bytes.len != 0))
            throw EnginePanic("ForeignBytes with a negative length or a null pointer");
        return make_buffer(std::string(reinterpret_cast<const char*>(bytes.data), static_cast<std::size_t>(bytes.len)));
    });
}

void ffi_pocket_tts_ios_buffer_free(EngineBuffer buffer, CallStatus* status)
{
    guarded_void(status, [&] { free_buffer(buffer); });
}

EngineBuffer ffi_pocket_tts_ios_buffer_reserve(EngineBuffer buffer, uint64_t additional, CallStatus* status)
{
    // The fallback is the buffer itself: if the allocation throws, the old array hasn't been freed
    // yet and still belongs to the caller.
    return guarded(status, buffer, [&] {
        // Capacity 10 with 6 used has room for 4 more, so the same buffer comes back; asking for 5
        // allocates 11, with nothing to spare, and copies 6 bytes. In both cases the caller goes
        // on with the returned buffer, as the old one may be gone.
        if (buffer.capacity - buffer.len >= additional)
            return buffer;
        EngineBuffer grown{buffer.len + additional, buffer.len, new std::uint8_t[buffer.len + additional]()};
        if (buffer.len)
            std::memcpy(grown.data, buffer.data, buffer.len);
        free_buffer(buffer);
        return grown;
    });
}

EngineBuffer pocket_tts_ios_fn_func_version(CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr}, [&] { return make_buffer(version()); });
}

EngineBuffer pocket_tts_ios_fn_func_available_voices(CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr}, [&] {
        std::vector<PocketVoiceInfo> voices = available_voices();
        WireWriter writer;
        // A count, then four fields for each voice in this order, which the reader has to follow.
        writer.i32(static_cast<std::int32_t>(voices.size()));
        for (const PocketVoiceInfo& voice : voices) {
            writer.u32(voice.index);
            writer.text(voice.name);
            writer.text(voice.gender);
            writer.text(voice.description);
        }
        return make_buffer(writer.bytes());
    });
}

void* pocket_tts_ios_fn_constructor_pocketttsengine_new(EngineBuffer model_path, CallStatus* status)
{
    return guarded(status, static_cast<void*>(nullptr), [&]() -> void* {
        std::string path = string_argument(model_path, "model_path");
        // Unwrapped before the handle is allocated, so a failed creation leaves no handle behind
        // and returns null with status 1.
        std::shared_ptr<PocketTTSEngine> engine = unwrap(PocketTTSEngine::create(path));
        auto* handle = new EngineHandle;
        handle->engine = std::move(engine);
        return handle;
    });
}

void* pocket_tts_ios_fn_clone_pocketttsengine(void* engine, CallStatus* status)
{
    return guarded(status, static_cast<void*>(nullptr), [&] {
        if (!engine)
            throw EnginePanic("null engine handle");
        // The same pointer comes back with a higher count. The caller has to own a reference while
        // this runs, or the handle may already be deleted.
        static_cast<EngineHandle*>(engine)->references.fetch_add(1);
        return engine;
    });
}

void pocket_tts_ios_fn_free_pocketttsengine(void* engine, CallStatus* status)
{
    // The variable needs its name: as a statement, `HandleReference(engine);` would declare a
    // variable called engine. Its destructor drops the reference at the closing brace.
    guarded_void(status, [&] { HandleReference released(engine); });
}

void pocket_tts_ios_fn_method_pocketttsengine_cancel(void* engine, CallStatus* status)
{
    // The temporary lives to the end of the full expression, so the reference is held until cancel
    // has returned.
    guarded_void(status, [&] { HandleReference(engine).engine().cancel(); });
}

void pocket_tts_ios_fn_method_pocketttsengine_clear_reference_audio(void* engine, CallStatus* status)
{
    guarded_void(status, [&] { HandleReference(engine).engine().clear_reference_audio(); });
}

void pocket_tts_ios_fn_method_pocketttsengine_configure(void* engine, EngineBuffer config, CallStatus* status)
{
    guarded_void(status, [&] {
        HandleReference reference(engine);
        // The argument is decoded before configure is entered, so a malformed buffer leaves the
        // engine's settings alone.
        unwrap(reference.engine().configure(config_argument(config)));
    });
}

EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_decode_latents(void* engine, EngineBuffer latents_data,
    uint32_t num_frames, CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr}, [&] {
        HandleReference reference(engine);
        std::string bytes = bytes_argument(latents_data, "latents_data");
        // Reads from the inside out: decode, throw on failure, put the result in wire form, copy
        // it into a buffer. `reference` is declared first and so outlives all of it.
        return make_buffer(serialise(unwrap(reference.engine().decode_latents(bytes, num_frames))));
    });
}

EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_get_config(void* engine, CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr},
        [&] { return make_buffer(serialise(HandleReference(engine).engine().get_config())); });
}

int8_t pocket_tts_ios_fn_method_pocketttsengine_is_ready(void* engine, CallStatus* status)
{
    // A 0 can mean not ready or failed; the status tells which.
    return guarded(status, static_cast<int8_t>(0),
        [&] { return static_cast<int8_t>(HandleReference(engine).engine().is_ready() ? 1 : 0); });
}

EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_model_version(void* engine, CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr},
        [&] { return make_buffer(HandleReference(engine).engine().model_version()); });
}

uint64_t pocket_tts_ios_fn_method_pocketttsengine_parameter_count(void* engine, CallStatus* status)
{
    return guarded(status, static_cast<uint64_t>(0), [&] { return HandleReference(engine).engine().parameter_count(); });
}

void pocket_tts_ios_fn_method_pocketttsengine_set_reference_audio(void* engine, EngineBuffer audio_data,
    uint32_t sample_rate, CallStatus* status)
{
    guarded_void(status, [&] {
        HandleReference reference(engine);
        std::string bytes = bytes_argument(audio_data, "audio_data");
        unwrap(reference.engine().set_reference_audio(bytes, sample_rate));
    });
}

void pocket_tts_ios_fn_method_pocketttsengine_start_true_streaming(void* engine, EngineBuffer text, uint64_t handler,
    CallStatus* status)
{
    guarded_void(status, [&] {
        HandleReference reference(engine);
        // Made before the text is read: from here on the forwarder owns the handler, so text that
        // fails the UTF-8 check still leads to its release through the table's `free`.
        auto forwarder = std::make_unique<ForeignHandler>(handler);
        std::string phrase = string_argument(text, "text");
        unwrap(reference.engine().start_true_streaming(phrase, std::move(forwarder)));
    });
}

EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_synthesize(void* engine, EngineBuffer text, CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr}, [&] {
        HandleReference reference(engine);
        // Frees the text's buffer before the synthesis starts; the engine works on the copy.
        std::string phrase = string_argument(text, "text");
        return make_buffer(serialise(unwrap(reference.engine().synthesize(phrase))));
    });
}

EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_synthesize_with_voice(void* engine, EngineBuffer text,
    uint32_t voice_index, CallStatus* status)
{
    return guarded(status, EngineBuffer{0, 0, nullptr}, [&] {
        HandleReference reference(engine);
        std::string phrase = string_argument(text, "text");
        return make_buffer(serialise(unwrap(reference.engine().synthesize_with_voice(phrase, voice_index))));
    });
}

void pocket_tts_ios_fn_method_pocketttsengine_unload(void* engine, CallStatus* status)
{
    // Unloading is not freeing: the handle and its engine object stay until the last reference
    // goes, and this call uses up just its own.
    guarded_void(status, [&] { HandleReference(engine).engine().unload(); });
}

void pocket_tts_ios_fn_init_callback_vtable_ttseventhandler(const TTSEventHandlerVTable* vtable)
{
    // Null is ignored, and a table registered earlier stays in force.
    if (!vtable)
        return;
    // Copied by value, so the application's struct may go away after this call, but the functions
    // it points to have to remain callable.
    registered_vtable = *vtable;
    vtable_registered = true;
}


// Defines four entry points for one value type, their names joined by ##. Cancel and free are
// empty because no future exists to act on, and complete returns `zero` with status 2.
#define FUTURE_ENTRY_POINTS(name, type, zero)                                                                  \
    void ffi_pocket_tts_ios_future_poll_##name(uint64_t, FutureContinuation continuation, uint64_t callback_data) \
    {                                                                                                           \
        poll_no_future(continuation, callback_data);                                                           \
    }                                                                                                           \
    void ffi_pocket_tts_ios_future_cancel_##name(uint64_t) {}                                                   \
    void ffi_pocket_tts_ios_future_free_##name(uint64_t) {}                                                     \
    type ffi_pocket_tts_ios_future_complete_##name(uint64_t handle, CallStatus* status)                        \
    {                                                                                                           \
        return complete_no_future<type>(handle, status, zero);                                                  \
    }

// The EngineBuffer value near the end of this list is wrapped in parentheses because its commas
// would otherwise split it into several macro arguments.
FUTURE_ENTRY_POINTS(u8, uint8_t, 0)
FUTURE_ENTRY_POINTS(i8, int8_t, 0)
FUTURE_ENTRY_POINTS(u16, uint16_t, 0)
FUTURE_ENTRY_POINTS(i16, int16_t, 0)
FUTURE_ENTRY_POINTS(u32, uint32_t, 0)
FUTURE_ENTRY_POINTS(i32, int32_t, 0)
FUTURE_ENTRY_POINTS(u64, uint64_t, 0)
FUTURE_ENTRY_POINTS(i64, int64_t, 0)
FUTURE_ENTRY_POINTS(f32, float, 0.0f)
FUTURE_ENTRY_POINTS(f64, double, 0.0)
FUTURE_ENTRY_POINTS(pointer, void*, nullptr)
FUTURE_ENTRY_POINTS(buffer, EngineBuffer, (EngineBuffer{0, 0, nullptr}))
#undef FUTURE_ENTRY_POINTS

void ffi_pocket_tts_ios_future_poll_void(uint64_t, FutureContinuation continuation, uint64_t callback_data)
{
    poll_no_future(continuation, callback_data);
}

void ffi_pocket_tts_ios_future_cancel_void(uint64_t) {}

void ffi_pocket_tts_ios_future_free_void(uint64_t) {}

void ffi_pocket_tts_ios_future_complete_void(uint64_t handle, CallStatus* status)
{
    // Uses int because `zero` can't be a void parameter; the returned 0 is dropped and the status
    // carries the error.
    complete_no_future<int>(handle, status, 0);
}

}
