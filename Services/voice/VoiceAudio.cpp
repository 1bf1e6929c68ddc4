/*
 * Evens out the loudness of synthesized float samples and fades their edges. A whole phrase is
 * measured first and then scaled in one pass; the stream leveller applies the same rules to a
 * phrase arriving in pieces, holding back its tail until the end is known. A separate step checks
 * finished samples and cuts them at an offset for the player.
 */
#include "VoiceAudio.h"

#include "ModelFailure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The gain of a phrase with this peak and these voiced samples: towards a peak of 0.92, the
// loudness rule between 0.5 and 1.5 for voiced samples louder than 0.01 RMS, else at most 1.
float levelGain(float peak, double voicedSquares, std::size_t voiced)
{
    float gain = 1;
    // A silent phrase keeps gain 1, which also avoids dividing by a zero peak.
    if (peak > 0) {
        const float peakGain = 0.92f / peak;
        gain = std::min(peakGain, 1.0f);
        if (voiced > 0) {
            const double rms = std::sqrt(voicedSquares / double(voiced));
            // With RMS 0.06 the rule asks for 2 and is clamped to 1.5. A peak of 0.4 allows that,
            // while a peak of 0.8 limits the gain to 1.15.
            if (rms > 0.01)
                gain = std::min(peakGain, float(std::clamp(0.12 / rms, 0.5, 1.5)));
        }
    }
    return gain;
}

// Samples longer than this fade over 120 samples at each end; shorter ones over half their length.
constexpr std::size_t shortPhrase = 239;
// Two fades of 120 need 240 samples, so the ramps of any phrase longer than shortPhrase don't
// overlap.
constexpr std::size_t fadeLength = 120;

// Sample k of a phrase of `count` samples faded over `fade` and scaled by `gain`.
float faded(float value, std::size_t k, std::size_t count, std::size_t fade, float gain)
{
    // A phrase of one sample has a fade of 0, which would divide by zero below.
    if (fade == 0)
        return value * gain;
    // The distance to the nearer end, capped at `fade`: with 1000 samples and a fade of 120,
    // sample 60 gets half the gain, and samples 0 and 999 become silent.
    const std::size_t m = std::min({ k, fade, count - 1 - k });
    return value * ((float(m) / float(fade)) * gain);
}

}

QByteArray VoiceAudio::prepare(const QByteArray& samples)
{
    if (samples.isEmpty() || samples.size() % 4 != 0 || samples.size() > maxPhraseBytes)
        throw ModelFailure::message(QStringLiteral("The voice didn't produce usable audio. Try again."));
    const std::size_t count = std::size_t(samples.size()) / 4;
    std::vector<float> values(count);
    std::memcpy(values.data(), samples.constData(), std::size_t(samples.size()));

    float peak = 0;
    double voicedSquares = 0;
    std::size_t voiced = 0;
    for (const float value : values) {
        const float magnitude = std::fabs(value);
        // Tested before the peak is updated, because std::max(peak, NaN) keeps the old peak and
        // would hide the bad sample.
        if (!std::isfinite(magnitude))
            throw ModelFailure::message(QStringLiteral("The voice produced invalid audio. Try again."));
        peak = std::max(peak, magnitude);
        // Near-silent samples are left out, so pauses don't lower the RMS and push the gain up.
        if (magnitude > 0.004f) {
            voicedSquares += double(value) * double(value);
            ++voiced;
        }
    }

    const float gain = levelGain(peak, voicedSquares, voiced);
    const std::size_t fade = count <= shortPhrase ? count / 2 : fadeLength;
    for (std::size_t k = 0; k < count; ++k)
        values[k] = faded(values[k], k, count, fade, gain);

    QByteArray prepared(samples.size(), Qt::Uninitialized);
    std::memcpy(prepared.data(), values.data(), std::size_t(samples.size()));
    return prepared;
}

