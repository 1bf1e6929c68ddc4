#pragma once

#include "error.h"

#include <cstdint>

namespace velmio::speech_engine {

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

}
