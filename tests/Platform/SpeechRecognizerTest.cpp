// On-device recognition with pocketsphinx over speech made by espeak-ng, in the sample formats
// and channel counts an input may deliver.
#include "PocketsphinxRecognizer.h"
#include "SpokenAudio.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Every report of one recognition, from the recogniser's thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SpeechRecognitionResult> results;
    std::vector<int> errors;

    SpeechRecognizer::ResultHandler handler()
    {
        return [this](std::optional<SpeechRecognitionResult> result, std::optional<int> error) {
            std::lock_guard lock(mutex);
            if (result)
                results.push_back(*result);
            if (error)
                errors.push_back(*error);
            changed.notify_all();
        };
    }
    // Waits for a final result or an error.
    bool waitForEnd(std::chrono::seconds limit = 60s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return !errors.empty() || (!results.empty() && results.back().isFinal); });
    }
};

// Starts a recognition of `request` on `recognizer`, gives it the first half of `buffers`, then cancels it.
void cancelHalfway(SpeechRecognizer& recognizer, const std::shared_ptr<SpeechRecognitionRequest>& request,
    Reports& reports, const std::vector<CapturedAudio>& buffers)
{
    auto task = recognizer.recognize(request, reports.handler());
    for (std::size_t i = 0; i < buffers.size() / 2; ++i)
        request->append(buffers[i]);
    task->cancel();
}

PocketsphinxRecognizer::Model grammarModel()
{
    PocketsphinxRecognizer::Model model = PocketsphinxRecognizer::usEnglish();
    model.grammar = SpokenAudio::grammar();
    return model;
}

}

TEST(SpeechRecognizerTest, SpeechInAnyInputFormatIsRecognisedExactlyWithPartialResultsFirst)
{
    const SpokenAudio::Speech speech = SpokenAudio::speak(QStringLiteral("what is the weather like today"));
    ASSERT_GT(speech.samples.size(), 1000u);
    struct Input {
        const char* name;
        QAudioFormat::SampleFormat format;
        int channels;
    };
    const Input inputs[] = {
        { "16-bit mono", QAudioFormat::Int16, 1 },
        { "float stereo", QAudioFormat::Float, 2 },
        { "32-bit stereo", QAudioFormat::Int32, 2 },
        { "8-bit mono", QAudioFormat::UInt8, 1 },
    };
    PocketsphinxRecognizer recognizer(grammarModel());
    ASSERT_TRUE(recognizer.supportsOnDeviceRecognition());
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        Reports reports;
        auto request = std::make_shared<SpeechRecognitionRequest>();
        auto task = recognizer.recognize(request, reports.handler());
        for (CapturedAudio& buffer : SpokenAudio::buffers(speech, input.format, input.channels, 1024))
            request->append(std::move(buffer));
        request->endAudio();
        ASSERT_TRUE(reports.waitForEnd());
        std::lock_guard lock(reports.mutex);
        EXPECT_THAT(reports.errors, testing::IsEmpty());
        ASSERT_GE(reports.results.size(), 2u);
        EXPECT_FALSE(reports.results.front().isFinal);
        EXPECT_EQ(reports.results.back().text, QStringLiteral("what is the weather like today"));
        // Each partial result differs from the one before.
        for (std::size_t i = 1; i + 1 < reports.results.size(); ++i)
            EXPECT_NE(reports.results[i].text, reports.results[i - 1].text);
    }
}

