// Both voice packs installed from the Voice tab of the main window, offscreen, from a hub on
// loopback that HF_ENDPOINT names, with the application's own bundled manifests (the paths
// alone): the installer takes the sizes and digests from the hub. Then a reply is read aloud
// and a spoken question answered with the installed tiny Pocket voice, through the PulseAudio
// microphone and speaker that tools/with-pulseaudio starts for this test.
#include "AudioPlayerMonitor.h"
#include "HubWindowFixture.h"
#include "KokoroFixture.h"
#include "TinyChatModel.h"

#include "PinnedAssets.h"
#include "QwenModelEngine.h"
#include "SpeechTestSupport.h"
#include "SpokenAudio.h"
#include "SpokenVoiceParts.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <algorithm>
#include <cmath>

namespace {

constexpr int patience = 120'000; // ms

// Whether any sample heard so far is more than silence.
bool heardSound(AudioPlayerMonitor& monitor)
{
    const std::vector<float>& heard = monitor.samples();
    return std::any_of(heard.begin(), heard.end(), [](float sample) { return std::fabs(sample) > 0.01f; });
}

class VoicePacksWindowAudioTest : public HubWindowFixture {
protected:
    void SetUp() override
    {
        // Before anything asks where the hub is.
        qputenv("HF_ENDPOINT", hub_.origin().toUtf8());
        ASSERT_EQ(HubOrigin::standard(), QUrl(hub_.origin()));
        ASSERT_TRUE(SpokenAudio::selectSpokenMicrophone());

        publish(PinnedAssets::pocketVoicePack(), QString::fromStdString(
            (velmio::speech_engine::testing::referenceFolder("make_engine_references.py") / "model").string()));
        QTemporaryDir kokoro;
        KokoroFixture::writeVoiceFolder(kokoro.path());
        publish(PinnedAssets::kokoroVoicePack(), kokoro.path());

        const ChatModel& chat = ChatModel::all().front();
        const QString chatFolder = LocalModelService::asset(chat).directory();
        TinyChatModel::write(chatFolder);
        TinyChatModel::markVerified(chatFolder, chat);
        preferences_.setValue(LocalModelService::selectedModelKey, chat.id);

        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(storeFolder_.path());
        parts.store->editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });
        parts.engine = std::make_unique<QwenModelEngine>(nullptr, TinyChatModel::threads, TinyChatModel::threads);
        parts.model = std::make_unique<LocalModelService>(preferences_, *parts.store, *parts.engine);
        // The real engines, player and installers; the recogniser listens for the test's sentences.
        parts.voice = std::make_unique<VoiceService>(PinnedAssets::pocketVoicePack().directory(),
            PinnedAssets::kokoroVoicePack().directory(), spokenVoiceParts());
        app_ = std::make_unique<VelmioMacApp>(std::move(parts));
        showMainWindow();
    }

    // Serves every file under `folder` as the asset's pinned revision, with the revision
    // manifest the hub answers: each file's size and SHA-256.
    void publish(const ModelAsset& asset, const QString& folder)
    {
        const QString served = hubRoot_.filePath(asset.repository + QStringLiteral("/resolve/") + asset.revision);
        ModelManifest manifest { asset.revision, {} };
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = QDir(folder).relativeFilePath(files.next());
            QFile source(folder + u'/' + path);
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            const QByteArray bytes = source.readAll();
            ASSERT_TRUE(QDir().mkpath(QFileInfo(served + u'/' + path).path()));
            QFile copy(served + u'/' + path);
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
            manifest.siblings.push_back({ .rfilename = path,
                .lfs = ModelManifest::File::LFS {
                    QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                    bytes.size() } });
        }
        TinyChatModel::publishManifest(hubRoot_.path(), asset.repository, manifest);
    }

    // The control called `name` in a pack's card of the Voice tab, while shown.
    QQuickItem* packControl(const char* card, const char* name) const
    {
        const QList<QQuickItem*> cards = shown(card);
        if (cards.size() != 1)
            return nullptr;
        auto* control = cards.front()->findChild<QQuickItem*>(QString::fromLatin1(name));
        return control && control->isVisible() ? control : nullptr;
    }

    static void press(QQuickItem* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QMetaObject::invokeMethod(button, "clicked");
    }
};

