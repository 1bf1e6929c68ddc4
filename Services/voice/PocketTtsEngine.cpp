/*
 * Turns C++ calls into calls of the engine's C functions, and its replies back into C++ values or
 * exceptions. An instance method hands the engine a fresh clone of handle_, passes byte arguments
 * in engine buffers, and checks the CallStatus before it touches a result. Returned buffers are
 * copied and freed first, then decoded. Events travel the other way: startTrueStreaming files the
 * handler in a process-wide map, and the engine calls back through handlerTable with that entry's
 * number. The contract check has to succeed before the engine is used, because it also registers
 * the table.
 */
#include "PocketTtsEngine.h"

#include "ffi/interface_checksums.h"
#include "ffi/pocket_tts_ffi.h"
#include "ffi/wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace velmio {

using speech_engine::ffi::WireError;
using speech_engine::ffi::WireReader;
using speech_engine::ffi::WireWriter;

namespace {

// Ends the process through abort, so no caller can catch this and no destructor runs on the way
// out.
[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "PocketTtsEngine: %s\n", message.c_str());
    std::abort();
}

// Only enginePanic and invalidText use `message`; for the other cases it is dropped in favour of a
// fixed sentence.
std::string describe(BoundaryError::Case which, const std::string& message)
{
    switch (which) {
    case BoundaryError::Case::bufferOverflow:
        return "Reading the requested value would read past the end of the buffer";
    case BoundaryError::Case::incompleteData:
        return "The buffer still has data after lifting its containing value";
    case BoundaryError::Case::unexpectedOptionalTag:
        return "Unexpected optional tag; should be 0 or 1";
    case BoundaryError::Case::unexpectedEnumCase:
        return "Raw enum value doesn't match any cases";
    case BoundaryError::Case::unexpectedNullPointer:
        return "Raw pointer value was null";
    case BoundaryError::Case::unexpectedCallStatusCode:
        return "The engine returned a call status code this wrapper does not know";
    case BoundaryError::Case::unexpectedCallError:
        return "CALL_ERROR but no errorClass specified";
    case BoundaryError::Case::unexpectedStaleHandle:
        return "The object in the handle map has been dropped already";
    case BoundaryError::Case::enginePanic:
    case BoundaryError::Case::invalidText:
        return message;
    }
    // Reached only by a Case value outside the enumeration, which no branch above handles.
    return message;
}

// Every kind except Leftover and BadTag becomes bufferOverflow, so a newly added kind is reported
// as a read past the end until it gets its own case here.
BoundaryError fromWire(const WireError& error)
{
    switch (error.kind) {
    case WireError::Kind::Leftover:
        return BoundaryError(BoundaryError::Case::incompleteData);
    case WireError::Kind::BadTag:
        return BoundaryError(BoundaryError::Case::unexpectedOptionalTag);
    default:
        return BoundaryError(BoundaryError::Case::bufferOverflow);
    }
}

// Reads a value with `read`, requiring the bytes to be exhausted after it.
template <class Read> auto lift(const std::string& bytes, Read&& read)
{
    try {
        WireReader reader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        auto value = read(reader);
        // A value that decodes but leaves bytes behind means the two sides disagree on the layout,
        // so it is reported as incompleteData instead of being returned.
        reader.finish();
        return value;
    } catch (const WireError& error) {
        // Only WireError is translated. A BoundaryError thrown inside `read`, such as
        // unexpectedEnumCase, passes through unchanged.
        throw fromWire(error);
    }
}

// The buffer's bytes, the buffer returned to the engine.
std::string takeBuffer(EngineBuffer buffer)
{
    // The copy comes first because the memory belongs to the engine and is gone after the free.
    // The caller must not use `buffer` again.
    std::string bytes(reinterpret_cast<const char*>(buffer.data), static_cast<std::size_t>(buffer.len));
    CallStatus status{0, {0, 0, nullptr}};
    ffi_pocket_tts_ios_buffer_free(buffer, &status);
    return bytes;
}

std::string checkedText(const std::string& text, const char* argument)
{
    if (!speech_engine::ffi::is_valid_utf8(text))
        throw BoundaryError(BoundaryError::Case::invalidText,
            std::string("Failed to convert arg '") + argument + "': invalid UTF-8");
    return text;
}

