// The pipeline against @huggingface/transformers on onnxruntime-node reading the same model
// files: on the same sound the log-mel features agree to 1e-4 and greedy decoding gives the
// same token ids, over speech, silence, noise, a clip of more than one window, and sound at
// 8 kHz and 48 kHz (resampled by us; the resampling itself is checked against sox); and on
// models whose logits force a decision both decide alike: the end or the space at the first
// step, which begin_suppress_tokens forbids, output that would run past the length cap, and a
// window read after earlier text.
#include "WhisperFixture.h"

#include "Resampler.h"
#include "Transcriber.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>

namespace {

// Our greedy tokens in the reference's form: the prompt, the generated tokens and the end token
// when one was generated.
std::vector<int> greedyTokens(whisper::Transcriber& transcriber, std::span<const float> features, std::span<const int> previous)
{
    const whisper::WhisperModel::Start start = transcriber.model().start(features, previous, {});
    whisper::DecodingOptions options;
    options.tokenLimit = transcriber.outputLimit();
    const whisper::Decoding decoding = transcriber.model().decode(start, options, 1, {}).front();
    std::vector<int> ids = start.prompt;
    ids.insert(ids.end(), decoding.tokens.begin(), decoding.tokens.end());
    if (decoding.finished)
        ids.push_back(transcriber.model().generationSettings().endToken);
    return ids;
}

struct Clip {
    const char* name;
    int rate;
    std::vector<float> samples;
};

std::vector<float> concatenated(const std::vector<float>& piece, int rate, double seconds)
{
    std::vector<float> sound;
    while (double(sound.size()) < seconds * rate) {
        sound.insert(sound.end(), piece.begin(), piece.end());
        sound.insert(sound.end(), std::size_t(rate / 2), 0.0f);
    }
    sound.resize(std::size_t(seconds * rate));
    return sound;
}

std::vector<float> noise(int rate, double seconds, float level)
{
    std::mt19937 generator(5);
    std::normal_distribution<float> normal(0.0f, level);
    std::vector<float> sound(std::size_t(seconds * rate));
    for (float& sample : sound)
        sample = normal(generator);
    return sound;
}

TEST(WhisperReferenceTest, FeaturesAndTokensAgreeWithTheReferencePipeline)
{
    QTemporaryDir temporary;
    const std::filesystem::path folder = temporary.path().toStdString();
    const std::string sentence = "What is the capital of France? Tell me a short story about a dragon.";
    const std::vector<float> speech16 = whisperFixture::speech(sentence, 16'000, folder);
    ASSERT_FALSE(speech16.empty());
    const std::vector<Clip> clips {
        { "speech", 16'000, speech16 },
        { "speech at 8 kHz", 8'000, whisperFixture::speech(sentence, 8'000, folder) },
        { "speech at 48 kHz", 48'000, whisperFixture::speech(sentence, 48'000, folder) },
        { "silence", 16'000, std::vector<float>(3 * 16'000, 0.0f) },
        { "noise", 16'000, noise(16'000, 4, 0.1f) },
        { "45 s of speech", 16'000, concatenated(speech16, 16'000, 45) },
    };

    whisper::Transcriber transcriber(whisperFixture::model("plain"), 2);
    const whisper::FeatureSettings& settings = transcriber.model().featureSettings();
    const std::size_t featureCount = std::size_t(settings.featureSize) * std::size_t(settings.frameCount);
    std::vector<whisperFixture::ReferenceWindow> windows;
    std::vector<std::string> names;
    std::vector<std::vector<float>> features;
    std::vector<std::vector<int>> tokens;
    for (const Clip& clip : clips) {
        const std::vector<float> sound = whisper::Resampler::convert(clip.samples, clip.rate, settings.samplingRate);
        std::size_t begin = 0;
        const std::vector<std::size_t> ends = transcriber.windowEnds(sound);
        if (std::string(clip.name) == "45 s of speech") {
            EXPECT_EQ(ends.size(), 2u);
        }
        for (const std::size_t end : ends) {
            windows.push_back({ std::vector<float>(sound.begin() + std::ptrdiff_t(begin), sound.begin() + std::ptrdiff_t(end)),
                {}, int(transcriber.outputLimit()) });
            names.push_back(std::string(clip.name) + " from sample " + std::to_string(begin));
            features.push_back(transcriber.model().spectrogram().compute(windows.back().sound));
            tokens.push_back(greedyTokens(transcriber, features.back(), {}));
            begin = end;
        }
    }

    const std::vector<whisperFixture::ReferenceResult> expected
        = whisperFixture::reference(whisperFixture::model("plain"), windows, folder, featureCount);
    ASSERT_EQ(expected.size(), windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(expected[i].features.size(), featureCount);
        double largest = 0;
        for (std::size_t j = 0; j < featureCount; ++j)
            largest = std::max(largest, double(std::abs(features[i][j] - expected[i].features[j])));
        EXPECT_LE(largest, 1e-4);
        EXPECT_EQ(tokens[i], expected[i].tokens);
    }
}

// A forced decision and what it must give, checked beside the reference's tokens.
struct ForcedCase {
    const char* variant;
    std::vector<int> previous; // earlier text the window is read after
    // on our tokens: prompt, generated tokens and the end token when generated
    std::function<void(const std::vector<int>&, const whisper::Transcriber&)> check;
};

void PrintTo(const ForcedCase& testCase, std::ostream* out)
{
    *out << testCase.variant;
}

