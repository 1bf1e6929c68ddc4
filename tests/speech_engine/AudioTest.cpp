// WAV bytes, sample conversions, resampling, levels and the streaming comparison report.
#include "audio.h"
#include "audio_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace velmio::speech_engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads 16-bit sample number `index` behind the 44-byte header, so index 3 starts at byte 50. The
// bounds are not checked here: assert the size of `wav` first. The bytes are taken in host order,
// which matches WAV data on a little-endian machine.
std::int16_t sampleAt(const std::string& wav, std::size_t index)
{
    std::int16_t value;
    std::memcpy(&value, wav.data() + 44 + 2 * index, 2);
    return value;
}

std::uint32_t u32At(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(AudioTest, WavBytesAreExact)
{
    std::string empty = samples_to_wav({}, 24000).value();
    // The explicit length 44 is needed because the literal contains zero bytes, at which a plain C
    // string would end. Numbers are little-endian: c0 5d is 24000, and 24 hex is 36, the header
    // without its first 8 bytes.
    std::string header("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\xc0\x5d\0\0\x80\xbb\0\0\x02\0\x10\0data\0\0\0\0", 44);
    EXPECT_EQ(empty, header);
    // Values beyond ±1 are clamped, NaN becomes 0, and scaling by 32767 truncates toward zero: 0.5
    // gives 16383.5, stored as 16383, and -0.5 gives -16383.
    std::string wav = samples_to_wav({1.5f, -1.5f, 0.5f, -0.5f, NAN, 1.0f, -1.0f, 0.0f}, 24000).value();
    ASSERT_EQ(wav.size(), 44u + 16);
    EXPECT_EQ(u32At(wav, 4), 36u + 16);
    // The byte rate depends on the format alone: 24000 samples of 2 bytes are 48000 bytes a
    // second.
    EXPECT_EQ(u32At(wav, 28), 48000u);
    EXPECT_EQ(u32At(wav, 40), 16u);
    std::vector<std::int16_t> values;
    for (std::size_t i = 0; i < 8; ++i)
        values.push_back(sampleAt(wav, i));
    EXPECT_THAT(values, ElementsAre(32767, -32767, 16383, -16383, 0, 32767, -32767, 0));
}

TEST(AudioTest, ByteConversions)
{
    // Three bytes are less than one 4-byte float, so nothing comes out.
    EXPECT_TRUE(bytes_to_samples("abc").empty());
    std::vector<float> samples{0.25f, -2.0f};
    std::string bytes = samples_to_bytes(samples);
    EXPECT_EQ(bytes.size(), 8u);
    // Eight bytes make two floats; the three stray bytes at the end are dropped.
    EXPECT_EQ(bytes_to_samples(bytes + "xyz"), samples);
    // 0.25 is 3E800000 as a 32-bit float, here with its lowest byte first.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\x80\x3e", 4));
}

TEST(AudioTest, ResampleWholeBuffers)
{
    std::vector<float> tone(1500);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    // Equal rates must return the input bit for bit, not a filtered approximation.
    EXPECT_EQ(resample(tone, 48000, 48000).value(), tone);
    EXPECT_TRUE(resample({}, 48000, 24000).value().empty());
    std::vector<float> half = resample(tone, 48000, 24000).value();  // 1,500 is no multiple of 1,024
    EXPECT_NEAR(static_cast<double>(half.size()), 750.0, 2.0);
    // Output sample 400 at 24 kHz is the same instant as input sample 800 at 48 kHz, so a
    // resampler that leaves its own delay in the output fails here.
    EXPECT_NEAR(half[400], std::sin(2.0 * M_PI * 440.0 * 400.0 / 24000.0), 0.02);
    EXPECT_EQ(resample(tone, 48000, 0).error().kind(), PocketTTSErrorKind::AudioEncodingFailed);
    EXPECT_EQ(resample(tone, 0, 24000).error().kind(), PocketTTSErrorKind::AudioEncodingFailed);
    // A speed this close to 1 returns the samples untouched.
    EXPECT_EQ(apply_speed(tone, 1.005f).value(), tone);
    EXPECT_NEAR(static_cast<double>(apply_speed(tone, 2.0f).value().size()), 3000.0, 3.0);
}

// Outside the configuration's range the output could reach billions of samples (a factor of
// 24,000 made 576 million): such a speed is refused before anything is resampled.
TEST(AudioTest, ApplySpeedBoundsItsOutputByTheConfigurationsRange)
{
    const std::vector<float> tone(24000, 0.5f);
    struct Case {
        float speed;
        bool accepted;
    };
    const Case cases[] = {{0.5f, true}, {2.0f, true}, {1.5f, true}, {2.01f, false}, {24000.0f, false}, {1e30f, false},
        {std::numeric_limits<float>::infinity(), false}, {std::numeric_limits<float>::quiet_NaN(), false}, {0.49f, false},
        {0.0f, false}, {-1.0f, false}, {1e-30f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        const auto result = apply_speed(tone, c.speed);
        ASSERT_EQ(result.ok(), c.accepted);
        if (c.accepted) {
            // At the highest accepted speed, 2.0, 24,000 samples may become 48,000; the extra 16
            // leave room for rounding.
            EXPECT_LE(result.value().size(), 2 * tone.size() + 16);
        } else {
            EXPECT_EQ(result.error().kind(), PocketTTSErrorKind::AudioEncodingFailed);
            EXPECT_THAT(result.error().message(), HasSubstr("Speed must be 0.5-2.0"));
        }
    }
}

TEST(AudioTest, Normalize)
{
    std::vector<float> a{0.5f, -0.25f};
    normalize(a);
    // The peak of 0.5 is raised to 0.95, a factor of 1.9, which takes -0.25 to -0.475.
    EXPECT_THAT(a, ElementsAre(0.95f, -0.475f));
    std::vector<float> b{1.0f, 0.2f};
    normalize(b);
    // A peak already above 0.95 is not scaled down.
    EXPECT_THAT(b, ElementsAre(1.0f, 0.2f));
    // Silence has no peak to divide by and must stay zero instead of turning into NaN.
    std::vector<float> zeros(3, 0.0f);
    normalize(zeros);
    EXPECT_THAT(zeros, ElementsAre(0.0f, 0.0f, 0.0f));
}

TEST(AudioAnalysisTest, MeasuresAndDiscontinuities)
{
    Signal ramp{0.1f, 0.4f, -0.2f, 0.3f};
    EXPECT_NEAR(pearson_correlation(ramp, ramp), 1.0, 1e-12);
    EXPECT_EQ(rms_difference(ramp, ramp), 0.0);
    // A constant signal has no variance, so the correlation is defined as 0 instead of dividing by
    // zero.
    EXPECT_EQ(pearson_correlation(Signal(4, 0.5f), ramp), 0.0);
    EXPECT_NEAR(rms_level({3.0f, 4.0f}), std::sqrt(12.5), 1e-12);
    // Just the shared length is compared: the differences are 0.5 and 2.0, and the 9.0 has no
    // partner.
    EXPECT_FLOAT_EQ(max_abs_difference({1.0f, 2.0f, 9.0f}, {1.5f, 0.0f}), 2.0f);
    EXPECT_DOUBLE_EQ(mean_abs_error({1.0f, 2.0f}, {1.5f, 0.0f}), 1.25);
    auto [x, y] = align_signals({1.0f}, {1.0f, 2.0f, 3.0f});
    EXPECT_THAT(x, ElementsAre(1.0f, 0.0f, 0.0f));
    // The jump is measured between the last sample of a chunk and the first of the next. The index
    // names the chunk after the boundary, and the position counts the samples before it.
    auto found = detect_discontinuities({{0.0f, 0.3f}, {0.0f}}, 0.05f);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].chunk_index, 1u);
    EXPECT_EQ(found[0].sample_position, 2u);
    EXPECT_FLOAT_EQ(found[0].delta, 0.3f);
    EXPECT_EQ(found[0].severity, DiscontinuitySeverity::Severe);
    // The threshold itself is still accepted; a jump must exceed it to be reported.
    EXPECT_TRUE(detect_discontinuities({{0.05f}, {0.0f}}, 0.05f).empty());
    EXPECT_EQ(detect_discontinuities({{0.15f}, {0.0f}}, 0.05f)[0].severity, DiscontinuitySeverity::Moderate);
    EXPECT_EQ(detect_discontinuities({{0.1f}, {0.0f}}, 0.05f)[0].severity, DiscontinuitySeverity::Minor);
    // An empty chunk does not join its neighbours: both of its boundaries are reported, although
    // the samples on either side are equal.
    EXPECT_EQ(detect_discontinuities({{0.3f}, {}, {0.3f}}, 0.05f).size(), 2u);
    auto stats = chunk_statistics({{3.0f, -4.0f}, {}});
    // The peak is a magnitude, so -4 wins over 3.
    EXPECT_FLOAT_EQ(stats[0].peak, 4.0f);
    EXPECT_FLOAT_EQ(stats[0].last_sample, -4.0f);
    EXPECT_EQ(stats[1].length, 0u);
}

