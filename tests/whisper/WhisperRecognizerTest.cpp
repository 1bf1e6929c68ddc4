// WhisperRecognizer behind the SpeechRecognizer interface, on the test models: partial results
// while sound arrives, one final result after endAudio, sound of other rates and formats, a
// window decoded again after failing a guard, cancelling, and refusing a folder that is not a
// model.
#include "WhisperFixture.h"

#include "WhisperRecognizer.h"

#include <gtest/gtest.h>

#include <QAudioFormat>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Safety bound on waits for a result; the waits end as soon as the result is there.
constexpr auto resultBound = std::chrono::minutes(2);

// Gathers what the recogniser reports through its handler and lets the test thread wait for it.
// One mutex guards both lists, since the handler may run on another thread than the test.
class Results {
public:
    SpeechRecognizer::ResultHandler handler()
    {
        // The lambda holds a plain pointer to this object, so the object must not move or go away
        // while calls can still arrive. Result and error are looked at separately, and a call that
        // carries neither still wakes the waiter.
        return [this](std::optional<SpeechRecognitionResult> result, std::optional<int> error) {
            std::lock_guard lock(mutex_);
            if (result)
                results_.push_back(*result);
            if (error)
                errors_.push_back(*error);
            changed_.notify_all();
        };
    }

    // True once `done` holds, false if the bound passes first. The condition is tested before the
    // first wait, so a result that came earlier is not missed. `done` runs with the mutex held and
    // gets the lists as arguments; calling results() or errors() from inside it would lock the
    // same mutex twice.
    bool waitFor(const std::function<bool(const std::vector<SpeechRecognitionResult>&, const std::vector<int>&)>& done)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, resultBound, [&] { return done(results_, errors_); });
    }

    // Hands out a copy made under the lock, so the test can go through it while the handler adds
    // more.
    std::vector<SpeechRecognitionResult> results()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::vector<int> errors()
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SpeechRecognitionResult> results_;
    std::vector<int> errors_;
};

// An error counts as an end too, so that a test waiting for the final result stops at once instead
// of sitting out the bound. Tests that expect a result therefore check errors() afterwards.
bool hasFinal(const std::vector<SpeechRecognitionResult>& results, const std::vector<int>& errors)
{
    return !errors.empty() || std::any_of(results.begin(), results.end(), [](const auto& r) { return r.isFinal; });
}

QAudioFormat format(int rate, int channels, QAudioFormat::SampleFormat sampleFormat)
{
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}

// `samples` (mono floats) as buffers of 1024 frames in `audioFormat`, each channel the same.
void append(SpeechRecognitionRequest& request, const std::vector<float>& samples, const QAudioFormat& audioFormat)
{
    const int channels = audioFormat.channelCount();
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        // The last buffer holds what is left over: 2500 samples go out as 1024, 1024 and 452
        // frames.
        const std::size_t frames = std::min<std::size_t>(1024, samples.size() - at);
        // The bytes can start uninitialized because the loops below write every sample of every
        // channel. A full stereo float buffer takes 1024 * 2 * 4 = 8192 bytes.
        QByteArray bytes(qsizetype(frames) * channels * audioFormat.bytesPerSample(), Qt::Uninitialized);
        for (std::size_t i = 0; i < frames; ++i) {
            for (int channel = 0; channel < channels; ++channel) {
                // Channels are interleaved: in stereo, frame 3 of channel 1 lands at index 3 * 2 +
                // 1 = 7.
                const std::size_t index = i * std::size_t(channels) + std::size_t(channel);
                // Everything but Int16 is written as float, so callers may pass only Int16 or
                // Float. The clamp keeps the product within 32767 either way; a sample of 1.5
                // would otherwise give about 49150, which a qint16 cannot hold.
                if (audioFormat.sampleFormat() == QAudioFormat::Int16)
                    reinterpret_cast<qint16*>(bytes.data())[index] = qint16(std::clamp(samples[at + i], -1.0f, 1.0f) * 32767);
                else
                    reinterpret_cast<float*>(bytes.data())[index] = samples[at + i];
            }
        }
        request.append({ bytes, audioFormat });
    }
}

