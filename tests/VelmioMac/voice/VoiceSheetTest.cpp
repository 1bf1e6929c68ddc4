// The voice conversation sheet in the main window offscreen, over the voice service with a fake
// microphone, recogniser, synthesis and player, and the fake chat engine: which buttons show in
// which phase, the captions and the words being heard, and closing the sheet.
#include "AppWindowFixture.h"
#include "ListeningFakes.h"
#include "PocketVoiceInstall.h"
#include "VoiceFakes.h"
#include "VoicePackFixture.h"

#include "VoiceViewState.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// Builds the application afresh on each openSheet(), with the fakes reporting into members kept
// here. A test can therefore read what the recorder, recognisers and players did after the service
// has let go of them, and can open the sheet more than once with a different installation.
class VoiceSheetTest : public AppWindowFixture {
protected:
    // The data home points at a temporary folder before anything asks for a voice pack's
    // directory, so installed packs stay out of the user's own data. refuseStart is static and
    // could still be set by an earlier test.
    VoiceSheetTest()
        : previousHome_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        FakePlayer::refuseStart = false;
    }
    // The window and the application belong to the base fixture and would otherwise outlive the
    // members here, to which the fakes hold references. The window goes first because it shows the
    // application's state, and the variable is restored last, once nothing is left to use it.
    ~VoiceSheetTest() override
    {
        qml.reset();
        app.reset();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    // The application with the voice service over the fakes, its main window shown and the
    // voice sheet open.
    void openSheet(bool voicesInstalled, bool chatSelected = true)
    {
        if (voicesInstalled)
            installPocketVoices();
        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(folder.path(), clock);
        auto fake = std::make_unique<FakeModelEngine>();
        // The plain pointer is taken before ownership moves into the parts, and it stays valid
        // until the application is reset.
        engine = fake.get();
        // Built while fake still owns the engine. Moving the unique pointers later does not move
        // the objects, so the references to the store and the engine remain good.
        parts.model = std::make_unique<LocalModelService>(
            preferences, *parts.store, *fake, [this](const ChatModel&) { return modelInstalled; });
        parts.engine = std::move(fake);
        VoiceService::Parts voiceParts;
        voiceParts.pocket = std::make_unique<FakeActor>("pocket", log_);
        voiceParts.kokoro = std::make_unique<FakeActor>("kokoro", log_);
        // The service owns the player; players_ just keeps a pointer to it, which must not be used
        // once the service has dropped that player.
        voiceParts.makePlayer = [this] {
            auto player = std::make_unique<FakePlayer>(log_);
            players_.push_back(player.get());
            return player;
        };
        // Time for the voice service comes from the test's clock, so a test waiting for speech has
        // to advance it.
        voiceParts.clock = &clock;
        voiceParts.makeRecorder = [this] { return std::make_unique<FakeRecorder>(recorder_); };
        // All recognisers made here share one list of recognitions, and that list is what
        // recognition() reads.
        voiceParts.makeRecognizer = [this](const QString&) -> std::unique_ptr<SpeechRecognizer> {
            return std::make_unique<FakeRecognizer>(recognitions_, onDevice_);
        };
        voiceParts.microphoneAccess = [] { return true; };
        voiceParts.speechAuthorization = [] { return true; };
        parts.voice = std::make_unique<VoiceService>(PinnedAssets::pocketVoicePack().directory(),
            PinnedAssets::kokoroVoicePack().directory(), std::move(voiceParts));
        app = std::make_unique<VelmioMacApp>(std::move(parts));
        // Spoken messages go into the shown conversation, or a new one when none is shown.
        if (chatSelected)
            app->store().newConversation();
        if (modelInstalled)
            makeModelReady();
        ASSERT_NE(loadMainWindow(), nullptr);
        app->navigation().setVoice(true);
        settle(window);
    }

    // The sheet's buttons that show, in order.
    std::vector<std::string> buttons() const
    {
        std::vector<std::string> names;
        // The result follows the order of this array, so expected names must be listed in the same
        // order.
        for (const char* name : { "downloadModelsButton", "startListeningButton", "pauseButton", "sendNowButton" }) {
            if (!shown(name).isEmpty())
                names.emplace_back(name);
        }
        return names;
    }
    // One action can take several rounds of queued events to reach the sheet, hence the five short
    // passes before the window settles. The fake clock is not advanced here.
    void run()
    {
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(2);
            QCoreApplication::processEvents();
        }
        settle(window);
    }
    // Gives the text of the first shown item, or an empty string when none shows, so a hidden item
    // and an empty one look the same.
    QString shownText(const char* name) const
    {
        const auto items = shown(name);
        return items.isEmpty() ? QString() : text(items.front());
    }
    VoiceService& voice() { return app->voice(); }
    // The most recent recognition. Listening must have started before this is called, as back()
    // needs a list that is not empty.
    FakeRecognition& recognition() { return *recognitions_->back(); }

    QTemporaryDir home_;
    QByteArray previousHome_;
    CallLog log_;
    std::vector<FakePlayer*> players_;
    // Shared with the recorders, so whether one is running can still be read after the sheet has
    // closed.
    std::shared_ptr<RecorderLog> recorder_ = std::make_shared<RecorderLog>();
    std::shared_ptr<std::vector<std::shared_ptr<FakeRecognition>>> recognitions_
        = std::make_shared<std::vector<std::shared_ptr<FakeRecognition>>>();
    std::shared_ptr<bool> onDevice_ = std::make_shared<bool>(true);
};

}

