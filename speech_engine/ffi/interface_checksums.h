#pragma once

// The interface description both sides of the call boundary are built from: the
// contract version and, per exported item, its signature, whose 16-bit fingerprint each
// side compares at first use.
#include <array>
#include <cstdint>
#include <string_view>

namespace velmio::speech_engine::ffi {

inline constexpr std::uint32_t contract_version = 26;

// In the order of the first-use check.
inline constexpr std::array<std::string_view, 20> signatures = {
    "func available_voices() -> sequence<PocketVoiceInfo>",
    "func version() -> string",
    "method PocketTTSEngine.cancel()",
    "method PocketTTSEngine.clear_reference_audio()",
    "method PocketTTSEngine.configure(config: TTSConfig) throws PocketTTSError",
    "method PocketTTSEngine.decode_latents(latents_data: bytes, num_frames: u32) -> SynthesisResult throws PocketTTSError",
    "method PocketTTSEngine.get_config() -> TTSConfig",
    "method PocketTTSEngine.is_ready() -> bool",
    "method PocketTTSEngine.model_version() -> string",
    "method PocketTTSEngine.parameter_count() -> u64",
    "method PocketTTSEngine.set_reference_audio(audio_data: bytes, sample_rate: u32) throws PocketTTSError",
    "method PocketTTSEngine.start_true_streaming(text: string, handler: TTSEventHandler) throws PocketTTSError",
    "method PocketTTSEngine.synthesize(text: string) -> SynthesisResult throws PocketTTSError",
    "method PocketTTSEngine.synthesize_with_voice(text: string, voice_index: u32) -> SynthesisResult throws PocketTTSError",
    "method PocketTTSEngine.unload()",
    "constructor PocketTTSEngine.new(model_path: string) throws PocketTTSError",
    "callback TTSEventHandler.on_audio_chunk(chunk: AudioChunk)",
    "callback TTSEventHandler.on_progress(progress: f32)",
    "callback TTSEventHandler.on_complete()",
    "callback TTSEventHandler.on_error(message: string)",
};

// FNV-1a over the signature, folded to 16 bits.
constexpr std::uint16_t checksum(std::string_view signature)
{
    std::uint32_t hash = 2166136261u;
    for (char c : signature) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xffffu));
}

}
