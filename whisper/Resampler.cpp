/*
 * Changes the rate of mono float sound through one libsoxr stream. The filter's state stays in the
 * handle between calls, so pieces go to process in order and flush comes once, after the last.
 * convert runs that sequence over a whole sound.
 */
#include "Resampler.h"

#include "ModelError.h"

#include <soxr.h>

#include <cmath>

namespace whisper {

struct Resampler::Handle {
    soxr_t soxr = nullptr;
    // Also runs when the constructor throws, since handle_ is built by then; soxr_delete accepts
    // null.
    ~Handle() { soxr_delete(soxr); }
};

Resampler::Resampler(double inputRate, double outputRate)
    : handle_(std::make_unique<Handle>())
    , ratio_(outputRate / inputRate)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    handle_->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error || !handle_->soxr)
        throw ModelError("The sound's rate cannot be converted.");
}

// Defaulted here because unique_ptr needs the complete Handle to destroy it.
Resampler::~Resampler() = default;

void Resampler::process(std::span<const float> input, std::vector<float>& output)
{
    if (input.empty())
        return; // a null input would tell libsoxr that the sound has ended
    const float* data = input.data();
    std::size_t left = input.size();
    // Room for the expected output plus some held back earlier: 480 samples from 48000 to 16000 Hz
    // get 160 + 256.
    std::vector<float> block(std::size_t(std::ceil(double(left) * ratio_)) + 256);
    for (;;) {
        std::size_t used = 0;
        std::size_t made = 0;
        if (soxr_process(handle_->soxr, data, left, &used, block.data(), block.size(), &made))
            throw ModelError("The sound's rate cannot be converted.");
        output.insert(output.end(), block.begin(), block.begin() + std::ptrdiff_t(made));
        data += used;
        left -= used;
        // The second test ends a round without progress, which would otherwise repeat forever.
        if (left == 0 || (used == 0 && made == 0))
            return;
    }
}

void Resampler::flush(std::vector<float>& output)
{
    std::vector<float> block(4096);
    for (;;) {
        std::size_t made = 0;
        // The null input marks the end of the sound; the calls then drain the filter until nothing
        // comes.
        if (soxr_process(handle_->soxr, nullptr, 0, nullptr, block.data(), block.size(), &made))
            throw ModelError("The sound's rate cannot be converted.");
        if (made == 0)
            return;
        output.insert(output.end(), block.begin(), block.begin() + std::ptrdiff_t(made));
    }
}

std::vector<float> Resampler::convert(std::span<const float> input, double inputRate, double outputRate)
{
    if (inputRate == outputRate)
        return { input.begin(), input.end() };
    Resampler resampler(inputRate, outputRate);
    std::vector<float> output;
    resampler.process(input, output);
    resampler.flush(output);
    return output;
}

}
