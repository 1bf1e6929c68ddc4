// The Whisper layer on its test models: the guards that keep silence out of a transcript and
// the decoding again at higher temperatures of what fails them, each on a model whose logits
// force it; the length cap and the early end of a loop; the earlier text a window is read
// after; model folders that are incomplete or do not fit; and where long sound is cut into
// windows.
#include "WhisperFixture.h"

#include "ModelError.h"
#include "Transcriber.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <optional>
#include <random>

namespace {

using Verdict = whisper::TranscriptGuards::Verdict;

std::vector<float> speech(const std::filesystem::path& folder)
{
    return whisperFixture::speech("How far away is the moon?", 16'000, folder);
}

using whisperFixture::transcribed;

struct GuardCase {
    const char* variant;
    Verdict verdict; // of the decoding kept
    double temperature; // of the decoding kept
    const char* text; // nullptr: the kept decoding's own text, whatever it says
};

void PrintTo(const GuardCase& testCase, std::ostream* out)
{
    *out << testCase.variant;
}

class WhisperGuardTest : public testing::TestWithParam<GuardCase> { };

TEST_P(WhisperGuardTest, AForcedDecodingIsJudgedByTheRules)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    const GuardCase& expected = GetParam();
    const whisper::TranscriptGuards guards;
    whisper::Transcriber transcriber(whisperFixture::model(expected.variant), 1, guards);
    const whisper::WindowTranscript window = transcribed(transcriber, sound);
    const whisper::Decoding& decoding = window.decoding;
    const std::string heard = transcriber.model().text(decoding.tokens);
    const double ratio = whisper::compressionRatio(heard);
    switch (expected.verdict) {
    case Verdict::noSpeech:
        EXPECT_GT(decoding.noSpeechProbability, guards.noSpeechThreshold);
        EXPECT_LE(decoding.averageLogProbability, guards.logProbabilityThreshold);
        break;
    case Verdict::unlikely:
        EXPECT_LT(decoding.averageLogProbability, guards.logProbabilityThreshold);
        EXPECT_FALSE(decoding.tokens.empty());
        break;
    case Verdict::repetitive:
        EXPECT_GE(decoding.averageLogProbability, guards.logProbabilityThreshold);
        EXPECT_GT(ratio, guards.compressionRatioThreshold);
        break;
    case Verdict::speech:
        EXPECT_TRUE(decoding.noSpeechProbability <= guards.noSpeechThreshold
            || decoding.averageLogProbability > guards.logProbabilityThreshold);
        EXPECT_GE(decoding.averageLogProbability, guards.logProbabilityThreshold);
        EXPECT_LE(ratio, guards.compressionRatioThreshold);
        break;
    }
    EXPECT_EQ(window.verdict, expected.verdict);
    EXPECT_EQ(window.temperature, expected.temperature);
    if (expected.text)
        EXPECT_EQ(window.text, expected.text);
    else
        EXPECT_EQ(window.text, heard);
    EXPECT_LE(decoding.tokens.size(), transcriber.outputLimit());
}

INSTANTIATE_TEST_SUITE_P(Guards, WhisperGuardTest,
    testing::Values(
        // sure of no speech, then sure of what it heard: the text stays
        GuardCase { "nospeech", Verdict::speech, 0.0, "Play music." },
        // sure of no speech and unsure of the text: skipped, without decoding again
        GuardCase { "silence", Verdict::noSpeech, 0.0, "" },
        // unsure at every temperature, or repeating itself at every one: the last decoding's text
        GuardCase { "flat", Verdict::unlikely, 1.0, nullptr },
        GuardCase { "repeat", Verdict::repetitive, 1.0, nullptr },
        GuardCase { "phrase", Verdict::speech, 0.0, "Hello world." },
        // loops when greedy; a sampled candidate reads the phrase
        GuardCase { "fallback", Verdict::speech, 0.2, "Hello world." }),
    [](const auto& testCase) { return std::string(testCase.param.variant); });

// The decoding kept is the first that passes: with the temperatures cut short before it, none
// passes and the last is kept.
TEST(WhisperModelTest, TheFirstTemperatureThatPassesIsKept)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    const whisper::TranscriptGuards guards;
    whisper::Transcriber full(whisperFixture::model("fallback"), 1, guards);
    const whisper::WindowTranscript kept = transcribed(full, sound);
    ASSERT_EQ(kept.verdict, Verdict::speech);
    ASSERT_GT(kept.temperature, 0.0);
    for (std::size_t count = 1; guards.temperatures[count - 1] < kept.temperature; ++count) {
        whisper::TranscriptGuards shorter = guards;
        shorter.temperatures.resize(count);
        SCOPED_TRACE(shorter.temperatures.back());
        whisper::Transcriber transcriber(whisperFixture::model("fallback"), 1, shorter);
        const whisper::WindowTranscript window = transcribed(transcriber, sound);
        EXPECT_EQ(window.verdict, Verdict::repetitive);
        EXPECT_EQ(window.temperature, shorter.temperatures.back());
    }
    // the same seed gives the same samples
    const whisper::WindowTranscript again = transcribed(full, sound);
    EXPECT_EQ(again.decoding.tokens, kept.decoding.tokens);
    EXPECT_EQ(again.temperature, kept.temperature);
}

