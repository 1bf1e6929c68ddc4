/*
 * Checks how a voice's samples, 32-bit floats carried in a QByteArray, are validated, levelled and
 * faded before they are played. VoiceAudio::prepare handles a whole phrase: one gain, taken from
 * its peak and loudness, and a fade at both ends. StreamLeveller does the same for a phrase that
 * arrives in pieces, through append calls and a closing finish, and must match prepare when the
 * phrase comes in one piece. playbackBuffer cuts a phrase at a sample offset and fades in only a
 * late start. Bad data is reported as a ModelFailure, and the tests compare its text.
 */
#include "VoiceAudio.h"

#include "ModelFailure.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Copies the samples, so the result may outlive a temporary vector.
QByteArray bytes(const std::vector<float>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
}

std::vector<float> samples(const QByteArray& data)
{
    // Integer division drops bytes that don't fill a float, and the copy below stays within the
    // same length.
    std::vector<float> values(std::size_t(data.size()) / 4);
    std::memcpy(values.data(), data.constData(), values.size() * 4);
    return values;
}

// The message prepare() fails with, or "no failure". Only ModelFailure is caught, so another
// exception fails the test.
std::string failure(const QByteArray& data)
{
    try {
        (void)VoiceAudio::prepare(data);
    } catch (const ModelFailure& error) {
        return error.what();
    }
    return "no failure";
}

// Alternating ±amplitude with a few louder samples setting the peak: every sample is voiced.
std::vector<float> phrase(std::size_t count, float amplitude, float peak)
{
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = (i % 2 ? -1.0f : 1.0f) * amplitude;
    // One sample, at count / 2, carries the peak; with a count of 1 it is the whole phrase. The
    // count must not be 0, as this would then write past the end.
    values[count / 2] = peak;
    return values;
}

}

TEST(VoiceAudioTest, RefusesDataThatIsNotAPhrase)
{
    const char* const unusable = "The voice didn't produce usable audio. Try again.";
    EXPECT_EQ(failure(QByteArray()), unusable);
    // 6 bytes are one and a half floats. The sizes below mark the upper end: 4,320,000 bytes, or
    // 1,080,000 samples, are accepted and one sample more is refused. Silence alone is no reason
    // to refuse.
    EXPECT_EQ(failure(QByteArray(6, '\0')), unusable);
    EXPECT_EQ(failure(QByteArray(4'320'004, '\0')), unusable);
    EXPECT_EQ(failure(QByteArray(4'320'000, '\0')), "no failure");

    std::vector<float> withNaN(100, 0.1f);
    // One bad sample among 100 is enough to refuse the phrase.
    withNaN[50] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(failure(bytes(withNaN)), "The voice produced invalid audio. Try again.");
    withNaN[50] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(failure(bytes(withNaN)), "The voice produced invalid audio. Try again.");
}

