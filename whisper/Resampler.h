#pragma once

#include <memory>
#include <span>
#include <vector>

namespace whisper {

// Streaming mono resampling with libsoxr at its very high quality, without dither.
class Resampler {
public:
    Resampler(double inputRate, double outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends to `output` what `input` gives so far.
    void process(std::span<const float> input, std::vector<float>& output);
    // Appends the samples still held back at the end of the sound.
    void flush(std::vector<float>& output);

    // All of `input` at once.
    static std::vector<float> convert(std::span<const float> input, double inputRate, double outputRate);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    double ratio_;
};

}
