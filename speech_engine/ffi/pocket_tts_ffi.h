/* The speech engine's C call interface: buffers, call status, entry points and the
   event-handler callback table. Shared by the engine library and the application. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes allocated, grown and freed by the engine only. */
typedef struct EngineBuffer {
    /* Travels with the pointer whenever the struct is passed by value, so hand the struct back as
       received rather than rebuilding it. */
    uint64_t capacity;
    uint64_t len;
    uint8_t* data;
} EngineBuffer;

/* Bytes lent by the application for one call. */
typedef struct ForeignBytes {
    /* Signed 32 bits, so one loan covers at most 2147483647 bytes, while EngineBuffer counts in 64
       bits. */
    int32_t len;
    const uint8_t* data;
} ForeignBytes;

/* 0 success, 1 an engine error (error_buf: the serialised error), 2 an unexpected failure
   (error_buf: its message as bare UTF-8, or empty), 3 cancelled. */
typedef struct CallStatus {
    /* Read this before using a call's return value: the value alone does not tell a failure from a
       result. */
    int8_t code;
    /* Engine memory like any other EngineBuffer, so it is released through
       ffi_pocket_tts_ios_buffer_free and not with the application's own free. */
    EngineBuffer error_buf;
} CallStatus;

/* The C form of TTSEventHandler. The handle in each function is the number the application gave to
   start_true_streaming, which lets one table serve many handlers. The handler methods return
   nothing, so out_return has no result to carry. */
typedef struct TTSEventHandlerVTable {
    /* Carries an AudioChunk: raw little-endian 32-bit float samples without a WAV header, the
       sample rate and the final flag. */
    void (*on_audio_chunk)(uint64_t handle, EngineBuffer chunk, void* out_return, CallStatus* status);
    /* Comes just before the chunk it belongs to, with 0.5 for earlier chunks and 1.0 for the last. */
    void (*on_progress)(uint64_t handle, float progress, void* out_return, CallStatus* status);
    /* Follows the final chunk; a stream cancelled before that chunk does not get here. */
    void (*on_complete)(uint64_t handle, void* out_return, CallStatus* status);
    /* Gets the display text of the error that start_true_streaming also returns to its caller. */
    void (*on_error)(uint64_t handle, EngineBuffer message, void* out_return, CallStatus* status);
    /* Has no status argument, so it cannot report a failure to the engine. */
    void (*free)(uint64_t handle);
} TTSEventHandlerVTable;

/* To be compared with the version the application was built for before other calls are made, since
   it covers the conventions that all of them share. */
uint32_t ffi_pocket_tts_ios_contract_version(void);

/* One fingerprint per entry of the signature list in interface_checksums.h, in the same order. C
   linking matches names only, so a changed parameter list would still link and then misread its
   arguments; comparing these values at first use reveals the mismatch. A changed signature
   therefore needs both sides rebuilt. */