TEST(SpeechRecognizerTest, ACancelledRecognitionReportsNothingMore)
{
    const SpokenAudio::Speech speech = SpokenAudio::speak(QStringLiteral("tell me a short story"));
    PocketsphinxRecognizer recognizer(grammarModel());
    Reports reports;
    auto request = std::make_shared<SpeechRecognitionRequest>();
    const auto buffers = SpokenAudio::buffers(speech, QAudioFormat::Int16, 1, 1024);
    cancelHalfway(recognizer, request, reports, buffers);
    std::size_t reported = 0;
    {
        std::lock_guard lock(reports.mutex);
        reported = reports.results.size();
    }
    for (std::size_t i = buffers.size() / 2; i < buffers.size(); ++i)
        request->append(buffers[i]);
    request->endAudio();
    // A later recognition on the same recogniser still hears its own request, and the
    // cancelled one never gave a final result.
    Reports next;
    auto nextRequest = std::make_shared<SpeechRecognitionRequest>();
    auto nextTask = recognizer.recognize(nextRequest, next.handler());
    for (CapturedAudio& buffer : SpokenAudio::buffers(SpokenAudio::speak(QStringLiteral("how far away is the moon")), QAudioFormat::Int16, 1, 1024))
        nextRequest->append(std::move(buffer));
    nextRequest->endAudio();
    ASSERT_TRUE(next.waitForEnd());
    EXPECT_EQ(next.results.back().text, QStringLiteral("how far away is the moon"));
    std::lock_guard lock(reports.mutex);
    EXPECT_LE(reports.results.size(), reported + 1);
    for (const auto& result : reports.results)
        EXPECT_FALSE(result.isFinal);
    EXPECT_THAT(reports.errors, testing::IsEmpty());
}

TEST(SpeechRecognizerTest, ModelsThatCannotServeAreToldApart)
{
    EXPECT_EQ(PocketsphinxRecognizer::make(QStringLiteral("fr-FR")), nullptr);
    ASSERT_NE(PocketsphinxRecognizer::make(QStringLiteral("en-US")), nullptr);

    QTemporaryDir folder;
    PocketsphinxRecognizer::Model missing = PocketsphinxRecognizer::usEnglish();
    missing.acousticModel = folder.filePath(QStringLiteral("absent"));
    EXPECT_FALSE(PocketsphinxRecognizer(missing).supportsOnDeviceRecognition());

    // Files that are there but hold no model: the recognition reports the model's error code.
    PocketsphinxRecognizer::Model broken = PocketsphinxRecognizer::usEnglish();
    broken.acousticModel = folder.path();
    PocketsphinxRecognizer recognizer(broken);
    ASSERT_TRUE(recognizer.supportsOnDeviceRecognition());
    Reports reports;
    auto request = std::make_shared<SpeechRecognitionRequest>();
    auto task = recognizer.recognize(request, reports.handler());
    request->endAudio();
    ASSERT_TRUE(reports.waitForEnd());
    EXPECT_THAT(reports.errors, testing::ElementsAre(int(PocketsphinxRecognizer::modelUnavailable)));
    EXPECT_THAT(reports.results, testing::IsEmpty());
}

TEST(SpeechRecognizerTest, SoundWithoutAReadableFormatIsAnError)
{
    PocketsphinxRecognizer recognizer(grammarModel());
    Reports reports;
    auto request = std::make_shared<SpeechRecognitionRequest>();
    auto task = recognizer.recognize(request, reports.handler());
    QAudioFormat noRate;
    noRate.setChannelCount(1);
    noRate.setSampleFormat(QAudioFormat::Int16);
    request->append({ QByteArray(2048, '\0'), noRate });
    ASSERT_TRUE(reports.waitForEnd());
    EXPECT_THAT(reports.errors, testing::ElementsAre(int(PocketsphinxRecognizer::unsupportedAudio)));
}

namespace {

// The final transcript of `speech` heard by `recognizer`.
QString finalText(SpeechRecognizer& recognizer, const SpokenAudio::Speech& speech)
{
    Reports reports;
    auto request = std::make_shared<SpeechRecognitionRequest>();
    auto task = recognizer.recognize(request, reports.handler());
    for (CapturedAudio& buffer : SpokenAudio::buffers(speech, QAudioFormat::Float, 1, 1024))
        request->append(std::move(buffer));
    request->endAudio();
    EXPECT_TRUE(reports.waitForEnd());
    std::lock_guard lock(reports.mutex);
    EXPECT_THAT(reports.errors, testing::IsEmpty());
    return reports.results.empty() ? QString() : reports.results.back().text;
}

const char* const questions[] = {
    "what is the weather like today",
    "can you help me write a letter to my landlord",
    "how do i make a cup of green tea",
};

}