TEST(VoiceAudioTest, GainFollowsThePeakAndTheLoudness)
{
    // The gain is the smaller of 0.92 ÷ peak and 0.12 ÷ rms, the latter kept between 0.5 and 1.5.
    // For the first row that is 0.92 ÷ 0.5 = 1.84 against 0.12 ÷ 0.2 = 0.6.
    struct Case { const char* what; float amplitude; float peak; float gain; };
    const Case cases[] = {
        // rms ≈ 0.2 → loudness gain 0.6, below the peak gain 1.84
        { "loud phrase is attenuated", 0.2f, 0.5f, 0.6f },
        // rms ≈ 0.05 → 2.4 clamped to 1.5, below the peak gain ≈ 3.07
        { "quiet phrase is raised at most 1.5 times", 0.05f, 0.3f, 1.5f },
        // rms below 0.01: never amplified
        { "near-silent phrase keeps its level", 0.005f, 0.008f, 1.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> input = phrase(1000, c.amplitude, c.peak);
        const std::vector<float> output = samples(VoiceAudio::prepare(bytes(input)));
        ASSERT_EQ(output.size(), input.size());
        // Sample 500 is the peak in the middle, out of reach of the fades. It also raises the rms
        // slightly, to about 0.2005 in the first row, hence the tolerance.
        EXPECT_NEAR(output[500] / input[500], c.gain, 0.01f);
    }
}

TEST(VoiceAudioTest, FadesBothEnds)
{
    const std::vector<float> silence(1000, 0.0f);
    // With peak and loudness both 0, the result must still be plain zeros and not NaN from a
    // division.
    EXPECT_EQ(samples(VoiceAudio::prepare(bytes(silence))), silence);

    // A constant 0.5 has gain 0.5 (loudness 0.24 raised to the floor): 0.25 once faded in.
    struct Case { std::size_t count; std::size_t fade; };
    // The fade takes 120 samples or half the phrase, whichever is less: 100 of 200, and exactly
    // half of 240.
    for (const Case c : { Case { 200, 100 }, Case { 240, 120 }, Case { 1000, 120 } }) {
        SCOPED_TRACE(c.count);
        const std::vector<float> output = samples(VoiceAudio::prepare(bytes(std::vector<float>(c.count, 0.5f))));
        EXPECT_EQ(output.front(), 0.0f);
        EXPECT_EQ(output.back(), 0.0f);
        // Halfway through the fade the factor is 0.5, so 0.5 × gain 0.5 × 0.5 = 0.125. The end
        // mirrors it, at index 939 of 1,000.
        EXPECT_FLOAT_EQ(output[c.fade / 2], 0.125f);
        EXPECT_FLOAT_EQ(output[c.count - 1 - c.fade / 2], 0.125f);
        // Only the longest case has samples between its fades; in the others the middle already
        // belongs to the fade-out.
        if (c.count > 2 * c.fade) {
            EXPECT_FLOAT_EQ(output[c.count / 2], 0.25f);
        }
    }
    // One sample is only scaled: peak gain 2, loudness gain 0.26 raised to 0.5.
    const std::vector<float> single = samples(VoiceAudio::prepare(bytes({ 0.46f })));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NEAR(single[0], 0.23f, 1e-6f);
}

TEST(VoiceAudioTest, PlaybackBufferChecksAndFadesIn)
{
    const std::vector<float> phrase(2000, 0.5f);
    // From offset 0 the samples come back unchanged, without a fade, since a phrase played from
    // its start has its fade from prepare().
    EXPECT_EQ(VoiceAudio::playbackBuffer(bytes(phrase), 0), phrase);

    // The offset counts samples, not bytes. Starting mid-phrase would click, so the first 120
    // samples rise from 0: half of 0.5 at index 60, all of it at 120.
    const std::vector<float> late = VoiceAudio::playbackBuffer(bytes(phrase), 1000);
    ASSERT_EQ(late.size(), 1000u);
    EXPECT_EQ(late[0], 0.0f);
    EXPECT_FLOAT_EQ(late[60], 0.25f);
    EXPECT_EQ(late[120], 0.5f);

    // With only 10 samples left the fade spans all of them, not half as in prepare(), so index 5
    // is at half level.
    const std::vector<float> tail = VoiceAudio::playbackBuffer(bytes(phrase), 1990);
    ASSERT_EQ(tail.size(), 10u);
    EXPECT_FLOAT_EQ(tail[5], 0.25f);

    // Full scale is still accepted; 1.0001 below is not.
    EXPECT_EQ(VoiceAudio::playbackBuffer(bytes({ 1.0f, -1.0f }), 0), (std::vector<float> { 1.0f, -1.0f }));

    const auto refusal = [](const QByteArray& data, qsizetype offset) {
        try {
            (void)VoiceAudio::playbackBuffer(data, offset);
        } catch (const ModelFailure& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    const std::string invalid = "The voice model returned invalid audio.";
    // An offset equal to the sample count leaves nothing to play and is refused like a negative
    // one.
    EXPECT_EQ(refusal(bytes(phrase), 2000), invalid);
    EXPECT_EQ(refusal(bytes(phrase), -1), invalid);
    EXPECT_EQ(refusal(QByteArray(), 0), invalid);
    EXPECT_EQ(refusal(QByteArray(6, '\0'), 0), invalid);
    EXPECT_EQ(refusal(QByteArray(4'320'004, '\0'), 0), invalid);
    EXPECT_EQ(refusal(bytes({ 0.1f, 1.0001f }), 0), invalid);
    EXPECT_EQ(refusal(bytes({ 0.1f, std::numeric_limits<float>::infinity() }), 0), invalid);
}

namespace {

// The leveller's output for `pieces` of `whole`, joined, and the size of each returned piece.
std::pair<std::vector<float>, std::vector<std::size_t>> streamed(const std::vector<float>& whole,
    const std::vector<std::size_t>& pieces)
{
    VoiceAudio::StreamLeveller leveller;
    std::vector<float> out;
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    // Notes the size of empty results too, so sizes has one entry per piece and a last one for
    // finish().
    const auto take = [&](const QByteArray& ready) {
        sizes.push_back(std::size_t(ready.size()) / 4);
        if (ready.isEmpty())
            return;
        const std::vector<float> values = samples(ready);
        out.insert(out.end(), values.begin(), values.end());
    };
    for (const std::size_t count : pieces) {
        // The pieces must not add up to more than whole holds, or the iterators would run past its
        // end.
        take(leveller.append(bytes(std::vector<float>(whole.begin() + std::ptrdiff_t(at), whole.begin() + std::ptrdiff_t(at + count)))));
        at += count;
    }
    take(leveller.finish());
    return { out, sizes };
}

}

TEST(VoiceAudioTest, AStreamedPhraseThatArrivesWholeIsPreparedAsAWhole)
{
    // 239 and 240 lie on either side of two full fades of 120 samples; a single sample has no fade
    // at all.
    for (const std::size_t count : { std::size_t(1), std::size_t(200), std::size_t(239), std::size_t(240), std::size_t(5000) }) {
        const std::vector<float> whole = phrase(count, 0.2f, 0.5f);
        EXPECT_EQ(streamed(whole, { count }).first, samples(VoiceAudio::prepare(bytes(whole)))) << count << " samples";
    }
    // A short phrase in pieces is held until its end, then faded over half its length.
    const std::vector<float> shortPhrase = phrase(200, 0.2f, 0.5f);
    const auto [out, sizes] = streamed(shortPhrase, { 50, 100, 50 });
    EXPECT_THAT(sizes, testing::ElementsAre(0u, 0u, 0u, 200u));
    EXPECT_EQ(out, samples(VoiceAudio::prepare(bytes(shortPhrase))));
}

TEST(VoiceAudioTest, StreamedPiecesKeepTheEndForTheFadeAndNeverGetLouder)
{
    // Quiet for two pieces, then a louder third: the gain drops from there on.
    std::vector<float> whole = phrase(3840, 0.05f, 0.3f);
    const std::vector<float> loud = phrase(1920, 0.2f, 0.8f);
    whole.insert(whole.end(), loud.begin(), loud.end());
    const auto [out, sizes] = streamed(whole, { 1920, 1920, 1920 });
    ASSERT_EQ(out.size(), whole.size());
    // The last 120 samples are held back, as they may turn out to be the end that needs the fade:
    // 1920 - 120 = 1800, then 120 + 1920 - 120 = 1920 twice, and finish() gives the remaining 120.
    EXPECT_THAT(sizes, testing::ElementsAre(1800u, 1920u, 1920u, 120u));
    const float quietGain = 1.5f;                    // 0.12 ÷ rms 0.05, clamped
    // Over the whole phrase so far: 0.12 ÷ its rms, below the peak's 0.92 ÷ 0.8.
    const float loudGain = float(0.12 / std::sqrt((3840 * 0.05 * 0.05 + 1920 * 0.2 * 0.2) / 5760));
    // Samples 1000 and 3000 lie in the two quiet pieces and 5000 in the loud one, all away from
    // the fades.
    EXPECT_FLOAT_EQ(out[1000], whole[1000] * quietGain);
    EXPECT_FLOAT_EQ(out[3000], whole[3000] * quietGain);
    EXPECT_NEAR(out[5000] / whole[5000], loudGain, 0.01);
    for (const float value : out)
        ASSERT_LE(std::fabs(value), 0.92f + 1e-6f);
    EXPECT_EQ(out.front(), 0.0f);
    EXPECT_EQ(out.back(), 0.0f);
    EXPECT_FLOAT_EQ(out[60], whole[60] * 0.5f * quietGain);
    // The 61st sample from the end is halfway through the fade-out, at half the later gain.
    EXPECT_NEAR(out[out.size() - 61] / whole[whole.size() - 61], 0.5f * loudGain, 0.01);
}

TEST(VoiceAudioTest, AStreamedPhraseRefusesBrokenSamplesAndNoSamples)
{
    const auto failureOf = [](const std::function<void()>& work) -> std::string {
        try {
            work();
        } catch (const ModelFailure& error) {
            return error.what();
        }
        return "no failure";
    };
    VoiceAudio::StreamLeveller empty;
    EXPECT_EQ(failureOf([&] { (void)empty.finish(); }), "The voice didn't produce usable audio. Try again.");
    VoiceAudio::StreamLeveller broken;
    std::vector<float> values = phrase(300, 0.2f, 0.5f);
    // The last sample is among those append() would hold back, yet the failure must come from
    // append() itself and not wait for finish().
    values[299] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(failureOf([&] { (void)broken.append(bytes(values)); }), "The voice produced invalid audio. Try again.");
    VoiceAudio::StreamLeveller partial;
    EXPECT_EQ(failureOf([&] { (void)partial.append(QByteArray(6, '\0')); }),
        "The voice didn't produce usable audio. Try again.");
}