// With the stop or the fallback's stop requested, no decoding past the greedy one runs.
TEST(WhisperModelTest, TheFallbackEndsWhenAskedTo)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    whisper::Transcriber transcriber(whisperFixture::model("fallback"), 1);
    std::stop_source requested;
    requested.request_stop();
    const whisper::WindowTranscript settled = transcribed(transcriber, sound, {}, {}, requested.get_token());
    EXPECT_EQ(settled.temperature, 0.0);
    EXPECT_EQ(settled.verdict, Verdict::repetitive);
    EXPECT_FALSE(settled.text.empty());
    EXPECT_EQ(transcribed(transcriber, sound, {}, requested.get_token()).temperature, 0.0);
}

// A provisional window's loop ends as soon as its tail repeats and its text already fails the
// compression guard, long before the cap; any other window's loop, and output that neither ends
// nor repeats, runs to the cap.
TEST(WhisperModelTest, OutputEndsAtTheCapOrWhenAProvisionalWindowLoops)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    const whisper::TranscriptGuards guards;
    whisper::TranscriptGuards greedy = guards;
    greedy.temperatures = { 0.0 };
    whisper::Transcriber looping(whisperFixture::model("repeat"), 1, greedy);
    const std::vector<int> tokens = transcribed(looping, sound, {}, {}, std::stop_token()).decoding.tokens;
    const auto failsBoth = [&](std::span<const int> prefix) {
        return whisper::TranscriptGuards::loops(prefix)
            && whisper::compressionRatio(looping.model().text(prefix)) > guards.compressionRatioThreshold;
    };
    ASSERT_GT(tokens.size(), 1u);
    EXPECT_LT(tokens.size(), looping.outputLimit() / 4);
    EXPECT_TRUE(failsBoth(tokens));
    EXPECT_FALSE(failsBoth(std::span(tokens).first(tokens.size() - 1)));
    const whisper::WindowTranscript kept = transcribed(looping, sound);
    EXPECT_EQ(kept.decoding.tokens.size(), looping.outputLimit());
    EXPECT_EQ(std::vector<int>(kept.decoding.tokens.begin(), kept.decoding.tokens.begin() + std::ptrdiff_t(tokens.size())),
        tokens);

    whisper::Transcriber runaway(whisperFixture::model("runaway"), 1, greedy);
    const whisper::WindowTranscript window = transcribed(runaway, sound);
    EXPECT_EQ(window.decoding.tokens.size(), runaway.outputLimit());
    EXPECT_FALSE(window.decoding.finished);
}