// Nothing here frees the returned buffer: it is meant to be passed on to the engine, as a call
// argument or inside a status.
EngineBuffer lower(const std::string& bytes)
{
    // The length crosses as a signed 32-bit number. 2147483647 bytes still fit; one more would not
    // survive the cast below, so the process stops instead.
    if (bytes.size() > 0x7fffffffu)
        fatal("a value of " + std::to_string(bytes.size()) + " bytes cannot cross the boundary");
    CallStatus status{0, {0, 0, nullptr}};
    EngineBuffer buffer = ffi_pocket_tts_ios_buffer_from_bytes(
        ForeignBytes{static_cast<std::int32_t>(bytes.size()), reinterpret_cast<const std::uint8_t*>(bytes.data())},
        &status);
    if (status.code != 0)
        fatal("the engine could not take an argument buffer");
    return buffer;
}

// Binary arguments, audio and latents, are framed by the writer and skip the UTF-8 check. Text
// arguments go to lower() as they are, after checkedText.
std::string lowerBytes(const std::string& bytes)
{
    WireWriter writer;
    writer.text(bytes);
    return writer.bytes();
}

// The order of the reads is the wire layout, so reordering them would assign wrong values without
// any type error. audioData is binary and therefore does not go through readText.
TtsSynthesisResult readSynthesisResult(const std::string& bytes)
{
    return lift(bytes, [](WireReader& reader) {
        TtsSynthesisResult result;
        result.audioData = reader.text();
        result.sampleRate = reader.u32();
        result.channels = reader.u32();
        result.durationSeconds = reader.f64();
        return result;
    });
}

// Incoming counterpart of checkedText: the bytes are returned unchanged or not at all, with no
// replacement characters put in.
std::string readText(const std::string& bytes)
{
    if (!speech_engine::ffi::is_valid_utf8(bytes))
        throw BoundaryError(BoundaryError::Case::invalidText, "The engine sent text that is not valid UTF-8");
    return bytes;
}

// The handlers of running streams, by handle; handles are never reused.
struct CallbackHandleMap {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<TtsEventHandler>> handlers;
    std::uint64_t next = 1;

    std::uint64_t insert(std::shared_ptr<TtsEventHandler> handler)
    {
        std::lock_guard lock(mutex);
        // Counting starts at 1, so 0 can only appear once the 64-bit counter has wrapped. Stopping
        // there keeps a late callback from reaching some other stream's handler.
        if (next == 0)
            fatal("callback handle counter wrapped around");
        std::uint64_t handle = next++;
        handlers.emplace(handle, std::move(handler));
        return handle;
    }
    // Returns a shared reference and releases the lock before the handler runs. A handler may
    // therefore start another stream without deadlocking on the map, and it stays alive during its
    // call even if its entry is removed meanwhile.
    std::shared_ptr<TtsEventHandler> find(std::uint64_t handle)
    {
        std::lock_guard lock(mutex);
        auto found = handlers.find(handle);
        if (found == handlers.end())
            throw BoundaryError(BoundaryError::Case::unexpectedStaleHandle);
        return found->second;
    }
    bool remove(std::uint64_t handle)
    {
        std::lock_guard lock(mutex);
        return handlers.erase(handle) > 0;
    }
};

CallbackHandleMap& handlerMap()
{
    static CallbackHandleMap map;
    return map;
}

// Code 2 is the code that checkStatus reads as a panic in the other direction. The message buffer
// is left in the status for the engine to take.
void failStatus(CallStatus* status, const std::string& message)
{
    status->code = 2;
    status->error_buf = lower(message);
}

// Runs a handler method for the engine: a missing handle or an unreadable buffer sets status 2.
template <class Work> void callHandler(std::uint64_t handle, CallStatus* status, Work&& work)
{
    try {
        // The lookup sits inside the try because an exception must not unwind into the engine's C
        // frames. Both a stale handle and an exception from the handler itself, if derived from
        // std::exception, end up in the status.
        work(handlerMap().find(handle));
    } catch (const std::exception& error) {
        failStatus(status, error.what());
    }
}