class WhisperForcedReferenceTest : public testing::TestWithParam<ForcedCase> { };

TEST_P(WhisperForcedReferenceTest, DecidesAsTheReferenceDoes)
{
    QTemporaryDir temporary;
    const std::filesystem::path folder = temporary.path().toStdString();
    const ForcedCase& forced = GetParam();
    whisper::Transcriber transcriber(whisperFixture::model(forced.variant), 1);
    const whisper::FeatureSettings& settings = transcriber.model().featureSettings();
    const std::size_t featureCount = std::size_t(settings.featureSize) * std::size_t(settings.frameCount);
    const std::vector<float> sound = whisperFixture::speech("Make a cup of green tea, please.", 16'000, folder);
    const std::vector<int> ours = greedyTokens(transcriber, transcriber.model().spectrogram().compute(sound), forced.previous);
    forced.check(ours, transcriber);

    std::vector<int> prompt;
    if (!forced.previous.empty()) {
        const int previousText = nlohmann::json::parse(
            std::ifstream(whisperFixture::model(forced.variant) / "generation_config.json"))["prev_sot_token_id"];
        const whisper::GenerationSettings& generation = transcriber.model().generationSettings();
        prompt.push_back(previousText);
        prompt.insert(prompt.end(), forced.previous.begin(), forced.previous.end());
        prompt.push_back(generation.decoderStartToken);
        prompt.push_back(generation.noTimestampsToken);
        EXPECT_EQ(std::vector<int>(ours.begin(), ours.begin() + std::ptrdiff_t(prompt.size())), prompt);
    }
    const std::vector<whisperFixture::ReferenceResult> expected = whisperFixture::reference(
        whisperFixture::model(forced.variant), { { sound, prompt, int(transcriber.outputLimit()) } }, folder, featureCount);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(ours, expected.front().tokens);
}

constexpr std::size_t generatedFrom = 2; // after <|startoftranscript|> and <|notimestamps|>

INSTANTIATE_TEST_SUITE_P(Forced, WhisperForcedReferenceTest,
    testing::Values(
        // the end is the likeliest first token but may not be the first: one other token, then the end
        ForcedCase { "endfirst", {},
            [](const std::vector<int>& tokens, const whisper::Transcriber& transcriber) {
                ASSERT_EQ(tokens.size(), generatedFrom + 2);
                EXPECT_NE(tokens[generatedFrom], transcriber.model().generationSettings().endToken);
                EXPECT_EQ(tokens.back(), transcriber.model().generationSettings().endToken);
            } },
        // the same for the space
        ForcedCase { "suppressfirst", {},
            [](const std::vector<int>& tokens, const whisper::Transcriber& transcriber) {
                ASSERT_EQ(tokens.size(), generatedFrom + 2);
                EXPECT_NE(tokens[generatedFrom], transcriber.model().generationSettings().beginSuppressTokens.front());
            } },
        // output that never ends is cut at half the text context
        ForcedCase { "runaway", {},
            [](const std::vector<int>& tokens, const whisper::Transcriber& transcriber) {
                EXPECT_EQ(transcriber.outputLimit(), 224u);
                EXPECT_EQ(tokens.size(), generatedFrom + transcriber.outputLimit());
            } },
        // earlier text goes before the transcript's start, after <|startofprev|>
        ForcedCase { "plain", { 300, 301, 302, 303, 304 },
            [](const std::vector<int>& tokens, const whisper::Transcriber&) {
                ASSERT_GT(tokens.size(), 7u);
                EXPECT_EQ(std::vector<int>(tokens.begin() + 1, tokens.begin() + 6), (std::vector<int> { 300, 301, 302, 303, 304 }));
            } },
        // the no-speech probability is read after the transcript's start, not after the prompt's
        ForcedCase { "nospeech", { 300, 301, 302 },
            [](const std::vector<int>&, const whisper::Transcriber&) { } }),
    [](const auto& testCase) { return std::string(testCase.param.variant); });

// Our 16 kHz sound from 8 kHz and 48 kHz clips is sox's own conversion of them, up to the
// small differences between two very-high-quality filters.
TEST(WhisperReferenceTest, ResamplingAgreesWithSox)
{
    QTemporaryDir temporary;
    const std::filesystem::path folder = temporary.path().toStdString();
    for (const int rate : { 8'000, 48'000 }) {
        SCOPED_TRACE(rate);
        const std::vector<float> clip = whisperFixture::speech("Remind me to call my mother tomorrow.", rate, folder);
        whisperFixture::writeSamples(folder / "input.f32", clip);
        const std::vector<float> fromSox = whisperFixture::makeClip("sox -r \"$RATE\" -c 1 -e float -b 32 -t raw "
                                                                     "\"$DIR/input.f32\" -r 16000 -e float -b 32 -t raw \"$OUT\" rate -v",
            rate, folder);
        const std::vector<float> ours = whisper::Resampler::convert(clip, rate, 16'000);
        ASSERT_NEAR(double(ours.size()), double(fromSox.size()), 2.0);
        double signal = 0;
        double difference = 0;
        for (std::size_t i = 0; i < std::min(ours.size(), fromSox.size()); ++i) {
            signal += double(fromSox[i]) * fromSox[i];
            difference += double(ours[i] - fromSox[i]) * (ours[i] - fromSox[i]);
        }
        EXPECT_GT(10 * std::log10(signal / std::max(difference, 1e-30)), 40.0);
    }
}

}
