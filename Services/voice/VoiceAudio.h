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

// Levels and fades a phrase whose samples arrive piece by piece, so that it can be heard while
// it is still being made. Each piece is levelled by prepare()'s rule over the samples so far,
// never more than the pieces before it, so a later, louder piece lowers the gain from there on
// and no sample passes the peak of 0.92; the last 120 samples are held back for the fade-out.
// A phrase that arrives whole comes out exactly as prepare() makes it.
class StreamLeveller {
public:
    // The samples that can be played now (possibly none). Throws ModelFailure for samples that
    // are not finite or data that is not whole samples.
    QByteArray append(const QByteArray& samples);
    // The held-back end of the phrase, faded out. Throws ModelFailure when no sample came.
    QByteArray finish();

private:
    float gain() const;
    QByteArray release(std::size_t count, std::size_t fade, float gain);

    std::vector<float> held_;
    std::size_t released_ = 0;
    float peak_ = 0;
    double voicedSquares_ = 0;
    std::size_t voiced_ = 0;
    float lastGain_ = 0;
    bool levelled_ = false;
};

}
