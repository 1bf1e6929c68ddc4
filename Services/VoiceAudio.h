#pragma once

#include <QByteArray>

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

}