TEST(WhisperModelTest, LoopsAreRunsOfOneShortNgram)
{
    struct Case {
        std::vector<int> tokens;
        bool loops;
    };
    std::vector<int> longNgram;
    for (int i = 0; i < 33; ++i)
        longNgram.push_back(i);
    std::vector<int> tooLong = longNgram;
    tooLong.insert(tooLong.end(), longNgram.begin(), longNgram.end());
    tooLong.insert(tooLong.end(), longNgram.begin(), longNgram.end());
    const std::vector<Case> cases {
        { {}, false },
        { { 5, 5 }, false },
        { { 5, 5, 5 }, true },
        { { 1, 2, 1, 2, 1, 2 }, true },
        { { 9, 1, 2, 3, 1, 2, 3, 1, 2, 3 }, true },
        { { 1, 2, 3, 1, 2, 3, 1, 2, 4 }, false },
        { { 1, 2, 1, 2, 1 }, false },
        { tooLong, false },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(whisper::TranscriptGuards::loops(testCase.tokens), testCase.loops) << testCase.tokens.size();
}

// A window is read after the tokens of the windows before it since the last that failed a
// guard or was decoded above 0.5, leaving out windows of no speech and windows whose text is
// blank, at most 223 of them.
TEST(WhisperModelTest, TheEarlierTextAWindowIsReadAfterFollowsTheRule)
{
    whisper::Transcriber transcriber(whisperFixture::model("plain"), 1);
    const auto window = [](std::vector<int> tokens, Verdict verdict, double temperature, std::string text = "said") {
        whisper::WindowTranscript transcript;
        transcript.decoding.tokens = std::move(tokens);
        transcript.verdict = verdict;
        transcript.temperature = temperature;
        transcript.text = verdict == Verdict::noSpeech ? std::string() : std::move(text);
        return transcript;
    };
    std::vector<int> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(i);
    struct Case {
        const char* name;
        std::vector<whisper::WindowTranscript> earlier;
        std::vector<int> prompt;
    };
    const std::vector<Case> cases {
        { "first window", {}, {} },
        { "greedy speech", { window({ 1, 2 }, Verdict::speech, 0.0) }, { 1, 2 } },
        { "sampled at 0.4", { window({ 1, 2 }, Verdict::speech, 0.4) }, { 1, 2 } },
        { "sampled at 0.6", { window({ 1, 2 }, Verdict::speech, 0.6) }, {} },
        { "failed a guard", { window({ 1, 2 }, Verdict::repetitive, 0.0) }, {} },
        { "two windows", { window({ 1, 2 }, Verdict::speech, 0.0), window({ 3 }, Verdict::speech, 0.2) }, { 1, 2, 3 } },
        { "after a reset", { window({ 1, 2 }, Verdict::speech, 0.0), window({ 3 }, Verdict::unlikely, 1.0),
                               window({ 4 }, Verdict::speech, 0.0) },
            { 4 } },
        { "across no speech", { window({ 1, 2 }, Verdict::speech, 0.0), window({ 3 }, Verdict::noSpeech, 0.0) }, { 1, 2 } },
        { "long", { window(many, Verdict::speech, 0.0) }, std::vector<int>(many.end() - 223, many.end()) },
        { "across a blank window", { window({ 1, 2 }, Verdict::speech, 0.0), window({ 3 }, Verdict::speech, 0.0, ""),
                                       window({ 4 }, Verdict::speech, 0.0) },
            { 1, 2, 4 } },
        { "a blank window sampled at 0.6", { window({ 1, 2 }, Verdict::speech, 0.0), window({ 3 }, Verdict::speech, 0.6, "") },
            {} },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(transcriber.prompt(testCase.earlier), testCase.prompt) << testCase.name;
}

// Of two windows the second is read after the first's text, which a model that keys on the
// tokens it follows leaves alone; the no-speech probability is read after the transcript's
// start, not at the front of the prompt.
TEST(WhisperModelTest, ASecondWindowIsReadAfterTheFirstsText)
{
    QTemporaryDir temporary;
    const std::vector<float> piece = speech(temporary.path().toStdString());
    std::vector<float> sound;
    while (sound.size() < 45 * 16'000) {
        sound.insert(sound.end(), piece.begin(), piece.end());
        sound.insert(sound.end(), 8'000, 0.0f);
    }
    whisper::Transcriber transcriber(whisperFixture::model("phrase"), 1);
    const std::vector<whisper::WindowTranscript> windows = transcriber.transcribe(sound, {});
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_TRUE(windows[0].prompt.empty());
    EXPECT_EQ(windows[1].prompt, windows[0].decoding.tokens);
    EXPECT_EQ(windows[1].text, "Hello world.");
    EXPECT_EQ(whisper::Transcriber::join(windows), "Hello world. Hello world.");

    whisper::Transcriber noSpeech(whisperFixture::model("nospeech"), 1);
    const whisper::WindowTranscript afterText = transcribed(noSpeech, piece, windows[0].decoding.tokens);
    EXPECT_GT(afterText.decoding.noSpeechProbability, 0.99);
    EXPECT_EQ(afterText.text, "Play music.");
}

TEST(WhisperModelTest, SpecialAndTimestampTokensNeverReachTheText)
{
    whisper::Transcriber transcriber(whisperFixture::model("phrase"), 1);
    const whisper::GenerationSettings& generation = transcriber.model().generationSettings();
    const std::vector<float> silence(16'000, 0.0f);
    std::vector<int> tokens { generation.decoderStartToken, generation.noTimestampsToken };
    const whisper::WindowTranscript window = transcribed(transcriber, silence);
    tokens.insert(tokens.end(), window.decoding.tokens.begin(), window.decoding.tokens.end());
    tokens.push_back(generation.noTimestampsToken + 1); // the first timestamp, <|0.00|>
    tokens.push_back(generation.vocabularySize - 1); // the last one
    tokens.push_back(generation.endToken);
    EXPECT_EQ(transcriber.model().text(tokens), "Hello world.");
}

// A folder that lacks a file, or whose files do not fit, is refused with a message that
// names the file; nothing crashes.
struct BrokenFolder {
    const char* name;
    const char* file;
    std::string content; // empty: the file is removed
    const char* named; // the message names this
};

void PrintTo(const BrokenFolder& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class WhisperModelFolderTest : public testing::TestWithParam<BrokenFolder> { };

TEST_P(WhisperModelFolderTest, IsRefusedWithAClearMessage)
{
    QTemporaryDir temporary;
    const std::filesystem::path folder = temporary.path().toStdString();
    std::filesystem::copy(whisperFixture::model("plain"), folder, std::filesystem::copy_options::recursive
            | std::filesystem::copy_options::overwrite_existing);
    const BrokenFolder& broken = GetParam();
    if (broken.content.empty())
        std::filesystem::remove(folder / broken.file);
    else if (broken.content == "encoder")
        std::filesystem::copy_file(folder / "onnx/encoder_model_quantized.onnx", folder / broken.file,
            std::filesystem::copy_options::overwrite_existing);
    else
        std::ofstream(folder / broken.file, std::ios::binary | std::ios::trunc) << broken.content;
    try {
        whisper::Transcriber transcriber(folder, 1);
        FAIL() << "the folder was accepted";
    } catch (const whisper::ModelError& error) {
        EXPECT_NE(std::string(error.what()).find(broken.named), std::string::npos) << error.what();
    }
}

const std::string preprocessorWith(const std::string& changed)
{
    return "{\"chunk_length\": 30, \"feature_size\": 80, \"hop_length\": 160, \"n_samples\": 480000, "
           "\"nb_max_frames\": 3000, \"sampling_rate\": 16000, "
        + changed + "}";
}

INSTANTIATE_TEST_SUITE_P(Folders, WhisperModelFolderTest,
    testing::Values(BrokenFolder { "NoEncoder", "onnx/encoder_model_quantized.onnx", "", "encoder_model_quantized.onnx" },
        BrokenFolder { "NoDecoder", "onnx/decoder_model_merged_quantized.onnx", "", "decoder_model_merged_quantized.onnx" },
        BrokenFolder { "NoConfig", "config.json", "", "config.json" },
        BrokenFolder { "NoGeneration", "generation_config.json", "", "generation_config.json" },
        BrokenFolder { "NoPreprocessor", "preprocessor_config.json", "", "preprocessor_config.json" },
        BrokenFolder { "NoTokenizer", "tokenizer.json", "", "tokenizer" },
        BrokenFolder { "BadJson", "generation_config.json", "{\"eos_token_id\": ", "generation_config.json" },
        BrokenFolder { "NoFft", "preprocessor_config.json", preprocessorWith("\"n_fft\": 0"), "n_fft" },
        BrokenFolder { "HugeFft", "preprocessor_config.json", preprocessorWith("\"n_fft\": 1000000000"), "n_fft" },
        BrokenFolder { "WrongFrames", "preprocessor_config.json",
            "{\"feature_size\": 80, \"hop_length\": 160, \"n_fft\": 400, \"n_samples\": 480000, "
            "\"nb_max_frames\": 2999, \"sampling_rate\": 16000}",
            "nb_max_frames" },
        BrokenFolder { "OtherMelBins", "preprocessor_config.json",
            "{\"feature_size\": 64, \"hop_length\": 160, \"n_fft\": 400, \"n_samples\": 480000, "
            "\"nb_max_frames\": 3000, \"sampling_rate\": 16000}",
            "encoder_model_quantized.onnx" },
        BrokenFolder { "TokenOutsideVocabulary", "generation_config.json",
            "{\"decoder_start_token_id\": 1, \"eos_token_id\": 99999999, \"no_timestamps_token_id\": 2}",
            "eos_token_id" },
        BrokenFolder { "OtherHeadCount", "config.json",
            "{\"vocab_size\": 2008, \"d_model\": 16, \"decoder_attention_heads\": 4, \"max_target_positions\": 448}",
            "decoder_model_merged_quantized.onnx" },
        BrokenFolder { "GarbageEncoder", "onnx/encoder_model_quantized.onnx", "not a model", "encoder_model_quantized.onnx" },
        BrokenFolder { "EncoderAsDecoder", "onnx/decoder_model_merged_quantized.onnx", "encoder",
            "decoder_model_merged_quantized.onnx" }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(WhisperModelTest, LongSoundIsCutAtTheQuietestPointNearTheEndOfAWindow)
{
    whisper::Transcriber transcriber(whisperFixture::model("plain"), 1);
    std::mt19937 generator(3);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<float> sound(45 * 16'000);
    for (float& sample : sound)
        sample = normal(generator);
    // a quiet tenth of a second at 27.3 s, and a quieter one at 20 s, too early to be looked at
    for (std::size_t i = 0; i < 1'600; ++i) {
        sound[27 * 16'000 + 4'800 + i] *= 0.01f;
        sound[20 * 16'000 + i] = 0;
    }
    const std::vector<std::size_t> ends = transcriber.windowEnds(sound);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_GE(ends[0], 27u * 16'000 + 4'800);
    EXPECT_LE(ends[0], 27u * 16'000 + 6'400);
    EXPECT_EQ(ends[1], sound.size());
    EXPECT_EQ(transcriber.windowEnds(std::span(sound).first(30 * 16'000)).size(), 1u);
}

}