// The slots are positional: audio chunk, progress, complete, error, free. The chunk and error
// slots have the same parameter types, so swapping them would still compile and send audio to
// onError. The table has static storage because the engine is given its address.
const TTSEventHandlerVTable handlerTable = {
    [](std::uint64_t handle, EngineBuffer chunk, void*, CallStatus* status) {
        // Taken before the handle is looked up, so the engine's buffer is freed even when no
        // handler is found.
        std::string bytes = takeBuffer(chunk);
        callHandler(handle, status, [&](const std::shared_ptr<TtsEventHandler>& handler) {
            handler->onAudioChunk(PocketTtsEngine::readAudioChunk(bytes));
        });
    },
    [](std::uint64_t handle, float progress, void*, CallStatus* status) {
        callHandler(handle, status, [&](const std::shared_ptr<TtsEventHandler>& handler) { handler->onProgress(progress); });
    },
    [](std::uint64_t handle, void*, CallStatus* status) {
        callHandler(handle, status, [&](const std::shared_ptr<TtsEventHandler>& handler) { handler->onComplete(); });
    },
    [](std::uint64_t handle, EngineBuffer message, void*, CallStatus* status) {
        std::string bytes = takeBuffer(message);
        callHandler(handle, status, [&](const std::shared_ptr<TtsEventHandler>& handler) {
            handler->onError(readText(bytes));
        });
    },
    [](std::uint64_t handle) {
        // Drops the map's reference, which destroys the handler unless someone else still holds
        // it. This slot has no status to report through, so an unknown handle is only printed.
        if (!handlerMap().remove(handle))
            std::printf("TtsEventHandler: handle %llu missing in free\n", static_cast<unsigned long long>(handle));
    },
};

using ChecksumEntry = std::uint16_t (*)();
// Entry i is compared with signatures[i], so both lists need the same order. The assertion below
// catches a missing entry but not two swapped ones; those would show up as a checksum mismatch at
// first use.
constexpr ChecksumEntry checksumEntries[] = {
    ffi_pocket_tts_ios_checksum_func_available_voices,
    ffi_pocket_tts_ios_checksum_func_version,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_cancel,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_clear_reference_audio,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_configure,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_decode_latents,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_get_config,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_is_ready,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_model_version,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_parameter_count,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_set_reference_audio,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_start_true_streaming,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_synthesize,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_synthesize_with_voice,
    ffi_pocket_tts_ios_checksum_method_pocketttsengine_unload,
    ffi_pocket_tts_ios_checksum_constructor_pocketttsengine_new,
    ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_audio_chunk,
    ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_progress,
    ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_complete,
    ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_error,
};
static_assert(std::size(checksumEntries) == speech_engine::ffi::signatures.size(), "one entry per signature");

// 0 when the engine was built from the same interface description, 1 for another
// contract version, 2 for another checksum.
int contractCheck()
{
    if (ffi_pocket_tts_ios_contract_version() != speech_engine::ffi::contract_version)
        return 1;
    for (std::size_t i = 0; i < std::size(checksumEntries); ++i)
        if (checksumEntries[i]() != speech_engine::ffi::checksum(speech_engine::ffi::signatures[i]))
            return 2;
    // The callbacks are registered only after the version and every checksum have matched. This
    // has to happen before the first stream, since the engine reaches the handlers through this
    // table.
    pocket_tts_ios_fn_init_callback_vtable_ttseventhandler(&handlerTable);
    return 0;
}

void ensureContract()
{
    static std::once_flag once;
    static int result = 0;
    // Threads that arrive during the first check wait for it and then see the same result. Later
    // calls only compare the stored number.
    std::call_once(once, [] { result = contractCheck(); });
    if (result == 1)
        fatal("the speech engine library was built for another contract version; clean and rebuild the project");
    if (result == 2)
        fatal("the speech engine library's interface checksum does not match; clean and rebuild the project");
}

