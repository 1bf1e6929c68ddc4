/*
 * Turns sound into normalised log-mel features. The constructor prepares the window and the mel
 * filters, and logMel applies them with the transform to samples that are already padded. Both
 * public methods build such padding and pass it on: loudest walks a whole utterance in blocks to
 * find its peak, and compute handles one window. Passing the result of loudest to compute gives
 * all windows of an utterance the same floor. Calls change no member, as their buffers are local.
 */
#include "LogMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace whisper {
namespace {

// The least power a mel bin is taken to have, so that silence has a logarithm.
constexpr double silentPower = 1e-10;

// Linear up to 1000 Hz, which is 15 mel, and logarithmic above, where a factor of 6.4 in frequency
// adds 27 mel: 6400 Hz is 42 mel. The two pieces meet at 1000 Hz, and melToHertz must stay the
// exact inverse.
double hertzToMel(double hertz)
{
    constexpr double linearEnd = 1000.0;
    constexpr double melPerHertz = 3.0 / 200.0;
    if (hertz < linearEnd)
        return hertz * melPerHertz;
    return linearEnd * melPerHertz + std::log(hertz / linearEnd) * 27.0 / std::log(6.4);
}

double melToHertz(double mel)
{
    constexpr double linearEnd = 1000.0;
    constexpr double melPerHertz = 3.0 / 200.0;
    const double linearMels = linearEnd * melPerHertz;
    if (mel < linearMels)
        return mel / melPerHertz;
    return linearEnd * std::exp(std::log(6.4) * (mel - linearMels) / 27.0);
}

}

