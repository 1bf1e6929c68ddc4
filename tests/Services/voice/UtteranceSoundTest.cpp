// The utterance's sound: what a new request hears, and when the level counts as sound or quiet.
#include "UtteranceSound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// All three settings are needed: constant() takes its frame and sample sizes from the channel
// count and the sample format.
QAudioFormat format(QAudioFormat::SampleFormat sampleFormat, int rate, int channels)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sampleFormat);
    return f;
}

// `frames` frames at a constant `amplitude` (full scale 1) in `f`.
CapturedAudio constant(const QAudioFormat& f, int frames, float amplitude)
{
    QByteArray bytes(qsizetype(frames) * f.bytesPerFrame(), '\0');
    // Walks sample by sample, not frame by frame, so every channel of a frame gets the same value.
    // Both formats used below have 4 bytes per frame: one float or two 16-bit samples.
    for (qsizetype at = 0; at < bytes.size(); at += f.bytesPerSample()) {
        if (f.sampleFormat() == QAudioFormat::Float) {
            std::memcpy(bytes.data() + at, &amplitude, sizeof amplitude);
        } else {
            // Truncates towards zero, so 0.05 becomes 1638; the amplitude must stay within ±1 to
            // fit 16 bits.
            const auto value = qint16(amplitude * 32767);
            std::memcpy(bytes.data() + at, &value, sizeof value);
        }
    }
    return { bytes, f };
}

// Empties the request and counts its buffers, not its frames. Call it only on an ended request: a
// default stop_token can never ask for a stop, so it couldn't break off a wait for more audio.
int held(SpeechRecognitionRequest& request)
{
    int count = 0;
    while (request.next(std::stop_token {}))
        ++count;
    return count;
}

}

TEST(UtteranceSound, TheLevelTurnsToSoundAtOnceAndToQuietAfterAQuarterSecondBelowIt)
{
    struct Case {
        const char* name;
        QAudioFormat format;
    };
    const Case cases[] = {
        { "float mono 48 kHz", format(QAudioFormat::Float, 48'000, 1) },
        { "16-bit stereo 16 kHz", format(QAudioFormat::Int16, 16'000, 2) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UtteranceSound::Level> changes;
        UtteranceSound sound([&](UtteranceSound::Level level) { changes.push_back(level); });
        const int rate = c.format.sampleRate();
        // 0.005 is about -46 dBFS and the 0.05 below about -26, on either side of the -40 dBFS
        // limit, which is an amplitude of 0.01.
        sound.append(constant(c.format, rate / 10, 0.005f));
        EXPECT_TRUE(changes.empty()) << "below -40 dBFS is not sound";
        sound.append(constant(c.format, 1024, 0.05f));
        ASSERT_EQ(changes, std::vector { UtteranceSound::Level::sound });
        sound.append(constant(c.format, rate / 5, 0.0f));
        sound.append(constant(c.format, 1024, 0.05f));
        EXPECT_EQ(changes.size(), 1u) << "a gap shorter than a quarter second stays sound";
        // The loud buffer started the count again: there have been 400 ms of silence by now, but
        // only 200 in a row.
        sound.append(constant(c.format, rate / 5, 0.0f));
        EXPECT_EQ(changes.size(), 1u);
        // 200 + 50 ms reach the quarter second exactly, 4,000 frames at 16 kHz.
        sound.append(constant(c.format, rate / 20, 0.0f));
        EXPECT_EQ(changes, (std::vector { UtteranceSound::Level::sound, UtteranceSound::Level::quiet }));
        // A further second of silence must not report quiet again, as only changes are reported.
        sound.append(constant(c.format, rate, 0.0f));
        EXPECT_EQ(changes.size(), 2u);
    }
}

TEST(UtteranceSound, ANewRequestHearsEverythingAndAnEndedOneNothingMore)
{
    UtteranceSound sound({});
    const QAudioFormat f = format(QAudioFormat::Float, 48'000, 1);
    sound.append(constant(f, 1024, 0.1f));
    auto first = sound.newRequest();
    sound.append(constant(f, 1024, 0.1f));
    sound.endRequest();
    sound.append(constant(f, 1024, 0.0f));
    EXPECT_EQ(held(*first), 2) << "the first request ended with the second buffer";

    // Starts with the three buffers so far, including the silent one the first request missed; the
    // next append makes four.
    auto second = sound.newRequest();
    sound.append(constant(f, 1024, 0.1f));
    auto third = sound.newRequest();
    EXPECT_TRUE(second->ended()) << "a new request ends the last one";
    EXPECT_EQ(held(*second), 4);
    // No newer request ends this one, so it is ended directly before being counted.
    third->endAudio();
    EXPECT_EQ(held(*third), 4);
}