TEST(AudioAnalysisTest, SummaryAndReport)
{
    Signal sync{0.1f, 0.2f, 0.3f, 0.3f, 0.1f, 0.0f};
    auto passed = ComparisonSummary::from_comparison("same", sync, {{0.1f, 0.2f, 0.3f}, {0.3f, 0.1f, 0.0f}});
    EXPECT_TRUE(passed.passed);
    EXPECT_EQ(passed.chunk_count, 2u);
    std::string text = passed.report();
    EXPECT_THAT(text, HasSubstr("\n=== same ===\nSync samples:      6\nStreaming samples: 6\nLength diff:       0.000% [PASS]\n"
                                "Correlation:       1.000000 [PASS]\n"));
    EXPECT_THAT(text, HasSubstr("Discontinuities:   0 [PASS]\n\nResult: PASS\n"));
    // An empty reference must give defined figures, 100 percent and correlation 0. The jump from
    // 0.3 to 0.0 adds the third issue.
    auto failed = ComparisonSummary::from_comparison("none", {}, {{0.0f, 0.3f}, {0.0f}});
    EXPECT_EQ(failed.length_diff_percent, 100.0);
    EXPECT_EQ(failed.correlation, 0.0);
    EXPECT_FALSE(failed.passed);
    EXPECT_THAT(failed.issues, ElementsAre("Length difference 100.00% exceeds 0.5% threshold",
                                   "Correlation 0.000000 below 0.999 threshold",
                                   "1 discontinuities detected at chunk boundaries"));
    EXPECT_THAT(failed.report(), HasSubstr("  - Chunk 1: delta=0.3000 (Severe) at sample 2\n"));
    EXPECT_THAT(failed.report(), HasSubstr("Result: FAIL\n  - Length difference"));
}

}
}
