// The recogniser's decisions against the reference decoder's rules on scripted models, whose
// forced logits let each test work out what the reference decides: a loop that goes on is
// decoded whole, samples are ranked by their summed log-probability over their tokens without
// the end token, the cap with a full prompt, a blank window's tokens are not carried, and every
// window of an utterance takes its floor from the whole utterance. Also the batch of samples and
// the whitespace the text is trimmed of.
#include "WhisperFixture.h"

#include "ModelError.h"
#include "Transcriber.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

namespace {

using Verdict = whisper::TranscriptGuards::Verdict;

// The scripted models' probabilities (make_whisper_model.py's RANKING_* and LOOP_*).
constexpr double rankingFirst = 0.33; // each sampled text's first token
constexpr double rankingLoopFirst = 0.331; // the looping token's, greedy's choice
constexpr double rankingLoop = 0.3; // the looping token after itself
constexpr double rankingStep = 0.55; // each later token of the four-token text, and its end
constexpr std::size_t loopRepeats = 20;
constexpr std::size_t loopOthers = 100;

std::vector<float> speech(const std::filesystem::path& folder)
{
    return whisperFixture::speech("How far away is the moon?", 16'000, folder);
}

// `piece` and half a second of silence, again and again, cut to `seconds`.
std::vector<float> repeated(const std::vector<float>& piece, double seconds, float gain = 1.0f)
{
    std::vector<float> sound;
    while (double(sound.size()) < seconds * 16'000) {
        for (const float sample : piece)
            sound.push_back(sample * gain);
        sound.insert(sound.end(), 8'000, 0.0f);
    }
    sound.resize(std::size_t(seconds * 16'000));
    return sound;
}

using whisperFixture::transcribed;

// One word said 20 times, then 100 other tokens: the reference decodes all 120, whose text does
// not fail the compression guard, and keeps the greedy text. Stopping at the loop would judge a
// text that fails it; only a provisional window may stop there.
TEST(WhisperDecisionTest, ALoopThatGoesOnIsDecodedWhole)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    const whisper::TranscriptGuards guards;
    whisper::Transcriber transcriber(whisperFixture::model("loopgoeson"), 1, guards);
    const whisper::WindowTranscript window = transcribed(transcriber, sound);
    const std::vector<int>& tokens = window.decoding.tokens;
    ASSERT_EQ(tokens.size(), loopRepeats + loopOthers);
    EXPECT_TRUE(window.decoding.finished);
    const std::span<const int> loop = std::span(tokens).first(loopRepeats);
    EXPECT_EQ(std::count(loop.begin(), loop.end(), tokens.front()), std::ptrdiff_t(loopRepeats));
    // the reference's premise: the loop alone fails the compression guard, the whole text does not
    EXPECT_GT(whisper::compressionRatio(transcriber.model().text(loop)), guards.compressionRatioThreshold);
    EXPECT_LE(whisper::compressionRatio(transcriber.model().text(tokens)), guards.compressionRatioThreshold);
    EXPECT_EQ(window.temperature, 0.0);
    EXPECT_EQ(window.verdict, Verdict::speech);
    EXPECT_EQ(window.text, transcriber.model().text(tokens));
    EXPECT_NEAR(window.decoding.averageLogProbability, 0.0, 1e-6);

    const whisper::WindowTranscript provisional = transcribed(transcriber, sound, {}, {}, std::stop_token());
    EXPECT_LT(provisional.decoding.tokens.size(), loopRepeats);
    EXPECT_GT(provisional.temperature, 0.0);
}

// Greedy takes a token that loops unsurely to the cap and fails; at 0.2 the seeded samples hold
// both a one-token text ending surely (sum log 0.33) and a four-token one (sum log 0.33 + 4 log
// 0.55). The reference ranks by sum over tokens without the end token and keeps the four-token
// text, where sum over tokens + 1 would keep the one-token text.
TEST(WhisperDecisionTest, SamplesAreRankedByTheirSumOverTheirTokensWithoutTheEnd)
{
    const double shortSum = std::log(rankingFirst);
    const double longSum = std::log(rankingFirst) + 4 * std::log(rankingStep);
    ASSERT_GT(longSum / 4, shortSum / 1) << "the reference's ranking keeps the four-token text";
    ASSERT_LT(longSum / 5, shortSum / 2) << "the other formula keeps the one-token text";

    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    whisper::Transcriber transcriber(whisperFixture::model("ranking"), 1);
    const whisper::WindowTranscript window = transcribed(transcriber, sound);
    EXPECT_EQ(window.temperature, 0.2);
    EXPECT_EQ(window.verdict, Verdict::speech);
    EXPECT_EQ(window.decoding.tokens.size(), 4u);
    EXPECT_TRUE(window.decoding.finished);
    EXPECT_NEAR(window.decoding.logProbabilitySum, longSum, 1e-3);
    // the average as the reference checks it against -1.0: the sum over the tokens + 1
    EXPECT_NEAR(window.decoding.averageLogProbability, longSum / 5, 1e-3);

    // the greedy decoding hits the cap: its average is the sum over its tokens + 1 as well
    whisper::TranscriptGuards greedy;
    greedy.temperatures = { 0.0 };
    whisper::Transcriber capped(whisperFixture::model("ranking"), 1, greedy);
    const whisper::WindowTranscript loop = transcribed(capped, sound);
    ASSERT_EQ(loop.decoding.tokens.size(), capped.outputLimit());
    EXPECT_FALSE(loop.decoding.finished);
    const double loopSum = std::log(rankingLoopFirst) + double(capped.outputLimit() - 1) * std::log(rankingLoop);
    EXPECT_NEAR(loop.decoding.logProbabilitySum, loopSum, 1e-2);
    EXPECT_NEAR(loop.decoding.averageLogProbability, loopSum / double(capped.outputLimit() + 1), 1e-4);
    EXPECT_EQ(loop.verdict, Verdict::unlikely);
}

TEST(WhisperDecisionTest, TheLikeliestCandidateFollowsTheReferencesRanking)
{
    const auto decoding = [](std::size_t tokens, double sum, bool finished) {
        whisper::Decoding result;
        result.tokens.assign(tokens, 5);
        result.logProbabilitySum = sum;
        result.finished = finished;
        return result;
    };
    struct Case {
        const char* name;
        std::vector<whisper::Decoding> candidates;
        std::size_t kept;
    };
    const std::vector<Case> cases {
        { "the issue's pair", { decoding(1, -1.0, true), decoding(4, -3.0, true) }, 1 },
        { "short first", { decoding(4, -3.0, true), decoding(1, -1.0, true) }, 0 },
        { "one at the cap", { decoding(2, -1.9, true), decoding(224, -200.0, false) }, 1 },
        { "equal scores keep the first", { decoding(2, -1.0, true), decoding(4, -2.0, false) }, 0 },
        { "no tokens loses", { decoding(0, -0.1, true), decoding(3, -30.0, true) }, 1 },
        { "none has tokens", { decoding(0, -0.1, true), decoding(0, -0.2, true) }, 0 },
        { "one candidate", { decoding(3, -9.0, false) }, 0 },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(whisper::TranscriptGuards::likeliest(testCase.candidates), testCase.kept) << testCase.name;
}

// The reference ends a window's output after half the text context (224) or once the prompt and
// the output are more than the context (448) long: after <|startofprev|>, a prompt of k tokens,
// <|startoftranscript|> and <|notimestamps|>, that is at most 448 - (k + 3) + 1 tokens.
TEST(WhisperDecisionTest, TheCapHoldsAtEveryPromptLength)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    whisper::TranscriptGuards greedy;
    greedy.temperatures = { 0.0 };
    whisper::Transcriber transcriber(whisperFixture::model("runaway"), 1, greedy);
    const std::size_t context = std::size_t(transcriber.model().generationSettings().maxLength);
    ASSERT_EQ(context, 448u);
    for (const std::size_t length : { 0u, 1u, 100u, 221u, 222u, 223u, 300u, 445u }) {
        SCOPED_TRACE(length);
        std::vector<int> prompt;
        for (std::size_t i = 0; i < length; ++i)
            prompt.push_back(int(300 + i % 50));
        const std::size_t fed = length == 0 ? 2 : length + 3;
        const std::size_t expected = std::min(transcriber.outputLimit(), context - fed + 1);
        const whisper::WindowTranscript window = transcribed(transcriber, sound, prompt);
        EXPECT_EQ(window.decoding.tokens.size(), expected);
        EXPECT_FALSE(window.decoding.finished);
    }
    EXPECT_EQ(transcriber.prompt(std::vector<whisper::WindowTranscript>(1, [] {
        whisper::WindowTranscript full;
        full.decoding.tokens.assign(400, 300);
        full.text = "said";
        return full;
    }())).size(),
        223u);
    EXPECT_THROW(static_cast<void>(transcribed(transcriber, sound, std::vector<int>(446, 300))), whisper::ModelError);
}

// Three windows: the script spells "Hello world." without a prompt and blanks ("\r", a space)
// after that phrase's tokens. The reference clears the blank window's tokens, so the third
// window is read after the first's tokens alone, the blank window's prompt, and is blank too;
// carried, the blanks would move it to where the script says "Good night".
TEST(WhisperDecisionTest, ABlankWindowIsNotCarried)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = repeated(speech(temporary.path().toStdString()), 70);
    whisper::Transcriber transcriber(whisperFixture::model("blank"), 1);
    const std::vector<whisper::WindowTranscript> windows = transcriber.transcribe(sound, {});
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].text, "Hello world.");
    EXPECT_EQ(windows[1].prompt, windows[0].decoding.tokens);
    EXPECT_EQ(windows[1].decoding.tokens, (std::vector<int> { 13, 32 }));
    EXPECT_EQ(windows[1].text, "");
    EXPECT_EQ(windows[1].verdict, Verdict::speech);
    EXPECT_EQ(windows[2].prompt, windows[0].decoding.tokens);
    EXPECT_EQ(windows[2].text, "");
    EXPECT_EQ(whisper::Transcriber::join(windows), "Hello world.");

    std::vector<int> carried = windows[0].decoding.tokens;
    carried.insert(carried.end(), windows[1].decoding.tokens.begin(), windows[1].decoding.tokens.end());
    EXPECT_EQ(transcribed(transcriber, sound, carried).text, "Good night");
}

TEST(WhisperDecisionTest, TheTextIsTrimmedOfWhitespaceAsTheReferenceStripsIt)
{
    whisper::Transcriber transcriber(whisperFixture::model("plain"), 1);
    // the byte tokens: 13 is "\r", 32 a space, 11 "\v", 12 "\f", 28 "\x1c"; 105 'i'
    const std::vector<int> blank { 13, 32, 11, 12, 28 };
    EXPECT_EQ(transcriber.model().text(blank), "");
    std::vector<int> word = blank;
    word.push_back(105);
    word.insert(word.end(), blank.begin(), blank.end());
    EXPECT_EQ(transcriber.model().text(word), "i");
}

// A loud window, then a quiet one: the reference raises every window's features to 8 below the
// largest log-mel value of the whole utterance, the loud window's, not the quiet window's own.
TEST(WhisperDecisionTest, EveryWindowTakesItsFloorFromTheWholeUtterance)
{
    QTemporaryDir temporary;
    const std::vector<float> piece = speech(temporary.path().toStdString());
    std::vector<float> sound = repeated(piece, 27);
    const std::vector<float> quiet = repeated(piece, 15, 1e-3f);
    sound.insert(sound.end(), quiet.begin(), quiet.end());
    whisper::Transcriber transcriber(whisperFixture::model("phrase"), 1);
    const whisper::LogMelSpectrogram& spectrogram = transcriber.model().spectrogram();
    const std::vector<whisper::WindowTranscript> windows = transcriber.transcribe(sound, {});
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_GE(windows[1].begin, 27u * 16'000);

    // each window's own largest value, read off its features raised to 8 below it
    std::vector<double> own;
    std::vector<std::vector<float>> features;
    for (const whisper::WindowTranscript& window : windows) {
        const std::span<const float> part = std::span(sound).subspan(window.begin, window.end - window.begin);
        const std::vector<float> alone = spectrogram.compute(part);
        own.push_back(4.0 * *std::max_element(alone.begin(), alone.end()) - 4.0);
        features.push_back(spectrogram.compute(part, window.loudest));
    }
    ASSERT_GT(own[0], own[1] + 2);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(windows[i].loudest, own[0], 1e-5);
        EXPECT_FLOAT_EQ(*std::min_element(features[i].begin(), features[i].end()), float((own[0] - 8.0 + 4.0) / 4.0));
    }
    EXPECT_EQ(whisper::Transcriber::join(windows), "Hello world. Hello world.");

    // within one window the utterance's floor is the window's own; silence's is log10(1e-10)
    const std::span<const float> first = std::span(sound).first(20 * 16'000);
    EXPECT_EQ(spectrogram.compute(first, spectrogram.loudest(first)), spectrogram.compute(first));
    EXPECT_EQ(spectrogram.loudest(std::vector<float>(16'000, 0.0f)), -10.0);
    EXPECT_EQ(spectrogram.loudest({}), -10.0);
}

// Decodings stepped as one batch, each with its own cache, give what one decoding alone gives,
// also on a decoder whose cross-attention runs over batch x heads rows and so cannot read one
// copy of the encoder's cache for the whole batch.
TEST(WhisperDecisionTest, ABatchOfGreedyDecodingsMatchesOneAlone)
{
    QTemporaryDir temporary;
    const std::vector<float> sound = speech(temporary.path().toStdString());
    for (const char* variant : { "plain", "batchrows" }) {
        SCOPED_TRACE(variant);
        whisper::Transcriber transcriber(whisperFixture::model(variant), 1);
        whisper::WhisperModel& model = transcriber.model();
        const std::vector<int> previous { 300, 301, 302 };
        const whisper::WhisperModel::Start start = model.start(model.spectrogram().compute(sound), previous, {});
        whisper::DecodingOptions options;
        options.tokenLimit = 40;
        const whisper::Decoding alone = model.decode(start, options, 1, {}).front();
        ASSERT_FALSE(alone.tokens.empty());
        for (int round = 0; round < 2; ++round) {
            const std::vector<whisper::Decoding> batch = model.decode(start, options, 3, {});
            ASSERT_EQ(batch.size(), 3u);
            for (const whisper::Decoding& decoding : batch) {
                EXPECT_EQ(decoding.tokens, alone.tokens);
                EXPECT_EQ(decoding.finished, alone.finished);
                EXPECT_NEAR(decoding.logProbabilitySum, alone.logProbabilitySum, 1e-3);
            }
        }
    }
}

}
