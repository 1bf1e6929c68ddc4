// A spoken conversation end to end: a question spoken by espeak-ng into a PulseAudio microphone
// (tools/with-pulseaudio makes it) is captured, recognised on the device, answered by the tiny
// chat model and spoken back with the tiny Pocket model into the null sink.
#include "AudioPlayerMonitor.h"
#include "LocalModelService.h"
#include "PinnedAssets.h"
#include "PocketVoiceInstall.h"
#include "QwenModelEngine.h"
#include "SpeechTestSupport.h"
#include "SpokenAudio.h"
#include "SpokenVoiceParts.h"
#include "TinyChatModel.h"

#include "AppStore.h"
#include "Preferences.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

constexpr int patience = 240'000; // ms: the models run far slower under ThreadSanitizer on a loaded machine

// The speech engine tests' tiny Pocket model.
QString tinyPocketModel()
{
    return QString::fromStdString(
        (velmio::speech_engine::testing::referenceFolder("make_engine_references.py") / "model").string());
}

}

TEST(VoiceConversationTest, ASpokenQuestionIsRecognisedAnsweredAndSpokenBack)
{
    // Comes first, as the whole test depends on a microphone it can play into.
    ASSERT_TRUE(SpokenAudio::selectSpokenMicrophone());
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    // Set before the installs below, so what they put under the XDG data folder lands in the
    // temporary one. The old value is put back at the end.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    installPocketVoices(tinyPocketModel());
    const ChatModel& chatModel = ChatModel::all().front();
    const QString chatFolder = LocalModelService::asset(chatModel).directory();
    // The tiny model takes the place of the first listed chat model, in that model's own folder.
    // The files must exist before they are marked verified, and the preferences below select the
    // same model by its id.
    TinyChatModel::write(chatFolder);
    TinyChatModel::markVerified(chatFolder, chatModel);
    const QString question = QStringLiteral("what is the weather like today");
    const QString wav = home.filePath(QStringLiteral("question.wav"));
    // Asserted here because a question without samples would otherwise show only as a long wait
    // for a caption.
    ASSERT_FALSE(SpokenAudio::speak(question, wav).samples.empty());

    {
        // The inner scope destroys these objects in reverse order, the voice before the model,
        // store and engine it works with, and all of them before the environment is restored.
        Preferences preferences(home.filePath(QStringLiteral("preferences.json")));
        preferences.setValue(LocalModelService::selectedModelKey, chatModel.id);
        QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
        AppStore store(home.filePath(QStringLiteral("store")));
        store.editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });
        LocalModelService model(preferences, store, engine);

        VoiceService voice(PinnedAssets::pocketVoicePack().directory(), PinnedAssets::kokoroVoicePack().directory(),
            spokenVoiceParts());
        // qWaitFor runs the event loop between its checks, so work queued to this thread goes on
        // while the test waits.
        ASSERT_TRUE(QTest::qWaitFor([&] { return voice.installed(); }, patience));

        voice.begin(model, store);
        // No event loop has run since begin(), so begin() itself must have set this phase.
        EXPECT_EQ(voice.phase(), VoiceService::Phase::preparing);
        // Waits for any other phase, so a failed start ends the wait at once and the next line
        // prints its error.
        ASSERT_TRUE(QTest::qWaitFor([&] { return voice.phase() != VoiceService::Phase::preparing; }, patience));
        ASSERT_EQ(voice.phase(), VoiceService::Phase::listening) << voice.errorMessageText().toStdString();
        EXPECT_EQ(model.state(), LocalModelService::State::ready);

        // Made before the question is played, so it is in place when the reply starts.
        AudioPlayerMonitor monitor;
        // Played only now that the voice is listening; words spoken earlier could be lost.
        ASSERT_TRUE(SpokenAudio::playIntoMicrophone(wav));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !voice.captions().empty(); }, patience))
            << voice.errorMessageText().toStdString() << " heard: " << voice.transcript().toStdString();
        EXPECT_TRUE(voice.captions()[0].isUser);
        // An exact match is possible because spokenVoiceParts() gives the recogniser a grammar of
        // set sentences.
        EXPECT_EQ(voice.captions()[0].text, question);

        // The reply is spoken to its end, then the next turn listens.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return voice.phase() == VoiceService::Phase::listening || voice.phase() == VoiceService::Phase::paused; },
            patience));
        // The wait also accepts paused, so a turn that stops there fails here with its message and
        // not after the full patience.
        ASSERT_EQ(voice.phase(), VoiceService::Phase::listening) << voice.errorMessageText().toStdString();
        ASSERT_EQ(voice.captions().size(), 2u);
        EXPECT_FALSE(voice.captions()[1].isUser);
        // The tiny model's words aren't predictable, so the reply only has to hold some text.
        EXPECT_FALSE(voice.captions()[1].text.isEmpty());
        const Conversation& conversation = store.data().conversations.front();
        // The spoken turn must also be in the store as a question and its reply, not only in the
        // captions.
        ASSERT_EQ(conversation.messages.size(), 2u);
        EXPECT_EQ(conversation.messages[0].text, question);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const std::vector<float>& heard = monitor.samples();
            // One sample above 0.01 in size proves sound. The samples are read again at each
            // check, as the monitor may still be recording.
            return std::any_of(heard.begin(), heard.end(), [](float sample) { return std::fabs(sample) > 0.01f; });
        }, patience)) << "the reply reached the speaker";
        voice.end(true);
    }
    qputenv("XDG_DATA_HOME", previousHome);
}
