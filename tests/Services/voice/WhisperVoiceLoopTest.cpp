// The voice loop hearing with the installed Whisper model end to end: speech played into a
// PulseAudio microphone (tools/with-pulseaudio makes it) is captured, recognised by the tests'
// random-weight model that spells "Hello world." for speech, and what is sent to the chat model
// is the final pass's text, after partial results.
#include "PocketVoiceInstall.h"
#include "ServiceFixture.h"
#include "SpokenAudio.h"
#include "VoiceFakes.h"
#include "VoiceService.h"
#include "WhisperFixture.h"
#include "WhisperRecognizer.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTest>

#include <gmock/gmock.h>

#include <filesystem>
#include <mutex>

namespace {

// Runs the voice loop from microphone to chat request, with only the spoken replies faked. The
// phrase model is first installed with a record of its files, so that the service accepts it and
// builds its own recognizer. A logging wrapper around that recognizer notes each result before
// passing it on. The test then plays a recording, waits for the caption and the chat request, and
// checks the order of the noted results. Results are written under a lock, as they may come while
// the test reads.
constexpr int patience = 90'000; // ms

// The tests' phrase model installed where the voice service looks for the speech-recognition
// model, with its installation record.
void installRecognitionModel()
{
    const ModelAsset asset = PinnedAssets::speechRecognitionModel();
    // The closing slash is counted in source.size(), so cutting that many characters off a file's
    // path leaves a relative one without a leading slash.
    const QString source = QString::fromStdString(whisperFixture::model("phrase").string()) + u'/';
    ModelManifest marker { asset.revision, {} };
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next().mid(source.size());
        // QFile::copy makes no folders and does not overwrite. The parent has to be made first,
        // and the target must not hold the file yet.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(asset.directory() + path).path()));
        ASSERT_TRUE(QFile::copy(source + path, asset.directory() + path));
        QFile file(source + path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The record is built from the bytes just installed, with their size and SHA-256, so it
        // agrees with the files on disk.
        marker.siblings.push_back({ .rfilename = path,
            .lfs = ModelManifest::File::LFS {
                QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()),
                file.size() } });
    }
    // Written once all files are in place. A failed ASSERT leaves only this helper and not the
    // test, which is why the test checks installed() itself.
    ASSERT_TRUE(Files::writeAtomically(asset.directory() + QStringLiteral("verified-manifest.json"), marker.encoded())
                    .succeeded());
}

// Every result the recognitions reported, in order, with the recognition that gave it.
struct ResultLog {
    struct Entry {
        // Counts from 1 in the order the recognitions were started.
        int recognition;
        QString text;
        bool isFinal;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    int recognitions = 0;