TEST_F(VoiceSheetTest, WithoutAVoicePackOrTheChatModelOnlyTheModelsSheetIsOffered)
{
    struct Case {
        const char* name;
        bool voices;
        bool chat;
    };
    // The order matters for the clean-up: the second case installs voices and the third expects
    // none.
    const Case cases[] = { { "no voice pack", false, true }, { "no chat model", true, false }, { "neither", false, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modelInstalled = c.chat;
        openSheet(c.voices);
        EXPECT_THAT(buttons(), ElementsAre("downloadModelsButton"));
        EXPECT_EQ(shownText("voicePhase"), QStringLiteral("Ready"));
        EXPECT_EQ(shownText("voiceRecognizerNote"),
            QStringLiteral("You are heard by the basic recognizer, without punctuation or capitals. For better "
                           "hearing, download Speech recognition in the Voice tab of the models."));
        EXPECT_EQ(shownText("voiceNote"),
            QStringLiteral("English speech recognition runs on this computer. It needs a microphone."));
        // value(0) gives null when no button shows, where first() would not be allowed.
        click(shown("downloadModelsButton").value(0));
        settle(window);
        EXPECT_TRUE(app->voiceView()->models());
        // The models sheet over the voice sheet has the models sheet's size, shrunk to fit.
        QObject* models = window->findChild<QObject*>(QStringLiteral("voiceModelsSheet"));
        ASSERT_NE(models, nullptr);
        const QQuickItem* overlay = models->property("parent").value<QQuickItem*>();
        ASSERT_NE(overlay, nullptr);
        // The sheet keeps 80 free in each direction. An overlay 800 wide and 600 high gives 720 by
        // 520; from 840 by 730 upwards it stays at 760 by 650.
        EXPECT_EQ(models->property("width").toReal(), std::min(760.0, overlay->width() - 80));
        EXPECT_EQ(models->property("height").toReal(), std::min(650.0, overlay->height() - 80));
        // Escape closes the models sheet on top first, then the voice sheet.
        QTest::keyClick(window, Qt::Key_Escape);
        settle(window);
        EXPECT_FALSE(app->voiceView()->models());
        EXPECT_TRUE(app->navigation().voice());
        QTest::keyClick(window, Qt::Key_Escape);
        settle(window);
        EXPECT_FALSE(app->navigation().voice());
        // The window and application go before the packs are deleted and before the next
        // openSheet() replaces them. Without the deletion, voices from one case would still be
        // installed in the next.
        qml.reset();
        app.reset();
        QDir(PinnedAssets::pocketVoicePack().directory()).removeRecursively();
    }
}

TEST_F(VoiceSheetTest, TheButtonsFollowThePhaseAndTheCaptionsShowWhoSaidWhat)
{
    modelInstalled = true;
    openSheet(true);
    EXPECT_THAT(buttons(), ElementsAre("startListeningButton"));

    click(shown("startListeningButton").value(0));
    run();
    EXPECT_EQ(shownText("voicePhase"), QStringLiteral("Listening\u2026"));
    EXPECT_THAT(buttons(), ElementsAre("pauseButton", "sendNowButton"));

    // Partial words appear in the transcript line and are not yet a caption.
    recognition().partial(QStringLiteral("how far away is the moon"));
    run();
    EXPECT_EQ(shownText("voiceTranscript"), QStringLiteral("how far away is the moon"));
    click(shown("sendNowButton").value(0));
    run();
    // What is sent is the final pass's text.
    ASSERT_TRUE(recognition().soundEnded());
    // The final text differs from the partial one in its capital and question mark, so the caption
    // check below can tell which of the two was sent.
    recognition().final(QStringLiteral("How far away is the moon?"));
    run();
    EXPECT_EQ(shownText("voicePhase"), QStringLiteral("Thinking\u2026"));
    EXPECT_THAT(buttons(), ElementsAre("pauseButton"));
    EXPECT_TRUE(shown("voiceTranscript").isEmpty());

    engine->chunk(QStringLiteral("Far away indeed. "));
    // Each poll moves the fake clock on by 10 ms, so speech starts after as much fake time as it
    // needs, while the 5000 ms limit counts real time.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(10ms);
        return voice().phase() == VoiceService::Phase::speaking;
    }, 5000));
    run();
    EXPECT_EQ(shownText("voicePhase"), QStringLiteral("Speaking\u2026"));
    EXPECT_THAT(buttons(), ElementsAre("pauseButton"));
    std::vector<QString> lines;
    for (QQuickItem* line : shown("voiceCaptionText"))
        lines.push_back(text(line));
    // The chunk ended in a space and the caption does not, so the spoken line is trimmed.
    EXPECT_THAT(lines, ElementsAre(QStringLiteral("How far away is the moon?"), QStringLiteral("Far away indeed.")));
    VoiceCaptionList* captions = app->voiceView()->captions();
    ASSERT_EQ(captions->rowCount(), 2);
    EXPECT_EQ(captions->data(captions->index(0), VoiceCaptionList::speakerRole).toString(), QStringLiteral("You"));
    // The name is read from the store and not written out, so the check holds whatever the
    // assistant is called by default.
    EXPECT_EQ(captions->data(captions->index(1), VoiceCaptionList::speakerRole).toString(),
        app->store().data().ai.displayName());
    screenshot(window, QStringLiteral("voice-sheet-speaking"));

    click(shown("pauseButton").value(0));
    run();
    EXPECT_EQ(shownText("voicePhase"), QStringLiteral("Paused"));
    EXPECT_THAT(buttons(), ElementsAre("startListeningButton"));
    // A paused conversation may be active or not; what must not happen is an active one in another
    // phase.
    EXPECT_FALSE(voice().active() && voice().phase() != VoiceService::Phase::paused);

    // A failure shows between the phase and the captions until the next start clears it.
    click(shown("startListeningButton").value(0));
    run();
    // The error line is expected to end with this code in brackets, "(7)", so the number has to
    // reach the text the user sees.
    recognition().error(7);
    run();
    EXPECT_EQ(shownText("voicePhase"), QStringLiteral("Paused"));
    EXPECT_THAT(shownText("voiceError").toStdString(), testing::EndsWith("(7)"));
    screenshot(window, QStringLiteral("voice-sheet-failure"));
    click(shown("startListeningButton").value(0));
    run();
    EXPECT_TRUE(shown("voiceError").isEmpty());
    // The reply got one chunk and no end, so it is finished here before the application is torn
    // down.
    engine->end();
}

