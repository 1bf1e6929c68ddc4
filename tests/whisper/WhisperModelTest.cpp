// The Whisper layer on its test models: the guards that keep silence, noise and invented
// text out of a transcript, each on a model whose logits force it; model folders that are
// incomplete or do not fit; and where long sound is cut into windows.
#include "WhisperFixture.h"

#include "ModelError.h"
#include "Transcriber.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <random>

namespace {

using Verdict = whisper::TranscriptGuards::Verdict;

std::vector<float> speech(const std::filesystem::path& folder)
{
    return whisperFixture::speech("How far away is the moon?", 16'000, folder);
}

struct GuardCase {
    const char* variant;
    Verdict verdict;
};

void PrintTo(const GuardCase& testCase, std::ostream* out)
{
    *out << testCase.variant;
}

class WhisperGuardTest : public testing::TestWithParam<GuardCase> { };

TEST_P(WhisperGuardTest, AForcedDecodingIsJudgedByItsGuard)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    whisper::Transcriber transcriber(whisperFixture::model(GetParam().variant), 1);
    const whisper::WindowTranscript window = transcriber.transcribeWindow(sound, 0, sound.size(), {});
    const std::string heard = transcriber.model().text(window.decoding.tokens);
    const whisper::TranscriptGuards guards;
    switch (GetParam().verdict) {
    case Verdict::noSpeech:
        EXPECT_GT(window.decoding.noSpeechProbability, guards.noSpeechThreshold);
        break;
    case Verdict::unlikely:
        EXPECT_LT(window.decoding.noSpeechProbability, guards.noSpeechThreshold);
        EXPECT_LT(window.decoding.averageLogProbability, guards.logProbabilityThreshold);
        EXPECT_FALSE(window.decoding.tokens.empty());
        break;
    case Verdict::repetitive:
        EXPECT_GT(window.decoding.averageLogProbability, guards.logProbabilityThreshold);
        EXPECT_GT(whisper::compressionRatio(heard), guards.compressionRatioThreshold);
        break;
    case Verdict::speech:
        EXPECT_EQ(heard, "Hello world.");
        break;
    }
    EXPECT_EQ(window.verdict, GetParam().verdict);
    EXPECT_EQ(window.text, GetParam().verdict == Verdict::speech ? heard : std::string());
}

INSTANTIATE_TEST_SUITE_P(Guards, WhisperGuardTest,
    testing::Values(GuardCase { "nospeech", Verdict::noSpeech }, GuardCase { "flat", Verdict::unlikely },
        GuardCase { "repeat", Verdict::repetitive }, GuardCase { "phrase", Verdict::speech }),
    [](const auto& testCase) { return std::string(testCase.param.variant); });

TEST(WhisperModelTest, SpecialAndTimestampTokensNeverReachTheText)
{
    whisper::Transcriber transcriber(whisperFixture::model("phrase"), 1);
    const whisper::GenerationSettings& generation = transcriber.model().generationSettings();
    const std::vector<float> silence(16'000, 0.0f);
    const whisper::Decoding decoding = transcriber.model().decode(
        transcriber.model().spectrogram().compute(silence), {});
    std::vector<int> tokens { generation.decoderStartToken, generation.noTimestampsToken };
    tokens.insert(tokens.end(), decoding.tokens.begin(), decoding.tokens.end());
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