// With the language model, where small differences in the sound change the words: espeak-ng
// speaks at 22,050 Hz, so every sample goes through the resampler.
TEST(SpeechRecognizerTest, OneRecordingAlwaysGivesOneTranscript)
{
    for (const char* question : questions) {
        SCOPED_TRACE(question);
        const SpokenAudio::Speech speech = SpokenAudio::speak(QString::fromLatin1(question));
        ASSERT_NE(speech.sampleRate, 16'000);
        std::vector<QString> heard;
        for (int run = 0; run < 3; ++run) {
            PocketsphinxRecognizer recognizer(PocketsphinxRecognizer::usEnglish());
            heard.push_back(finalText(recognizer, speech));
        }
        EXPECT_FALSE(heard[0].isEmpty());
        EXPECT_THAT(heard, testing::Each(heard[0]));
    }
}

namespace {

// Word errors of `heard` against `spoken`.
int wordErrors(const QString& spoken, const QString& heard)
{
    return SpokenAudio::wordErrors(spoken.split(u' ', Qt::SkipEmptyParts), heard.split(u' ', Qt::SkipEmptyParts));
}

}

// A final result depends on its own sound alone: whatever the recogniser heard before (nothing,
// other speech, a recognition cancelled halfway), one recording gives one text, also with the
// language model, where small differences in the sound change the words.
TEST(SpeechRecognizerTest, ARecordingGivesTheSameTextFirstAndAfterOtherSpeech)
{
    const SpokenAudio::Speech other = SpokenAudio::speak(QStringLiteral("tell me a short story about a dragon"));
    const auto otherBuffers = SpokenAudio::buffers(other, QAudioFormat::Int16, 1, 1024);
    for (const char* question : questions) {
        SCOPED_TRACE(question);
        const SpokenAudio::Speech speech = SpokenAudio::speak(QString::fromLatin1(question));
        PocketsphinxRecognizer fresh(PocketsphinxRecognizer::usEnglish());
        const QString first = finalText(fresh, speech);
        EXPECT_FALSE(first.isEmpty());
        EXPECT_EQ(finalText(fresh, speech), first) << "heard again";
        PocketsphinxRecognizer afterOther(PocketsphinxRecognizer::usEnglish());
        finalText(afterOther, other);
        EXPECT_EQ(finalText(afterOther, speech), first) << "after other speech";
        PocketsphinxRecognizer afterCancel(PocketsphinxRecognizer::usEnglish());
        Reports cancelled;
        cancelHalfway(afterCancel, std::make_shared<SpeechRecognitionRequest>(), cancelled, otherBuffers);
        EXPECT_EQ(finalText(afterCancel, speech), first) << "after a cancelled recognition";
    }
}

// Without the final pass, the first utterance of a recogniser is normalised throughout with the
// acoustic model's start value of the cepstral mean and heard much worse.
TEST(SpeechRecognizerTest, TheFinalPassHearsTheFirstUtteranceBetterThanTheModelsStartValue)
{
    PocketsphinxRecognizer::Settings livePassOnly;
    livePassOnly.finalPass = false;
    int finalPassErrors = 0;
    int liveErrors = 0;
    for (const char* question : questions) {
        SCOPED_TRACE(question);
        const QString spoken = QString::fromLatin1(question);
        const SpokenAudio::Speech speech = SpokenAudio::speak(spoken);
        PocketsphinxRecognizer recognizer(PocketsphinxRecognizer::usEnglish());
        finalPassErrors += wordErrors(spoken, finalText(recognizer, speech));
        PocketsphinxRecognizer live(PocketsphinxRecognizer::usEnglish(), livePassOnly);
        liveErrors += wordErrors(spoken, finalText(live, speech));
    }
    EXPECT_LT(finalPassErrors, liveErrors);
}
