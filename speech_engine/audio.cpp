/*
 * Packs mono float samples as a WAV file or as raw bytes, reads raw bytes back, and changes a
 * signal's rate and level. The functions share no state, and those that can fail return an
 * EngineResult holding an audio-encoding error. The WAV header is put together field by field with
 * the little-endian appenders, while resampling hands the whole signal to libsoxr in one call.
 */
#include "audio.h"

#include "config.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmio::speech_engine {

namespace {

// Shifting puts the low byte first whatever the machine's own order: 0x01020304 becomes 04 03 02
// 01.
void append_u32(std::string& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xff));
}

void append_u16(std::string& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>(value >> 8));
}

std::int16_t to_pcm16(float sample)
{
    // Has to come first: std::clamp lets NaN through, and converting NaN to an integer is
    // undefined.
    if (std::isnan(sample))
        return 0;
    // −1 maps to −32767, so −32768 never occurs; 0.5 gives 16383.5, cut to 16383.
    float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::trunc(scaled));
}

}

EngineResult<std::string> samples_to_wav(const std::vector<float>& samples, std::uint32_t sample_rate)
{
    std::uint64_t data_bytes = 2ull * samples.size();
    // The RIFF size field stores 36 + data_bytes in 32 bits, which limits a file to 2147483629
    // samples.
    if (data_bytes > 0xffffffffull - 36)
        return PocketTTSError::audio_encoding_failed("Too many samples for a WAV file: " + std::to_string(samples.size()));
    std::string bytes;
    bytes.reserve(44 + data_bytes);
    bytes += "RIFF";
    append_u32(bytes, static_cast<std::uint32_t>(36 + data_bytes));
    bytes += "WAVEfmt ";
    // A 16-byte format block: PCM (1), one channel, the rate, bytes per second (24000 Hz gives
    // 48000), 2 bytes per frame, 16 bits.
    append_u32(bytes, 16);
    append_u16(bytes, 1);
    append_u16(bytes, 1);
    append_u32(bytes, sample_rate);
    append_u32(bytes, sample_rate * 2);
    append_u16(bytes, 2);
    append_u16(bytes, 16);
    bytes += "data";
    append_u32(bytes, static_cast<std::uint32_t>(data_bytes));
    for (float sample : samples)
        append_u16(bytes, static_cast<std::uint16_t>(to_pcm16(sample)));
    return bytes;
}

std::string samples_to_bytes(const std::vector<float>& samples)
{
    std::string bytes(samples.size() * 4, '\0');
    if (!samples.empty())
        std::memcpy(bytes.data(), samples.data(), bytes.size());  // little-endian, as is this machine
    return bytes;
}

std::vector<float> bytes_to_samples(const std::string& bytes)
{
    // Rounds down, so 10 bytes give 2 floats. The copy below takes its length from this count, as
    // bytes.size() would write past the end.
    std::vector<float> samples(bytes.size() / 4);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

EngineResult<std::vector<float>> resample(const std::vector<float>& samples, std::uint32_t from_rate,
    std::uint32_t to_rate)
{
    // Tested before the equal-rate shortcut, so 0 to 0 is an error too.
    if (from_rate == 0 || to_rate == 0)
        return PocketTTSError::audio_encoding_failed("Cannot resample from " + std::to_string(from_rate) + " Hz to "
            + std::to_string(to_rate) + " Hz");
    if (from_rate == to_rate)
        return samples;
    if (samples.empty())
        return std::vector<float>();
    double ratio = static_cast<double>(to_rate) / from_rate;
    // Room for the expected length plus 16: 1000 samples from 48000 to 24000 Hz get 516. The
    // unused tail is cut off once `produced` is known.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(samples.size() * ratio)) + 16);
    std::size_t produced = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = soxr_oneshot(from_rate, to_rate, 1, samples.data(), samples.size(), nullptr, out.data(),
        out.size(), &produced, &io, &quality, nullptr);
    if (error)
        return PocketTTSError::audio_encoding_failed(std::string("Resampling failed: ") + error);
    out.resize(produced);
    return out;
}

void normalize(std::vector<float>& samples)
{
    // NaN samples don't count towards the peak; a peak of 0.5 gives a gain of 1.9.
    float peak = 0.0f;
    for (float sample : samples)
        if (!std::isnan(sample))
            peak = std::max(peak, std::abs(sample));
    if (peak > 0.0f && peak != 1.0f) {
        float gain = 0.95f / peak;
        for (float& sample : samples)
            sample *= gain;
    }
}

EngineResult<std::vector<float>> apply_speed(const std::vector<float>& samples, float speed)
{
    // The configuration's range bounds the output to twice the input; NaN is refused too.
    if (!(speed >= min_speed && speed <= max_speed))
        return PocketTTSError::audio_encoding_failed("Speed must be 0.5-2.0, got " + std::to_string(speed));
    if (std::abs(speed - 1.0f) < 0.01f)
        return samples;
    return resample(samples, static_cast<std::uint32_t>(24000.0f / speed), 24000);
}

}