TEST_F(VoiceSheetTest, ClosingTheSheetEndsTheConversationAndKeepsItsLastLines)
{
    modelInstalled = true;
    openSheet(true);
    click(shown("startListeningButton").value(0));
    run();
    ASSERT_TRUE(recorder_->running);
    // Here the final text arrives before the message is sent, the other way round from the test
    // above, and both orders have to work.
    recognition().final(QStringLiteral("good night"));
    run();
    click(shown("sendNowButton").value(0));
    run();
    // Closes the sheet while the reply is still outstanding: no chunk has come from the engine
    // yet.
    app->navigation().setVoice(false);
    run();
    EXPECT_FALSE(voice().active());
    EXPECT_EQ(voice().phase(), VoiceService::Phase::idle);
    EXPECT_FALSE(recorder_->running);
    // The one line is the user's "good night". It outlives the conversation, and the assistant has
    // no line because it never answered.
    EXPECT_EQ(voice().captions().size(), 1u);
    engine->end();
}

TEST_F(VoiceSheetTest, AQuestionSpokenWithNoChatSelectedStartsOneAndIsAnswered)
{
    modelInstalled = true;
    openSheet(true, false);
    // The precondition of the test: with a conversation already selected, the checks below would
    // not show that one was started.
    ASSERT_FALSE(app->store().data().selectedConversation);
    click(shown("startListeningButton").value(0));
    run();
    recognition().final(QStringLiteral("how far away is the moon"));
    run();
    click(shown("sendNowButton").value(0));
    run();

    const std::optional<QUuid> selected = app->store().data().selectedConversation;
    ASSERT_TRUE(selected);
    // The reply must belong to the conversation that was just created and selected.
    EXPECT_EQ(voice().replyConversation(), selected);
    // Selecting the new conversation is itself a change of conversation, and it must not end the
    // voice session that caused it.
    EXPECT_TRUE(voice().active());
    EXPECT_EQ(voice().phase(), VoiceService::Phase::thinking);
    EXPECT_TRUE(app->model().isGenerating());

    engine->chunk(QStringLiteral("Far away indeed. "));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(10ms);
        return voice().phase() == VoiceService::Phase::speaking;
    }, 5000));
    // Still active once the answer is spoken, so the new conversation carries the whole exchange
    // and not just the question.
    EXPECT_TRUE(voice().active());
    engine->end();
}

TEST_F(VoiceSheetTest, TheNoteSaysWhichRecognizerHearsAndWhatItCanDo)
{
    openSheet(true);
    EXPECT_THAT(shownText("voiceRecognizerNote").toStdString(), testing::StartsWith("You are heard by the basic recognizer"));
    // The second openSheet() needs a new voice service that starts with the model in place, so the
    // first application is taken down before the installation.
    qml.reset();
    app.reset();
    speechRecognitionModel().installIn(PinnedAssets::speechRecognitionModel().directory());
    openSheet(true);
    EXPECT_EQ(shownText("voiceRecognizerNote"),
        QStringLiteral("You are heard by the Whisper speech-recognition model, with punctuation and capitals."));
}