TEST(WhisperRecognizerTest, GivesPartialResultsThenOneFinalResult)
{
    QTemporaryDir temporary;
    const std::vector<float> speech = whisperFixture::speech("Hello world, how are you today?", 16'000, temporary.path().toStdString());
    WhisperRecognizer recognizer(whisperFixture::model("phrase"), { 2 });
    EXPECT_TRUE(recognizer.supportsOnDeviceRecognition());
    auto request = std::make_shared<SpeechRecognitionRequest>();
    Results results;
    const auto task = recognizer.recognize(request, results.handler());
    const QAudioFormat int16 = format(16'000, 1, QAudioFormat::Int16);
    // Only the first half is sent, and the request stays open, so whatever is reported now has to
    // be a partial result.
    append(*request, std::vector<float>(speech.begin(), speech.begin() + std::ptrdiff_t(speech.size() / 2)), int16);
    // Waiting here, before the second half is appended, makes sure that the first result came
    // while sound was still missing.
    ASSERT_TRUE(results.waitFor([](const auto& heard, const auto&) { return !heard.empty(); }));
    EXPECT_FALSE(results.results().front().isFinal);
    // The model's logits force this phrase, so the text differs from the sentence that was spoken.
    EXPECT_EQ(results.results().front().text, QStringLiteral("Hello world."));
    append(*request, std::vector<float>(speech.begin() + std::ptrdiff_t(speech.size() / 2), speech.end()), int16);
    request->endAudio();
    ASSERT_TRUE(results.waitFor(hasFinal));
    const std::vector<SpeechRecognitionResult> heard = results.results();
    EXPECT_TRUE(results.errors().empty());
    ASSERT_TRUE(heard.back().isFinal);
    EXPECT_EQ(heard.back().text, QStringLiteral("Hello world."));
    // Partial results may come in any number, but the final one exactly once.
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const auto& r) { return r.isFinal; }), 1);
}