// The status of a call: 0 returns, 1 throws the engine's error (or unexpectedCallError
// where the operation declares none), 2 throws enginePanic.
void checkStatus(CallStatus& status, bool declaresErrors)
{
    switch (status.code) {
    case 0:
        return;
    case 1: {
        // Taken before declaresErrors is tested, so the error buffer is freed on both paths.
        std::string bytes = takeBuffer(status.error_buf);
        if (!declaresErrors)
            throw BoundaryError(BoundaryError::Case::unexpectedCallError);
        throw PocketTtsEngine::readError(bytes);
    }
    case 2: {
        // The panic text becomes the exception's description; an empty one gets a fixed sentence
        // so that the description is never blank.
        std::string message = takeBuffer(status.error_buf);
        throw BoundaryError(BoundaryError::Case::enginePanic,
            message.empty() ? "The speech engine panicked" : message);
    }
    case 3:
        fatal("Cancellation not supported yet");
    default:
        throw BoundaryError(BoundaryError::Case::unexpectedCallStatusCode);
    }
}

// A call that declares no error: any failure is a programming fault.
template <class Work> auto infallible(Work&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::exception& error) {
        // Even a BoundaryError from decoding ends the process here. For example, a get_config
        // reply with one byte too many makes lift throw incompleteData, and getConfig aborts with
        // that text instead of throwing to its caller.
        fatal(std::string("unexpected failure of an infallible call: ") + error.what());
    }
}

}

BoundaryError::BoundaryError(Case which, std::string message)
    : case_(which)
    , description_(describe(which, message))
{
}

PocketTtsEngine::PocketTtsEngine(const std::string& modelPath)
{
    // Must come before the first engine call. It aborts on a mismatch, so nothing below runs
    // against a library with another interface.
    ensureContract();
    CallStatus status{0, {0, 0, nullptr}};
    void* handle = pocket_tts_ios_fn_constructor_pocketttsengine_new(lower(checkedText(modelPath, "model_path")), &status);
    // The status is read before the pointer, because a failed call explains itself there. A null
    // handle with status 0 is the case left over, reported as unexpectedNullPointer.
    checkStatus(status, true);
    if (!handle)
        throw BoundaryError(BoundaryError::Case::unexpectedNullPointer);
    // Assigned last. When the constructor throws, the destructor does not run, so handle_ is never
    // freed without having been set.
    handle_ = handle;
}

PocketTtsEngine::~PocketTtsEngine()
{
    CallStatus status{0, {0, 0, nullptr}};
    // Releases the object's own handle. A destructor must not throw, so a failure status aborts.
    pocket_tts_ios_fn_free_pocketttsengine(handle_, &status);
    if (status.code != 0)
        fatal("freeing the engine failed");
}

// Each clone is made for a single call and handed to it, while handle_ stays with the object.
// Nothing in this wrapper frees a clone, so take it after the argument checks that can throw.
void* PocketTtsEngine::clonedHandle()
{
    ensureContract();
    CallStatus status{0, {0, 0, nullptr}};
    void* clone = pocket_tts_ios_fn_clone_pocketttsengine(handle_, &status);
    if (status.code != 0)
        fatal("cloning the engine handle failed");
    return clone;
}

// The fields are written without names, so their order alone tells the reader what they are. It
// must match readConfig and the engine. The seed is written even when useFixedSeed is false, which
// keeps the set of fields constant.
std::string PocketTtsEngine::serialise(const TtsConfig& config)
{
    WireWriter writer;
    writer.u32(config.voiceIndex);
    writer.f32(config.temperature);
    writer.f32(config.topP);
    writer.f32(config.speed);
    writer.u32(config.consistencySteps);
    writer.boolean(config.useFixedSeed);
    writer.u32(config.seed);
    return writer.bytes();
}

// Mirrors serialise field by field. A config that goes through both should compare equal, so a new
// field has to be added to both at the same position.
TtsConfig PocketTtsEngine::readConfig(const std::string& bytes)
{
    return lift(bytes, [](WireReader& reader) {
        TtsConfig config;
        config.voiceIndex = reader.u32();
        config.temperature = reader.f32();
        config.topP = reader.f32();
        config.speed = reader.f32();
        config.consistencySteps = reader.u32();
        config.useFixedSeed = reader.boolean();
        config.seed = reader.u32();
        return config;
    });
}

// Called from the audio callback. A malformed chunk throws here, and callHandler turns that into a
// failure status, so onAudioChunk is not called for it.
TtsAudioChunk PocketTtsEngine::readAudioChunk(const std::string& bytes)
{
    return lift(bytes, [](WireReader& reader) {
        TtsAudioChunk chunk;
        chunk.audioData = reader.text();
        chunk.sampleRate = reader.u32();
        chunk.isFinal = reader.boolean();
        return chunk;
    });
}

