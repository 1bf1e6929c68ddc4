#pragma once

#include <QByteArray>

#include <vector>

// Validation and shaping of one synthesised phrase: mono 32-bit float samples at 24 kHz,
// little-endian, without header.
namespace VoiceAudio {

// The most bytes one phrase may hold: 45 s of samples.
inline constexpr qsizetype maxPhraseBytes = 4'320'000;

// Levels the phrase with one gain (towards a peak of 0.92, limited by the loudness of its
// voiced samples) and fades both ends linearly over up to 120 samples. Returns data of the
// same length. Throws ModelFailure for empty, partial or oversized data and for samples
// that are not finite.
QByteArray prepare(const QByteArray& samples);

// The samples of a prepared phrase from `offsetFrames` on, as one player buffer; a buffer that
// starts inside the phrase fades in over up to 120 samples. Throws ModelFailure for data that
// is not a phrase, an offset at or past its end and samples that are not finite or exceed 1.
std::vector<float> playbackBuffer(const QByteArray& samples, qsizetype offsetFrames);

}