LogMelSpectrogram::LogMelSpectrogram(const FeatureSettings& settings)
    : settings_(settings)
    , fft_(settings.fftSize)
{
    const int n = settings.fftSize;
    window_.resize(std::size_t(n));
    // Dividing by n, not n - 1, makes the window periodic: it starts at zero but does not end on
    // one.
    for (int i = 0; i < n; ++i)
        window_[std::size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);

    const int bins = n / 2 + 1;
    const int mels = settings.featureSize;
    const double lowMel = hertzToMel(0.0);
    const double highMel = hertzToMel(settings.samplingRate / 2.0);
    // Neighbouring filters share edges: filter m rises from edge m, peaks at edge m + 1 and falls
    // to zero at edge m + 2, so the bank needs two more edges than filters.
    std::vector<double> edges(std::size_t(mels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(lowMel + (highMel - lowMel) * double(i) / double(mels + 1));
    filters_.resize(std::size_t(mels));
    for (int m = 0; m < mels; ++m) {
        const double lower = edges[std::size_t(m)];
        const double centre = edges[std::size_t(m) + 1];
        const double upper = edges[std::size_t(m) + 2];
        // Scales each triangle to unit area over hertz, so the wide filters at high frequencies do
        // not gather more power merely by being wide.
        const double norm = 2.0 / (upper - lower);
        Filter& filter = filters_[std::size_t(m)];
        filter.first = bins;
        for (int k = 0; k < bins; ++k) {
            const double frequency = double(k) * (settings.samplingRate / 2.0) / double(bins - 1);
            const double rising = (frequency - lower) / (centre - lower);
            const double falling = (upper - frequency) / (upper - centre);
            const double weight = std::max(0.0, std::min(rising, falling)) * norm;
            // Leading zeros are skipped here and trailing ones trimmed after the loop, so only the
            // span under the triangle is stored. A filter so narrow that no bin falls inside it
            // keeps no weights, and logMel then gives it the silent power.
            if (weight <= 0 && filter.weights.empty())
                continue;
            if (filter.weights.empty())
                filter.first = k;
            filter.weights.push_back(weight);
        }
        while (!filter.weights.empty() && filter.weights.back() <= 0)
            filter.weights.pop_back();
    }
}

// `padded` must hold at least (frames - 1) * hopLength + fftSize samples, since frame t reads
// fftSize of them from t * hopLength on without a bounds check.
std::vector<double> LogMelSpectrogram::logMel(std::span<const double> padded, int frames) const
{
    const int n = settings_.fftSize;
    const int bins = n / 2 + 1;
    const int mels = settings_.featureSize;
    std::vector<double> values(std::size_t(mels) * std::size_t(frames));
    std::vector<std::complex<double>> frame(static_cast<std::size_t>(n));
    std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(n));
    std::vector<double> power(static_cast<std::size_t>(bins));
    for (int t = 0; t < frames; ++t) {
        const double* start = padded.data() + std::size_t(t) * std::size_t(settings_.hopLength);
        for (int i = 0; i < n; ++i)
            frame[std::size_t(i)] = start[i] * window_[std::size_t(i)];
        fft_.transform(frame.data(), spectrum.data());
        for (int k = 0; k < bins; ++k)
            power[std::size_t(k)] = std::norm(spectrum[std::size_t(k)]);
        for (int m = 0; m < mels; ++m) {
            const Filter& filter = filters_[std::size_t(m)];
            double sum = 0;
            for (std::size_t j = 0; j < filter.weights.size(); ++j)
                sum += filter.weights[j] * power[std::size_t(filter.first) + j];
            values[std::size_t(m) * std::size_t(frames) + std::size_t(t)] = std::log10(std::max(sum, silentPower));
        }
    }
    return values;
}

double LogMelSpectrogram::loudest(std::span<const float> sound) const
{
    const std::size_t half = std::size_t(settings_.fftSize / 2);
    const std::size_t hop = std::size_t(settings_.hopLength);
    // every frame that starts before the sound's end, the silence after it reflected at the start
    // of a sound shorter than half a frame; a window's count of frames at a time
    const std::size_t frames = (sound.size() + half) / hop + 1;
    const std::size_t block = std::size_t(std::max(1, settings_.frameCount));
    const auto at = [&](std::ptrdiff_t i) {
        const std::size_t index = std::size_t(std::abs(i));
        return index < sound.size() ? double(sound[index]) : 0.0;
    };
    // Starting from the silent value means an empty sound yields -10, the same as silence.
    double largest = std::log10(silentPower);
    std::vector<double> padded;
    for (std::size_t first = 0; first < frames; first += block) {
        const std::size_t count = std::min(block, frames - first);
        padded.resize((count - 1) * hop + std::size_t(settings_.fftSize));
        for (std::size_t i = 0; i < padded.size(); ++i)
            padded[i] = at(std::ptrdiff_t(first * hop + i) - std::ptrdiff_t(half));
        const std::vector<double> values = logMel(padded, int(count));
        largest = std::max(largest, *std::max_element(values.begin(), values.end()));
    }
    return largest;
}

std::vector<float> LogMelSpectrogram::compute(std::span<const float> sound, std::optional<double> loudest) const
{
    const int half = settings_.fftSize / 2;

    // The window's sound, padded to its sample count, then reflected by half a window at both ends.
    const std::size_t count = std::size_t(settings_.sampleCount);
    std::vector<double> padded(count + std::size_t(2 * half));
    for (std::size_t i = 0; i < count; ++i)
        padded[std::size_t(half) + i] = i < sound.size() ? double(sound[i]) : double(settings_.paddingValue);
    // The edge sample itself is not repeated: the sample i places inside the edge lands i places
    // outside it. The min keeps the index within the window when that is shorter than half a
    // frame.
    for (int i = 1; i <= half; ++i) {
        padded[std::size_t(half - i)] = padded[std::size_t(half + std::min<int>(i, int(count) - 1))];
        padded[std::size_t(half) + count - 1 + std::size_t(i)]
            = padded[std::size_t(half) + count - 1 - std::size_t(std::min<int>(i, int(count) - 1))];
    }
    const std::vector<double> values = logMel(padded, settings_.frameCount);
    // With a loudest value of 1 the floor is -7, so features run from -0.75 to 1.25. A window
    // lying wholly below a floor given by the utterance comes out flat instead of having its faint
    // noise stretched to full range.
    const double floor = loudest.value_or(*std::max_element(values.begin(), values.end())) - 8.0;
    std::vector<float> features(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        features[i] = float((std::max(values[i], floor) + 4.0) / 4.0);
    return features;
}

}
