/*
 * Checks and shapes raw float samples on their way from the voice model to the player. prepare
 * measures a phrase, applies one gain and fades both ends; playbackBuffer later turns the result,
 * or its remainder from an offset, into player samples. Both throw instead of returning partial
 * audio.
 */
#include "VoiceAudio.h"

#include "ModelFailure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

QByteArray VoiceAudio::prepare(const QByteArray& samples)
{
    if (samples.isEmpty() || samples.size() % 4 != 0 || samples.size() > maxPhraseBytes)
        throw ModelFailure::message(QStringLiteral("The voice didn't produce usable audio. Try again."));
    const std::size_t count = std::size_t(samples.size()) / 4;
    std::vector<float> values(count);
    // Copying avoids reading floats through a byte pointer that may not be aligned for them.
    std::memcpy(values.data(), samples.constData(), std::size_t(samples.size()));

    float peak = 0;
    double voicedSquares = 0;
    std::size_t voiced = 0;
    for (const float value : values) {
        const float magnitude = std::fabs(value);
        if (!std::isfinite(magnitude))
            throw ModelFailure::message(QStringLiteral("The voice produced invalid audio. Try again."));
        peak = std::max(peak, magnitude);
        // Quiet samples are left out of the loudness, so long pauses do not make a phrase seem
        // softer than its speech.
        if (magnitude > 0.004f) {
            voicedSquares += double(value) * double(value);
            ++voiced;
        }
    }

    float gain = 1;
    if (peak > 0) {
        const float peakGain = 0.92f / peak;
        gain = std::min(peakGain, 1.0f);
        if (voiced > 0) {
            const double rms = std::sqrt(voicedSquares / double(voiced));
            // With an rms of 0.06 the loudness asks for 2.0, clamped to 1.5; a peak of 0.8 allows
            // 1.15, so the gain is 1.15. At an rms of 0.01 or less the phrase is never amplified.
            if (rms > 0.01)
                gain = std::min(peakGain, float(std::clamp(0.12 / rms, 0.5, 1.5)));
        }
    }

    const std::size_t last = count - 1;
    // Short phrases fade over half their length so the two fades do not overlap: 239 samples give
    // 119. A single sample gives 0, which the loop handles apart to avoid dividing by zero.
    const std::size_t fade = count <= 239 ? count / 2 : 120;
    for (std::size_t k = 0; k < count; ++k) {
        if (fade == 0) {
            values[k] *= gain;
            continue;
        }
        // The distance to the nearer end, capped at fade, sets the factor. Five samples with a
        // fade of 2 get 0, 0.5, 1, 0.5 and 0.
        const std::size_t m = std::min({ k, fade, last - k });
        values[k] *= (float(m) / float(fade)) * gain;
    }

    QByteArray prepared(samples.size(), Qt::Uninitialized);
    std::memcpy(prepared.data(), values.data(), std::size_t(samples.size()));
    return prepared;
}

std::vector<float> VoiceAudio::playbackBuffer(const QByteArray& samples, qsizetype offsetFrames)
{
    const auto invalid = [] { return ModelFailure::message(QStringLiteral("The voice model returned invalid audio.")); };
    const qsizetype count = samples.size() / 4;
    if (samples.isEmpty() || samples.size() % 4 != 0 || samples.size() > maxPhraseBytes || offsetFrames < 0
        || offsetFrames >= count)
        throw invalid();
    std::vector<float> buffer(std::size_t(count - offsetFrames));
    std::memcpy(buffer.data(), samples.constData() + offsetFrames * 4, buffer.size() * 4);
    for (const float value : buffer) {
        if (!std::isfinite(value) || std::fabs(value) > 1.0f)
            throw invalid();
    }
    // At offset 0 the fade from prepare is still in place; a start inside the phrase would
    // otherwise click.
    if (offsetFrames > 0) {
        const std::size_t fade = std::min<std::size_t>(buffer.size(), 120);
        for (std::size_t i = 0; i < fade; ++i)
            buffer[i] *= float(i) / float(fade);
    }
    return buffer;
}
