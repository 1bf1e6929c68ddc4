#pragma once

#include "error.h"

#include <cstdint>
#include <string>
#include <vector>

// Whole-signal audio helpers: mono 32-bit float samples.
namespace velmio::speech_engine {

// A WAV file: 44-byte header, 16-bit PCM, one channel; each sample clamped to [−1, 1],
// scaled by 32767 and truncated toward zero (not a number becomes 0).
EngineResult<std::string> samples_to_wav(const std::vector<float>& samples, std::uint32_t sample_rate);
// Each sample's four IEEE bytes, little-endian.
std::string samples_to_bytes(const std::vector<float>& samples);
// Groups of four little-endian bytes; a tail of 1 to 3 bytes is ignored.
std::vector<float> bytes_to_samples(const std::string& bytes);
// The whole signal through libsoxr, flushed at the end; either rate 0 is AudioEncodingFailed.
EngineResult<std::vector<float>> resample(const std::vector<float>& samples, std::uint32_t from_rate,
    std::uint32_t to_rate);
// Scales to a peak of 0.95, unless the peak is 0 or exactly 1.
void normalize(std::vector<float>& samples);
// Resampled from 24000 ÷ speed to 24,000 Hz; a copy when the speed is within 0.01 of 1. A speed
// outside min_speed to max_speed (config.h) is AudioEncodingFailed, so the output holds at most
// twice the input's samples.
EngineResult<std::vector<float>> apply_speed(const std::vector<float>& samples, float speed);

}