uint16_t ffi_pocket_tts_ios_checksum_func_available_voices(void);
uint16_t ffi_pocket_tts_ios_checksum_func_version(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_cancel(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_clear_reference_audio(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_configure(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_decode_latents(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_get_config(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_is_ready(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_model_version(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_parameter_count(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_set_reference_audio(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_start_true_streaming(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_synthesize(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_synthesize_with_voice(void);
uint16_t ffi_pocket_tts_ios_checksum_method_pocketttsengine_unload(void);
uint16_t ffi_pocket_tts_ios_checksum_constructor_pocketttsengine_new(void);
/* These last four cover calls in the other direction, from the engine into the application's
   callback table. */
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_audio_chunk(void);
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_progress(void);
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_complete(void);
uint16_t ffi_pocket_tts_ios_checksum_method_ttseventhandler_on_error(void);

EngineBuffer ffi_pocket_tts_ios_buffer_alloc(uint64_t size, CallStatus* status);
/* The lent bytes are valid for this call only, so the returned buffer has to hold its own copy. */
EngineBuffer ffi_pocket_tts_ios_buffer_from_bytes(ForeignBytes bytes, CallStatus* status);
void ffi_pocket_tts_ios_buffer_free(EngineBuffer buffer, CallStatus* status);
/* Takes the buffer by value and returns its replacement. Growing may move the bytes, so use only
   the returned struct afterwards; the old one may point to released memory. */
EngineBuffer ffi_pocket_tts_ios_buffer_reserve(EngineBuffer buffer, uint64_t additional, CallStatus* status);

EngineBuffer pocket_tts_ios_fn_func_version(CallStatus* status);
EngineBuffer pocket_tts_ios_fn_func_available_voices(CallStatus* status);
/* Only the path crosses the boundary, as in the constructor's signature; the thread count of
   PocketTTSEngine::create has no counterpart here. Loading can fail in several ways, so check the
   status before using the pointer. */
void* pocket_tts_ios_fn_constructor_pocketttsengine_new(EngineBuffer model_path, CallStatus* status);
void* pocket_tts_ios_fn_clone_pocketttsengine(void* engine, CallStatus* status);
void pocket_tts_ios_fn_free_pocketttsengine(void* engine, CallStatus* status);
/* Meant for another thread or for a handler callback, because the thread that started the stream
   is blocked until the stream ends. */
void pocket_tts_ios_fn_method_pocketttsengine_cancel(void* engine, CallStatus* status);
void pocket_tts_ios_fn_method_pocketttsengine_clear_reference_audio(void* engine, CallStatus* status);
/* The settings are serialised in the field order of TTSConfig, so reordering that struct changes
   what this call reads. A value out of range comes back as an InvalidConfig error. */
void pocket_tts_ios_fn_method_pocketttsengine_configure(void* engine, EngineBuffer config, CallStatus* status);
/* The data must hold exactly 128 bytes per frame, 32 floats of 4 bytes: 10 frames take 1280 bytes.
   Another size is reported as InferenceFailed. */
EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_decode_latents(void* engine, EngineBuffer latents_data,
    uint32_t num_frames, CallStatus* status);
EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_get_config(void* engine, CallStatus* status);
/* A bool carried as an 8-bit integer. The call can wait, because a running synthesis holds the
   lock it needs. */
int8_t pocket_tts_ios_fn_method_pocketttsengine_is_ready(void* engine, CallStatus* status);
EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_model_version(void* engine, CallStatus* status);
/* A constant of the engine, not a count over the loaded weights. */
uint64_t pocket_tts_ios_fn_method_pocketttsengine_parameter_count(void* engine, CallStatus* status);
void pocket_tts_ios_fn_method_pocketttsengine_set_reference_audio(void* engine, EngineBuffer audio_data,
    uint32_t sample_rate, CallStatus* status);
/* Blocks for the whole phrase and runs the callbacks on the calling thread, so a user interface
   thread should not make this call. The callback table must have been registered before. */
void pocket_tts_ios_fn_method_pocketttsengine_start_true_streaming(void* engine, EngineBuffer text, uint64_t handler,
    CallStatus* status);
/* The returned SynthesisResult holds a complete WAV file with its sample rate, channel count and
   duration. */
EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_synthesize(void* engine, EngineBuffer text, CallStatus* status);
/* The voice applies to this phrase; the previous settings are put back afterwards. An index above
   7 fails before synthesis starts. */
EngineBuffer pocket_tts_ios_fn_method_pocketttsengine_synthesize_with_voice(void* engine, EngineBuffer text,
    uint32_t voice_index, CallStatus* status);
/* Drops the model but not the engine object, so the pointer still has to be freed. */
void pocket_tts_ios_fn_method_pocketttsengine_unload(void* engine, CallStatus* status);
/* Belongs before the first stream: a handler handle means nothing to the engine without the
   functions to call on it. */
void pocket_tts_ios_fn_init_callback_vtable_ttseventhandler(const TTSEventHandlerVTable* vtable);

/* Asynchronous calls, one family of four entry points per result type. An asynchronous
   operation would hand out a future handle; this interface has none, so no handle is valid:
   poll calls the continuation at once with 0 (ready), complete sets status 2 naming the handle
   and returns zero, cancel and free do nothing. */
typedef void (*FutureContinuation)(uint64_t callback_data, int8_t poll); /* 0 ready, 1 poll again */

/* The continuation runs inside this call and gets callback_data back unchanged, so whatever that
   value refers to must be ready before polling. */
void ffi_pocket_tts_ios_future_poll_u8(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_u8(uint64_t handle);
void ffi_pocket_tts_ios_future_free_u8(uint64_t handle);
/* The zero returned here is a placeholder, not a result; only status code 2 tells them apart. The
   families differ in this return type alone, since a C function has one fixed type. */
uint8_t ffi_pocket_tts_ios_future_complete_u8(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_i8(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_i8(uint64_t handle);
void ffi_pocket_tts_ios_future_free_i8(uint64_t handle);
int8_t ffi_pocket_tts_ios_future_complete_i8(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_u16(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_u16(uint64_t handle);
void ffi_pocket_tts_ios_future_free_u16(uint64_t handle);
uint16_t ffi_pocket_tts_ios_future_complete_u16(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_i16(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_i16(uint64_t handle);
void ffi_pocket_tts_ios_future_free_i16(uint64_t handle);
int16_t ffi_pocket_tts_ios_future_complete_i16(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_u32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_u32(uint64_t handle);
void ffi_pocket_tts_ios_future_free_u32(uint64_t handle);
uint32_t ffi_pocket_tts_ios_future_complete_u32(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_i32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_i32(uint64_t handle);
void ffi_pocket_tts_ios_future_free_i32(uint64_t handle);
int32_t ffi_pocket_tts_ios_future_complete_i32(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_u64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_u64(uint64_t handle);
void ffi_pocket_tts_ios_future_free_u64(uint64_t handle);
uint64_t ffi_pocket_tts_ios_future_complete_u64(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_i64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_i64(uint64_t handle);
void ffi_pocket_tts_ios_future_free_i64(uint64_t handle);
int64_t ffi_pocket_tts_ios_future_complete_i64(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_f32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_f32(uint64_t handle);
void ffi_pocket_tts_ios_future_free_f32(uint64_t handle);
float ffi_pocket_tts_ios_future_complete_f32(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_f64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_f64(uint64_t handle);
void ffi_pocket_tts_ios_future_free_f64(uint64_t handle);
double ffi_pocket_tts_ios_future_complete_f64(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_pointer(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_pointer(uint64_t handle);
void ffi_pocket_tts_ios_future_free_pointer(uint64_t handle);
/* Zero means a null pointer in this family, so it must not be used as an engine. */
void* ffi_pocket_tts_ios_future_complete_pointer(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_buffer(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_buffer(uint64_t handle);
void ffi_pocket_tts_ios_future_free_buffer(uint64_t handle);
/* The zero result is an empty buffer with no bytes to read; the message is in the status's
   error_buf. */
EngineBuffer ffi_pocket_tts_ios_future_complete_buffer(uint64_t handle, CallStatus* status);
void ffi_pocket_tts_ios_future_poll_void(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
void ffi_pocket_tts_ios_future_cancel_void(uint64_t handle);
void ffi_pocket_tts_ios_future_free_void(uint64_t handle);
/* With no return value, the status is the only sign that the call failed. */
void ffi_pocket_tts_ios_future_complete_void(uint64_t handle, CallStatus* status);

#ifdef __cplusplus
}
#endif