struct InputCase {
    // Becomes part of the test's name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char* name;
    const char* variant;
    int rate;
    int channels;
    QAudioFormat::SampleFormat sampleFormat;
    bool silent;
    const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const InputCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class WhisperRecognizerInputTest : public testing::TestWithParam<InputCase> { };

TEST_P(WhisperRecognizerInputTest, HearsSoundOfEveryRateAndFormat)
{
    const InputCase& input = GetParam();
    QTemporaryDir temporary;
    // Silence lasts two seconds at the case's own rate, 32000 samples at 16 kHz.
    const std::vector<float> sound = input.silent
        ? std::vector<float>(std::size_t(input.rate) * 2, 0.0f)
        : whisperFixture::speech("What time is it in London right now?", input.rate, temporary.path().toStdString());
    WhisperRecognizer recognizer(whisperFixture::model(input.variant), { 1 });
    auto request = std::make_shared<SpeechRecognitionRequest>();
    Results results;
    const auto task = recognizer.recognize(request, results.handler());
    append(*request, sound, format(input.rate, input.channels, input.sampleFormat));
    request->endAudio();
    ASSERT_TRUE(results.waitFor(hasFinal));
    EXPECT_TRUE(results.errors().empty());
    // Has to be an ASSERT, since back() on an empty list is undefined.
    ASSERT_FALSE(results.results().empty());
    EXPECT_EQ(results.results().back().text, QString::fromUtf8(input.text));
}

INSTANTIATE_TEST_SUITE_P(Inputs, WhisperRecognizerInputTest,
    testing::Values(InputCase { "Speech8kInt16", "phrase", 8'000, 1, QAudioFormat::Int16, false, "Hello world." },
        InputCase { "Speech48kStereoFloat", "phrase", 48'000, 2, QAudioFormat::Float, false, "Hello world." },
        InputCase { "SilenceOnNoSpeechModel", "silence", 16'000, 1, QAudioFormat::Float, true, "" },
        // greedy decoding loops; decoding again at a higher temperature reads the phrase
        InputCase { "FailedDecodingIsDecodedAgain", "fallback", 44'100, 1, QAudioFormat::Int16, false, "Hello world." }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// An utterance longer than a window goes on in a second window, read after the first's text:
// the model that spells its phrase after every transcript's start says it twice.
TEST(WhisperRecognizerTest, AnUtteranceLongerThanAWindowContinuesInTheNext)
{
    QTemporaryDir temporary;
    const std::vector<float> speech = whisperFixture::speech("Tell me a short story about a dragon.", 16'000, temporary.path().toStdString());
    std::vector<float> sound;
    // Whole utterances, each followed by half a second of silence, are added until there are at
    // least 720000 samples, which is 45 s and more than one window holds.
    while (sound.size() < 45 * 16'000) {
        sound.insert(sound.end(), speech.begin(), speech.end());
        sound.insert(sound.end(), 8'000, 0.0f);
    }
    WhisperRecognizer recognizer(whisperFixture::model("phrase"), { 2 });
    auto request = std::make_shared<SpeechRecognitionRequest>();
    Results results;
    const auto task = recognizer.recognize(request, results.handler());
    append(*request, sound, format(16'000, 1, QAudioFormat::Float));
    request->endAudio();
    ASSERT_TRUE(results.waitFor(hasFinal));
    ASSERT_FALSE(results.results().empty());
    // One phrase for each of the two windows, joined by a space.
    EXPECT_EQ(results.results().back().text, QStringLiteral("Hello world. Hello world."));
}

TEST(WhisperRecognizerTest, EndedSoundWithoutAnyBufferGivesAnEmptyFinalResult)
{
    WhisperRecognizer recognizer(whisperFixture::model("plain"), { 1 });
    auto request = std::make_shared<SpeechRecognitionRequest>();
    Results results;
    const auto task = recognizer.recognize(request, results.handler());
    request->endAudio();
    ASSERT_TRUE(results.waitFor(hasFinal));
    // Exactly one result means that no partial one came before the final.
    ASSERT_EQ(results.results().size(), 1u);
    EXPECT_TRUE(results.results().front().isFinal);
}

TEST(WhisperRecognizerTest, UnreadableSoundIsAnError)
{
    WhisperRecognizer recognizer(whisperFixture::model("plain"), { 1 });
    auto request = std::make_shared<SpeechRecognitionRequest>();
    Results results;
    const auto task = recognizer.recognize(request, results.handler());
    // A default-constructed QAudioFormat is invalid, with no sample rate or sample format.
    // endAudio is not called, so the error has to come from the buffer alone.
    request->append({ QByteArray(64, '\0'), QAudioFormat() });
    ASSERT_TRUE(results.waitFor(hasFinal));
    EXPECT_EQ(results.errors(), std::vector<int> { WhisperRecognizer::unsupportedAudio });
    EXPECT_TRUE(results.results().empty());
}

// After cancel nothing is reported, not even the final result of sound that had ended.
TEST(WhisperRecognizerTest, CancelEndsQuietly)
{
    QTemporaryDir temporary;
    const std::vector<float> speech = whisperFixture::speech("Play some quiet music.", 16'000, temporary.path().toStdString());
    // Declared outside the block so that it outlives the recogniser, whose thread could call the
    // handler until the block ends.
    Results results;
    {
        WhisperRecognizer recognizer(whisperFixture::model("phrase"), { 1 });
        auto request = std::make_shared<SpeechRecognitionRequest>();
        const auto task = recognizer.recognize(request, results.handler());
        // Cancelled before any sound is appended, so nothing could rightly have been reported
        // earlier.
        task->cancel();
        append(*request, speech, format(16'000, 1, QAudioFormat::Float));
        request->endAudio();
    } // the recogniser's thread has finished here
    // Needs no wait: with the recogniser gone, no late call can still add to the lists.
    EXPECT_TRUE(results.results().empty());
    EXPECT_TRUE(results.errors().empty());
}

TEST(WhisperRecognizerTest, AFolderThatIsNotAModelIsRefused)
{
    QTemporaryDir temporary;
    try {
        WhisperRecognizer recognizer(temporary.path().toStdString(), { 1 });
        // Reached only if the constructor does not throw. FAIL records the failure and returns
        // from the test, so the handler below sees nothing but the constructor's own exception.
        FAIL() << "an empty folder was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("speech recognition model"), std::string::npos) << error.what();
    }
}

}
