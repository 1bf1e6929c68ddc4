// Speech played into a PulseAudio microphone (tools/with-pulseaudio makes one) is captured in
// the input's own format and recognised exactly.
#include "AudioCapture.h"
#include "PocketsphinxRecognizer.h"
#include "SpokenAudio.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

TEST(AudioCaptureTest, SpeechHeardByTheMicrophoneIsCapturedInWholeBuffersAndRecognised)
{
    ASSERT_TRUE(SpokenAudio::selectSpokenMicrophone());
    QTemporaryDir folder;
    const QString wav = folder.filePath(QStringLiteral("question.wav"));
    ASSERT_FALSE(SpokenAudio::speak(QStringLiteral("how far away is the moon"), wav).samples.empty());

    ASSERT_TRUE(AudioCapture::inputDeviceExists());
    AudioCapture capture;
    const QAudioFormat format = capture.inputFormat();
    EXPECT_EQ(format.sampleRate(), 44'100);
    EXPECT_EQ(format.channelCount(), 2);

    PocketsphinxRecognizer::Model model = PocketsphinxRecognizer::usEnglish();
    model.grammar = SpokenAudio::grammar();
    PocketsphinxRecognizer recognizer(model);
    auto request = std::make_shared<SpeechRecognitionRequest>();
    // Guards last and error, which the recogniser's callback writes while the test thread polls
    // them.
    std::mutex mutex;
    std::optional<SpeechRecognitionResult> last;
    std::optional<int> error;
    auto task = recognizer.recognize(request, [&](std::optional<SpeechRecognitionResult> result, std::optional<int> code) {
        std::lock_guard lock(mutex);
        // A call may carry only an error code, so the last result is kept instead of being
        // overwritten with nothing.
        if (result)
            last = result;
        error = code;
    });

    // These are atomic because the tap is expected to run off the main thread while the test reads
    // them.
    std::atomic<int> buffers = 0;
    std::atomic<bool> wrongSize = false;
    std::atomic<bool> onMainThread = false;
    QThread* main = QThread::currentThread();
    capture.installTap(1024, format, [&](CapturedAudio audio) {
        // Both flags are sticky, so one bad buffer among many still fails the test. They are
        // computed before the audio is moved into the request.
        wrongSize = wrongSize || audio.bytes.size() != 1024 * format.bytesPerFrame() || audio.format != format;
        onMainThread = onMainThread || QThread::currentThread() == main;
        ++buffers;
        request->append(std::move(audio));
    });
    capture.start();
    QTest::qWait(300);
    ASSERT_TRUE(SpokenAudio::playIntoMicrophone(wav));
    QTest::qWait(500);
    capture.stop();
    capture.removeTap();
    // The count is taken once the tap is gone, and the request is ended only after that, so no
    // buffer is appended behind its end.
    const int heard = buffers;
    request->endAudio();

    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::lock_guard lock(mutex);
        return error || (last && last->isFinal);
    }, 30'000));
    // A buffer holds 1024 frames, so 88,200 / 1024 = 86 buffers stand for about two seconds of
    // sound, and more than that must have arrived.
    EXPECT_GT(heard, 44'100 * 2 / 1024);
    EXPECT_FALSE(wrongSize);
    EXPECT_FALSE(onMainThread);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(error);
    EXPECT_EQ(last->text, QStringLiteral("how far away is the moon"));
    QTest::qWait(100);
    EXPECT_EQ(buffers, heard) << "nothing reaches a removed tap";
}
