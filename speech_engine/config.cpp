/*
 * Checks the synthesis settings against their ranges before they reach the model. The tests run in
 * field order and stop at the first failure, so a configuration with several bad values reports
 * one of them.
 */
#include "config.h"

#include "diagnostics.h"

namespace velmio::speech_engine {

namespace {

bool within(float value, float low, float high)
{
    // False for not-a-number, which is refused too: a NaN temperature would make every latent NaN.
    return value >= low && value <= high;
}

}

EngineResult<Unit> TTSConfig::validate() const
{
    // The index is unsigned, so an upper bound is enough.
    if (voice_index > 7)
        return PocketTTSError::invalid_config("Voice index must be 0-7, got " + std::to_string(voice_index));
    if (!within(temperature, 0.0f, 1.0f))
        return PocketTTSError::invalid_config("Temperature must be 0.0-1.0, got " + float_text(temperature));
    if (!within(top_p, 0.1f, 1.0f))
        return PocketTTSError::invalid_config("Top-P must be 0.1-1.0, got " + float_text(top_p));
    // The message spells the bounds out: changing min_speed or max_speed means changing this text
    // too.
    if (!within(speed, min_speed, max_speed))
        return PocketTTSError::invalid_config("Speed must be 0.5-2.0, got " + float_text(speed));
    if (consistency_steps < 1 || consistency_steps > 4)
        return PocketTTSError::invalid_config("Consistency steps must be 1-4, got " + std::to_string(consistency_steps));
    return Unit{};
}

}
