#pragma once

#include "error.h"

#include <cstdint>
#include <string>

namespace velmio::speech_engine {

// The speeds a configuration and apply_speed accept.
constexpr float min_speed = 0.5f;
constexpr float max_speed = 2.0f;

// The synthesis settings; the field order is the wire order of the call boundary.
struct TTSConfig {
    std::uint32_t voice_index = 0;
    float temperature = 0.7f;
    float top_p = 0.9f;
    float speed = 1.0f;
    std::uint32_t consistency_steps = 2;
    bool use_fixed_seed = false;
    std::uint32_t seed = 42;

    // The first setting out of range (a value that is not a number is out of range), as
    // InvalidConfig with its message and the value.
    EngineResult<Unit> validate() const;
    bool operator==(const TTSConfig&) const = default;
};

// Facts of the model the engine runs, as its model card gives them. Nothing in the engine reads
// them: the engine's own answers (model_version, parameter_count) and the model's settings stand
// apart.
struct ModelManifest {
    std::string version = "1.0.2";
    std::string repository = "kyutai/pocket-tts";
    std::string license = "CC-BY-4.0";
    std::uint64_t parameter_count = 117856642;
    std::uint32_t sample_rate = 24000;  // Hz
    float frame_rate = 12.5f;           // latent frames per second
    std::uint32_t hidden_size = 1024;   // the generator's width
    std::uint32_t num_layers = 6;
    std::uint32_t num_heads = 16;
    std::uint32_t further_count = 2000; // a further count the model card lists, with no meaning here
    bool operator==(const ModelManifest&) const = default;
};

}