    // Returns a copy made under the lock, so the test can walk through it while more results come
    // in.
    std::vector<Entry> snapshot()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Passes everything to `inner` and notes its results.
class LoggingRecognizer final : public SpeechRecognizer {
public:
    LoggingRecognizer(std::unique_ptr<SpeechRecognizer> inner, std::shared_ptr<ResultLog> log)
        : inner_(std::move(inner))
        , log_(std::move(log))
    {
    }
    bool supportsOnDeviceRecognition() const override { return inner_->supportsOnDeviceRecognition(); }
    std::unique_ptr<SpeechRecognitionTask> recognize(
        std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler) override
    {
        int recognition = 0;
        {
            std::lock_guard lock(log_->mutex);
            recognition = ++log_->recognitions;
        }
        // The callback holds the log by shared pointer and does not capture this wrapper, so a
        // late result can still be noted after the wrapper is gone.
        return inner_->recognize(std::move(request),
            [log = log_, recognition, handler = std::move(handler)](
                std::optional<SpeechRecognitionResult> result, std::optional<int> errorCode) {
                if (result) {
                    // The lock ends with this block, before the handler runs. A handler that
                    // starts the next recognition takes the same mutex in recognize() and would
                    // otherwise deadlock. The entry is also made before the result is moved away.
                    std::lock_guard lock(log->mutex);
                    log->entries.push_back({ recognition, result->text, result->isFinal });
                }
                handler(std::move(result), errorCode);
            });
    }
    [[nodiscard]] const SpeechRecognizer& inner() const { return *inner_; }

private:
    std::unique_ptr<SpeechRecognizer> inner_;
    std::shared_ptr<ResultLog> log_;
};

class WhisperVoiceLoopTest : public ServiceFixture {
protected:
    CallLog calls;
};

}

TEST_F(WhisperVoiceLoopTest, SpokenWordsGivePartialResultsThenTheFinalTextIsSent)
{
    ASSERT_TRUE(SpokenAudio::selectSpokenMicrophone());
    installPocketVoices();
    installRecognitionModel();
    const QString wav = folder.filePath(QStringLiteral("question.wav"));
    ASSERT_FALSE(SpokenAudio::speak(QStringLiteral("hello world, what is the weather like today"), wav).samples.empty());

    auto log = std::make_shared<ResultLog>();
    const LoggingRecognizer* made = nullptr;
    // The recognizer factory needs the service, which is built only after its parts. The pointer
    // is null until it is set below, so the factory must not run during construction.
    VoiceService* voiceService = nullptr;
    VoiceService::Parts parts;
    parts.pocket = std::make_unique<FakeActor>("pocket", calls);
    parts.kokoro = std::make_unique<FakeActor>("kokoro", calls);
    parts.makePlayer = [this] { return std::make_unique<FakePlayer>(calls); };
    // The real clock, since the sound is played and captured in real time.
    parts.clock = &MonotonicClock::system();
    parts.makeRecognizer = [&](const QString& locale) -> std::unique_ptr<SpeechRecognizer> {
        auto recognizer
            = std::make_unique<LoggingRecognizer>(VoiceService::standardRecognizer(locale, *voiceService->recognition()), log);
        // Keeps a plain pointer for the type check later on; the service owns the recognizer.
        made = recognizer.get();
        return recognizer;
    };
    VoiceService voice(PinnedAssets::pocketVoicePack().directory(), PinnedAssets::kokoroVoicePack().directory(),
        std::move(parts));
    voiceService = &voice;
    ASSERT_TRUE(voice.recognition()->installed());

    LocalModelService& chat = readyService();
    voice.begin(chat, *store);
    // Waits for the phase to leave preparing and not for listening itself, so a failed start is
    // reported at once with its message and not after 90 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice.phase() != VoiceService::Phase::preparing; }, patience));
    ASSERT_EQ(voice.phase(), VoiceService::Phase::listening) << voice.errorMessageText().toStdString();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<const WhisperRecognizer*>(&made->inner()), nullptr) << "the installed model hears";

    ASSERT_TRUE(SpokenAudio::playIntoMicrophone(wav));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !voice.captions().empty(); }, patience))
        << voice.errorMessageText().toStdString() << " heard: " << voice.transcript().toStdString();
    EXPECT_EQ(voice.captions()[0].text, QStringLiteral("Hello world."));
    // The caption can appear before the request reaches the engine, so the request needs a wait of
    // its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.requests().empty(); }, patience));
    EXPECT_EQ(engine.requests()[0].messages.back().text, QStringLiteral("Hello world."));

    // Partial results came before any final one; each recognition gave at most one final
    // result and nothing after it; the one sent was the last recognition's final result.
    const auto entries = log->snapshot();
    const auto firstFinal = std::find_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.isFinal; });
    ASSERT_NE(firstFinal, entries.end());
    // The range stops just before the first final result, so only partial ones count, and at least
    // one must have text.
    EXPECT_TRUE(std::any_of(entries.begin(), firstFinal, [](const auto& entry) { return !entry.text.isEmpty(); }))
        << "partial results while the sound arrived";
    std::set<int> ended;
    for (const auto& entry : entries) {
        // Tested before the insert, so a recognition's first final result passes, while anything
        // after it, a second final one included, fails.
        EXPECT_FALSE(ended.contains(entry.recognition)) << "a report after the final one";
        if (entry.isFinal)
            ended.insert(entry.recognition);
    }
    // Searched from the back: if silence or a pause led to several recognitions, the text sent
    // must be that of the last final result.
    const auto lastFinal = std::find_if(entries.rbegin(), entries.rend(), [](const auto& entry) { return entry.isFinal; });
    EXPECT_EQ(lastFinal->text, voice.captions()[0].text);
    voice.end(true);
    engine.end();
    settle();
}