std::vector<float> VoiceAudio::playbackBuffer(const QByteArray& samples, qsizetype offsetFrames)
{
    const auto invalid = [] { return ModelFailure::message(QStringLiteral("The voice model returned invalid audio.")); };
    const qsizetype count = samples.size() / 4;
    // The offset must lie below the frame count, so the result holds at least one sample.
    if (samples.isEmpty() || samples.size() % 4 != 0 || samples.size() > maxPhraseBytes || offsetFrames < 0
        || offsetFrames >= count)
        throw invalid();
    std::vector<float> buffer(std::size_t(count - offsetFrames));
    std::memcpy(buffer.data(), samples.constData() + offsetFrames * 4, buffer.size() * 4);
    for (const float value : buffer) {
        if (!std::isfinite(value) || std::fabs(value) > 1.0f)
            throw invalid();
    }
    // Starting in the middle of a phrase skips its own fade-in, and a jump from silence to full
    // level would click.
    if (offsetFrames > 0) {
        const std::size_t fade = std::min<std::size_t>(buffer.size(), 120);
        for (std::size_t i = 0; i < fade; ++i)
            buffer[i] *= float(i) / float(fade);
    }
    return buffer;
}

QByteArray VoiceAudio::StreamLeveller::append(const QByteArray& samples)
{
    if (samples.size() % 4 != 0)
        throw ModelFailure::message(QStringLiteral("The voice didn't produce usable audio. Try again."));
    const std::size_t count = std::size_t(samples.size()) / 4;
    // An empty piece is allowed here; only a phrase that is empty as a whole fails, in finish().
    if (count == 0)
        return {};
    const std::size_t start = held_.size();
    held_.resize(start + count);
    std::memcpy(held_.data() + start, samples.constData(), std::size_t(samples.size()));
    // Only the new samples are measured, while the peak and sums run on over the whole phrase.
    for (std::size_t i = start; i < held_.size(); ++i) {
        const float magnitude = std::fabs(held_[i]);
        if (!std::isfinite(magnitude))
            throw ModelFailure::message(QStringLiteral("The voice produced invalid audio. Try again."));
        peak_ = std::max(peak_, magnitude);
        if (magnitude > 0.004f) {
            voicedSquares_ += double(held_[i]) * double(held_[i]);
            ++voiced_;
        }
    }
    // A phrase that may still end up short keeps everything until its length is known.
    const std::size_t total = released_ + held_.size();
    if (total <= shortPhrase)
        return {};
    // Keeps back the last 120 samples, which may need the fade-out. A first piece of 1000 releases
    // 880; another 50 make 1050 in all and release 50 more. Every released sample is at least 120
    // from the current end, so no fade-out touches it.
    return release(total - fadeLength - released_, fadeLength, gain());
}

QByteArray VoiceAudio::StreamLeveller::finish()
{
    const std::size_t total = released_ + held_.size();
    if (total == 0)
        throw ModelFailure::message(QStringLiteral("The voice didn't produce usable audio. Try again."));
    // The total is final now, so the held tail gets its fade-out. A short phrase has released
    // nothing yet and is faded over half its length, as in prepare().
    return release(held_.size(), total <= shortPhrase ? total / 2 : fadeLength, gain());
}

float VoiceAudio::StreamLeveller::gain() const
{
    const float now = levelGain(peak_, voicedSquares_, voiced_);
    // Samples already released can't be rescaled, so after the first release the gain may fall for
    // a louder peak but never rises again.
    return levelled_ ? std::min(lastGain_, now) : now;
}

// The next `count` held samples, as sample released_ onward of a phrase of at least
// released_ + held_ samples.
QByteArray VoiceAudio::StreamLeveller::release(std::size_t count, std::size_t fade, float gain)
{
    const std::size_t total = released_ + held_.size();
    QByteArray out(qsizetype(count * 4), Qt::Uninitialized);
    auto* values = reinterpret_cast<float*>(out.data());
    // Counting from released_ places each sample within the whole phrase, so the fade-in happens
    // once and not at every piece.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = faded(held_[i], released_ + i, total, fade, gain);
    held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(count));
    released_ += count;
    lastGain_ = gain;
    levelled_ = true;
    return out;
}
