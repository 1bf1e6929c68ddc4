#pragma once

#include "Fft.h"
#include "ModelSettings.h"

#include <span>
#include <vector>

namespace whisper {

// Whisper's log-mel features of one window: the sound padded (with the padding value) or cut
// to the window's sample count; a short-time Fourier transform with a periodic Hann window of
// n_fft samples every hop, centred by reflecting n_fft / 2 samples at both ends, keeping the
// first nb_max_frames frames; the power spectrum through a Slaney-style mel filter bank from
// 0 Hz to half the rate; log10 of at least 1e-10, raised to 8 below the window's largest
// value, then (x + 4) / 4. Computed in double precision. Thread-safe.
class LogMelSpectrogram {
public:
    explicit LogMelSpectrogram(const FeatureSettings& settings);

    // featureSize rows of frameCount values each.
    [[nodiscard]] std::vector<float> compute(std::span<const float> sound) const;

private:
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