PocketTtsError PocketTtsEngine::readError(const std::string& bytes)
{
    return lift(bytes, [](WireReader& reader) {
        std::int32_t kind = reader.i32();
        // The range is checked before the cast so that no Kind outside the enumeration can arise.
        // A 3 becomes TokenizationFailed, while 0 or 9 throws unexpectedEnumCase.
        if (kind < 1 || kind > 8)
            throw BoundaryError(BoundaryError::Case::unexpectedEnumCase);
        // The decoded error is returned, not thrown; checkStatus does the throwing.
        return PocketTtsError(static_cast<PocketTtsError::Kind>(kind), readText(reader.text()));
    });
}

void PocketTtsEngine::configure(const TtsConfig& config)
{
    // No text is validated in this call, so the clone can be taken before the argument is built.
    void* handle = clonedHandle();
    CallStatus status{0, {0, 0, nullptr}};
    pocket_tts_ios_fn_method_pocketttsengine_configure(handle, lower(serialise(config)), &status);
    checkStatus(status, true);
}

TtsConfig PocketTtsEngine::getConfig()
{
    return infallible([&] {
        void* handle = clonedHandle();
        CallStatus status{0, {0, 0, nullptr}};
        EngineBuffer result = pocket_tts_ios_fn_method_pocketttsengine_get_config(handle, &status);
        // With declaresErrors false, status 1 becomes unexpectedCallError, which the surrounding
        // infallible turns into an abort.
        checkStatus(status, false);
        return readConfig(takeBuffer(result));
    });
}

TtsSynthesisResult PocketTtsEngine::synthesize(const std::string& text)
{
    // The text is checked and lowered before the clone is taken. Invalid UTF-8 then throws while
    // this call holds nothing from the engine.
    EngineBuffer argument = lower(checkedText(text, "text"));
    void* handle = clonedHandle();
    CallStatus status{0, {0, 0, nullptr}};
    EngineBuffer result = pocket_tts_ios_fn_method_pocketttsengine_synthesize(handle, argument, &status);
    checkStatus(status, true);
    return readSynthesisResult(takeBuffer(result));
}

// The voice applies through the call's own argument, and the stored config is not rewritten here.
// The index is passed on unchecked, so a refusal arrives as the engine's error through
// checkStatus.
TtsSynthesisResult PocketTtsEngine::synthesizeWithVoice(const std::string& text, std::uint32_t voiceIndex)
{
    EngineBuffer argument = lower(checkedText(text, "text"));
    void* handle = clonedHandle();
    CallStatus status{0, {0, 0, nullptr}};
    EngineBuffer result =
        pocket_tts_ios_fn_method_pocketttsengine_synthesize_with_voice(handle, argument, voiceIndex, &status);
    checkStatus(status, true);
    return readSynthesisResult(takeBuffer(result));
}

void PocketTtsEngine::startTrueStreaming(const std::string& text, std::shared_ptr<TtsEventHandler> handler)
{
    EngineBuffer argument = lower(checkedText(text, "text"));
    void* handle = clonedHandle();
    // Inserted after the text check, so a rejected text leaves no entry behind. The map keeps the
    // handler alive until the engine calls the table's free slot. The handler must not be null,
    // because the callbacks call straight through it.
    std::uint64_t handlerHandle = handlerMap().insert(std::move(handler));
    CallStatus status{0, {0, 0, nullptr}};
    pocket_tts_ios_fn_method_pocketttsengine_start_true_streaming(handle, argument, handlerHandle, &status);
    checkStatus(status, true);
}

void PocketTtsEngine::cancel()
{
    infallible([&] {
        void* handle = clonedHandle();
        CallStatus status{0, {0, 0, nullptr}};
        pocket_tts_ios_fn_method_pocketttsengine_cancel(handle, &status);
        checkStatus(status, false);
        return 0;
    });
}

