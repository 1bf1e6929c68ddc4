#pragma once

#include "Fft.h"
#include "ModelSettings.h"

#include <optional>
#include <span>
#include <vector>

namespace whisper {

// Whisper's log-mel features of one window: the sound padded (with the padding value) or cut
// to the window's sample count; a short-time Fourier transform with a periodic Hann window of
// n_fft samples every hop, centred by reflecting n_fft / 2 samples at both ends, keeping the
// first nb_max_frames frames; the power spectrum through a Slaney-style mel filter bank from
// 0 Hz to half the rate; log10 of at least 1e-10, raised to 8 below the largest value of the
// utterance the window is part of (or of the window alone), then (x + 4) / 4. Computed in double
// precision. Thread-safe.
class LogMelSpectrogram {
public:
    explicit LogMelSpectrogram(const FeatureSettings& settings);

    // The largest log10 value of `sound` as one utterance: framed as a window is, every frame that
    // reaches into the sound, the sound followed by silence, whose frames are worth log10(1e-10).
    [[nodiscard]] double loudest(std::span<const float> sound) const;
    // featureSize rows of frameCount values each, raised to 8 below `loudest` when given, else
    // below the window's own largest value.
    [[nodiscard]] std::vector<float> compute(std::span<const float> sound, std::optional<double> loudest = {}) const;

private:
    // log10 of the mel power of `frames` frames of `padded` (already centred), by mel bin then frame.
    [[nodiscard]] std::vector<double> logMel(std::span<const double> padded, int frames) const;

    FeatureSettings settings_;
    std::vector<double> window_;
    // By mel bin: the first frequency bin it weighs and the weights from there on.
    struct Filter {
        int first = 0;
        std::vector<double> weights;
    };
    std::vector<Filter> filters_;
    Fft fft_;
};

}