TEST_F(VoicePacksWindowAudioTest, BothPacksInstallFromTheVoiceTabThenAReplyIsReadAloudAndAQuestionAnswered)
{
    VoiceService& voice = app_->voice();
    ASSERT_FALSE(voice.installed());
    app_->navigation().setModels(true);
    app_->models()->setTab(ModelsSheetState::Tab::Voice);
    settle();

    for (const char* card : { "pocketCard", "kokoroCard" }) {
        SCOPED_TRACE(card);
        ASSERT_NO_FATAL_FAILURE(press(packControl(card, "packDownload")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return packControl(card, "packDownloaded") || packControl(card, "packError"); },
            patience));
        settle();
        ASSERT_NE(packControl(card, "packDownloaded"), nullptr) << text(packControl(card, "packError")).toStdString();
        EXPECT_EQ(packControl(card, "packDownloaded")->property("title").toString(), QStringLiteral("Downloaded"));
    }
    EXPECT_TRUE(voice.installed());
    EXPECT_TRUE(voice.kokoroInstalled());
    EXPECT_TRUE(ModelDownload::verifiedInstallation(PinnedAssets::pocketVoicePack().directory(), PinnedAssets::pocketRevision));
    EXPECT_TRUE(ModelDownload::verifiedInstallation(PinnedAssets::kokoroVoicePack().directory(), PinnedAssets::kokoroRevision));
    app_->navigation().setModels(false);
    settle();

    // A finished reply read aloud from its row with the Pocket voice.
    AppStore& store = app_->store();
    store.newConversation();
    store.editData([](AppData& data) {
        Message reply;
        reply.role = Message::Role::assistant;
        reply.text = QStringLiteral("Hello there, this is your assistant.");
        data.conversations.front().messages.push_back(reply);
    });
    QQuickItem* readAloud = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (readAloud = shown("readAloud").value(0)) != nullptr; }, patience));
    {
        AudioPlayerMonitor monitor;
        ASSERT_NO_FATAL_FAILURE(press(readAloud));
        ReadAloudPlayback& playback = *voice.readAloud();
        ASSERT_TRUE(QTest::qWaitFor([&] { return playback.finished() || playback.errorMessage(); }, patience));
        EXPECT_EQ(playback.errorMessage(), std::nullopt);
        EXPECT_TRUE(QTest::qWaitFor([&] { return heardSound(monitor); }, patience)) << "the reply reached the speaker";
        playback.stop();
    }

    // The voice sheet answers a spoken question and speaks the reply.
    const QString question = QStringLiteral("what is the weather like today");
    const QString wav = home_.filePath(QStringLiteral("question.wav"));
    ASSERT_FALSE(SpokenAudio::speak(question, wav).samples.empty());
    app_->navigation().setVoice(true);
    settle();
    ASSERT_NO_FATAL_FAILURE(press(shown("startListeningButton").value(0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice.phase() == VoiceService::Phase::listening || voice.errorMessage(); },
        patience)) << voice.errorMessageText().toStdString();
    ASSERT_EQ(voice.phase(), VoiceService::Phase::listening) << voice.errorMessageText().toStdString();
    AudioPlayerMonitor monitor;
    ASSERT_TRUE(SpokenAudio::playIntoMicrophone(wav));
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice.captions().size() == 2 || voice.errorMessage(); }, patience))
        << voice.errorMessageText().toStdString() << " heard: " << voice.transcript().toStdString();
    EXPECT_EQ(voice.captions()[0].text, question);
    EXPECT_FALSE(voice.captions()[1].text.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return heardSound(monitor); }, patience)) << "the reply reached the speaker";
    app_->navigation().setVoice(false);
    settle();
}

}