void PocketTtsEngine::setReferenceAudio(const std::string& audioData, std::uint32_t sampleRate)
{
    // The samples are framed as binary data, while the rate travels as a plain number beside them.
    EngineBuffer argument = lower(lowerBytes(audioData));
    void* handle = clonedHandle();
    CallStatus status{0, {0, 0, nullptr}};
    pocket_tts_ios_fn_method_pocketttsengine_set_reference_audio(handle, argument, sampleRate, &status);
    checkStatus(status, true);
}

void PocketTtsEngine::clearReferenceAudio()
{
    infallible([&] {
        void* handle = clonedHandle();
        CallStatus status{0, {0, 0, nullptr}};
        pocket_tts_ios_fn_method_pocketttsengine_clear_reference_audio(handle, &status);
        checkStatus(status, false);
        return 0;
    });
}

TtsSynthesisResult PocketTtsEngine::decodeLatents(const std::string& latentsData, std::uint32_t numFrames)
{
    EngineBuffer argument = lower(lowerBytes(latentsData));
    void* handle = clonedHandle();
    CallStatus status{0, {0, 0, nullptr}};
    EngineBuffer result = pocket_tts_ios_fn_method_pocketttsengine_decode_latents(handle, argument, numFrames, &status);
    checkStatus(status, true);
    return readSynthesisResult(takeBuffer(result));
}

void PocketTtsEngine::unload()
{
    infallible([&] {
        void* handle = clonedHandle();
        CallStatus status{0, {0, 0, nullptr}};
        pocket_tts_ios_fn_method_pocketttsengine_unload(handle, &status);
        checkStatus(status, false);
        return 0;
    });
}

bool PocketTtsEngine::isReady()
{
    return infallible([&] {
        void* handle = clonedHandle();
        CallStatus status{0, {0, 0, nullptr}};
        std::int8_t ready = pocket_tts_ios_fn_method_pocketttsengine_is_ready(handle, &status);
        checkStatus(status, false);
        // The boundary carries the flag as a signed byte, and only the value 1 counts as ready.
        return ready == 1;
    });
}

std::string PocketTtsEngine::modelVersion()
{
    return infallible([&] {
        void* handle = clonedHandle();
        CallStatus status{0, {0, 0, nullptr}};
        EngineBuffer result = pocket_tts_ios_fn_method_pocketttsengine_model_version(handle, &status);
        checkStatus(status, false);
        return readText(takeBuffer(result));
    });
}

std::uint64_t PocketTtsEngine::parameterCount()
{
    return infallible([&] {
        void* handle = clonedHandle();
        CallStatus status{0, {0, 0, nullptr}};
        std::uint64_t count = pocket_tts_ios_fn_method_pocketttsengine_parameter_count(handle, &status);
        checkStatus(status, false);
        return count;
    });
}

std::string PocketTtsEngine::version()
{
    return infallible([&] {
        // Static calls need no instance, so neither the constructor nor clonedHandle has
        // necessarily run the check yet.
        ensureContract();
        CallStatus status{0, {0, 0, nullptr}};
        EngineBuffer result = pocket_tts_ios_fn_func_version(&status);
        checkStatus(status, false);
        return readText(takeBuffer(result));
    });
}

std::vector<PocketVoiceInfo> PocketTtsEngine::availableVoices()
{
    return infallible([&] {
        ensureContract();
        CallStatus status{0, {0, 0, nullptr}};
        EngineBuffer result = pocket_tts_ios_fn_func_available_voices(&status);
        checkStatus(status, false);
        return lift(takeBuffer(result), [](WireReader& reader) {
            std::int32_t count = reader.i32();
            // The count is signed on the wire. A negative one is rejected here, since the loop
            // would otherwise skip the entries and return an empty list.
            if (count < 0)
                throw BoundaryError(BoundaryError::Case::bufferOverflow);
            std::vector<PocketVoiceInfo> voices;
            // The list grows as entries are read, without reserving `count` places. A count larger
            // than the data therefore fails at the first field that is absent, not with a huge
            // allocation.
            for (std::int32_t i = 0; i < count; ++i) {
                PocketVoiceInfo voice;
                voice.index = reader.u32();
                voice.name = readText(reader.text());
                voice.gender = readText(reader.text());
                voice.description = readText(reader.text());
                voices.push_back(std::move(voice));
            }
            return voices;
        });
    });
}

}
