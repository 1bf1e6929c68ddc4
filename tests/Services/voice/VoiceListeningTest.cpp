// Listening and turn taking of the voice conversation on the manual clock: the chat service over
// the fake chat engine, fake synthesis actors and player, and a fake microphone and recogniser
// that the test drives.
#include "AudioSessionGate.h"
#include "ListeningFakes.h"
#include "PocketVoiceInstall.h"
#include "ServiceFixture.h"
#include "VoiceFakes.h"
#include "VoiceService.h"

#include "ContextBuilder.h"
#include "ExecutorCall.h"

#include <QTest>

#include <gmock/gmock.h>

#include <future>

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// Written as an escape so that the source stays plain ASCII. The phase text is compared with this
// single character, not with three dots.
const QString ellipsis = QStringLiteral("\u2026");

// Each test plays the outside world: it pushes sound through the recorder's tap, reports text
// through the newest recognition, replies through the fake engine and calls the player's
// played-back callbacks. Time for the voice service is the manual clock, so a timeout falls due
// when a test advances it, while work on other threads still needs real waiting through run() or
// waitFor().
class VoiceListeningTest : public ServiceFixture {
public:
    VoiceListeningTest()
    {
        // The flag is static and outlives a test, so a value set elsewhere in the same process
        // would otherwise carry over into this one.
        FakePlayer::refuseStart = false;
    }
    // The service goes before the other members are destroyed, because its actors and players hold
    // references to the log, and a player's onGone callback reads livePlayer.
    ~VoiceListeningTest() override { voice.reset(); }

    // A voice service over the fakes, with the Pocket voices installed unless told otherwise.
    VoiceService& makeVoice(bool voicesInstalled = true)
    {
        // The voice files are put in place before the service is built over their directories.
        // Passing false leaves them out, which is how a test gets a service whose installed() is
        // false.
        if (voicesInstalled)
            installPocketVoices();
        VoiceService::Parts parts;
        parts.pocket = std::make_unique<FakeActor>("pocket", log);
        parts.kokoro = std::make_unique<FakeActor>("kokoro", log);
        // The service owns the player, and the fixture keeps raw pointers to it. livePlayer is the
        // one that may be dereferenced, since onGone clears it when that player is destroyed.
        parts.makePlayer = [this] {
            auto player = std::make_unique<FakePlayer>(log);
            players.push_back(player.get());
            livePlayer = player.get();
            // The address is captured separately because the unique_ptr is moved out on return.
            // The comparison matters when an old player is destroyed after a newer one was made:
            // the newer one must stay reachable through livePlayer.
            player->onGone = [this, gone = player.get()] {
                if (livePlayer == gone)
                    livePlayer = nullptr;
            };
            return player;
        };
        parts.clock = &clock;
        parts.makeRecorder = [this] {
            // Marks the moment the microphone is created, so a test holding an AudioSessionGate
            // can tell whether that happened before or after the gate opened.
            AudioSessionGate::arrive();
            return std::make_unique<FakeRecorder>(recorder);
        };
        parts.makeRecognizer = [this](const QString& locale) -> std::unique_ptr<SpeechRecognizer> {
            // Recorded before the existence check, so the list counts requests for a recogniser,
            // including those answered with null. One entry per call is what lets a test see
            // whether a session reused its recogniser.
            locales.push_back(locale);
            if (!recognizerExists)
                return nullptr;
            return std::make_unique<FakeRecognizer>(recognitions, onDevice);
        };
        // Both permission callbacks read the fixture's flags when they are called, so a test may
        // change a flag up to the moment the service asks.
        parts.microphoneAccess = [this] { return microphoneGranted; };
        parts.speechAuthorization = [this] { return speechGranted; };
        voice = std::make_unique<VoiceService>(PinnedAssets::pocketVoicePack().directory(),
            PinnedAssets::kokoroVoicePack().directory(), std::move(parts));
        return *voice;
    }

    // Runs main-actor work (and the fake actors' jobs) without moving the clock.
    void run()
    {
        // Several short rounds are needed because work hops between the main thread and other
        // threads: a job finishing elsewhere posts a continuation that may start another job. The
        // waits are real time and leave the manual clock alone.
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(2);
            QCoreApplication::processEvents();
        }
    }
    // Runs main-actor work, the clock standing, until `done` holds.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10'000); }
    // Pausing also ends the wait, so a session that fails to listen shows up at once instead of
    // after the ten-second timeout. True therefore doesn't mean that it listens; callers check the
    // phase afterwards.
    bool listensOrPauses() const
    {
        return waitFor([this] {
            return voice->phase() == VoiceService::Phase::listening || voice->phase() == VoiceService::Phase::paused;
        });
    }
    // Moves the clock on and runs what falls due.
    void advance(std::chrono::milliseconds step)
    {
        clock.advance(step);
        run();
    }
    // Runs main-actor work, moving the clock in small steps, until `done` holds.
    bool pump(const std::function<bool()>& done)
    {
        // The condition is tested before the clock moves, so one that already holds costs no
        // manual time. The bound of 4000 steps of 5 ms allows 20 s on the manual clock, which can
        // also set off the service's own timers.
        for (int i = 0; i < 4000; ++i) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            clock.advance(5ms);
            QTest::qWait(1);
        }
        return done();
    }
    // Needs at least one recognition, and gives a different one once a new turn or a resumed
    // utterance has started. A reference kept from an earlier call stays valid while the list
    // holds its shared pointer, even if the list grows.
    FakeRecognition& recognition() { return *recognitions->back(); }
    LocalModelService& chat() { return *ServiceFixture::service; }

    // A session listening over the ready chat model.
    VoiceService& listening()
    {
        // The chat model is ready before the session begins, so the preparation has no model to
        // wait for and the clock can stand still.
        LocalModelService& chat = readyService();
        VoiceService& voiceService = makeVoice();
        voiceService.begin(chat, *store);
        EXPECT_TRUE(listensOrPauses());
        EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
        return voiceService;
    }
    // Hears `text` and lets the silence timer end the utterance; its final pass gives `text` too.
    void say(const QString& text)
    {
        // The partial text has to be delivered by run() before the clock moves, or the silence
        // timer would not yet be running when the 900 ms pass. The assertion below leaves this
        // helper only, not the calling test.
        recognition().partial(text);
        run();
        advance(900ms);
        ASSERT_TRUE(recognition().soundEnded());
        recognition().final(text);
        run();
    }
    // `count` buffers of the tap's 1024 frames at a constant `amplitude`.
    void feed(float amplitude, int count)
    {
        // 1024 float samples make a buffer of 4096 bytes. The tap is called directly on the test's
        // thread, so the buffers are handed over in order before feed() returns.
        const std::vector<float> samples(1024, amplitude);
        for (int i = 0; i < count; ++i) {
            recorder->tap({ QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))),
                recorder->format });
        }
    }
    // Speech, then enough quiet for the level to count as quiet (1024 frames at 48 kHz each).
    void speakThenPause()
    {
        // Gives 22 buffers in all. The 12 quiet ones last 12 * 1024 / 48000 s, or 256 ms of sound,
        // yet the manual clock doesn't move, so the silence timer is unaffected.
        feed(0.2f, 10);
        feed(0.0f, 12);
    }
    // The number of buffers an ended request holds.
    static int heldBuffers(SpeechRecognitionRequest& request)
    {
        // Counting takes the buffers out, so a second call on the same request would find none.
        // The request must have ended first: the stop token given to next() can't be triggered, so
        // nothing here could break off a wait for more sound.
        EXPECT_TRUE(request.ended());
        int count = 0;
        while (request.ended() && request.next(std::stop_token {}))
            ++count;
        return count;
    }
    // The chat model answers `text`; every phrase is played back until the next turn listens.
    void answer(const QString& text)
    {
        // The count is taken before the reply is released, because the next turn's recognition is
        // what shows that the reply has been spoken to its end.
        const auto turns = recognitions->size();
        engine.reply({ text });
        // Players go with their reply, so only the live one is touched, and only while the reply is spoken.
        ASSERT_TRUE(pump([&] {
            // A session that fails to listen again makes no new recognition, so the paused phase
            // has to end the loop too.
            if (recognitions->size() > turns || voice->phase() == VoiceService::Phase::paused)
                return true;
            if (livePlayer) {
                // The callbacks are moved out of the player before any is called. One of them may
                // schedule the next buffer or finish the reply and destroy the player, and either
                // would disturb a loop over the player's own vector.
                for (auto& played : std::exchange(livePlayer->scheduled, {}))
                    played();
            }
            return false;
        }));
        run();
    }

    CallLog log;
    // Entries stay after their player is destroyed, so these pointers may dangle. Use the list for
    // its size and livePlayer for access.
    std::vector<FakePlayer*> players; // every player made, in order
    FakePlayer* livePlayer = nullptr; // the newest one, until it goes
    // Shared with each FakeRecorder, so the test can set up the format or a refusal before a
    // microphone exists and read the state after it is gone.
    std::shared_ptr<RecorderLog> recorder = std::make_shared<RecorderLog>();
    std::shared_ptr<std::vector<std::shared_ptr<FakeRecognition>>> recognitions
        = std::make_shared<std::vector<std::shared_ptr<FakeRecognition>>>();
    // Shared with the recognisers rather than copied into them, so support can be withdrawn from
    // one that already exists.
    std::shared_ptr<bool> onDevice = std::make_shared<bool>(true);
    std::vector<QString> locales;
    bool recognizerExists = true;
    bool microphoneGranted = true;
    bool speechGranted = true;
    std::unique_ptr<VoiceService> voice;
};

// Waits for an audio-session activation of its own and then sets the flag. The flag is held by
// reference in the coroutine, so it must outlive the returned task.
MainTask activation(bool& returned)
{
    auto activating = VoiceAudioSession::activate(false);
    co_await activating;
    returned = true;
}

// Reduces the captions to who spoke, in order: true for the user, false for the reply. One
// finished turn gives {true, false}.
std::vector<bool> speakers(const VoiceService& service)
{
    std::vector<bool> users;
    for (const VoiceCaption& caption : service.captions())
        users.push_back(caption.isUser);
    return users;
}

}

TEST_F(VoiceListeningTest, WithoutAnInstalledVoiceBeginChangesNothing)
{
    // The chat model is ready, which leaves the missing voice as the one reason for begin() to do
    // nothing.
    LocalModelService& chat = readyService();
    VoiceService& voiceService = makeVoice(false);
    ASSERT_FALSE(voiceService.installed());
    voiceService.begin(chat, *store);
    run();
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::idle);
    EXPECT_FALSE(voiceService.active());
    EXPECT_EQ(recorder->made, 0);
    EXPECT_TRUE(locales.empty());
}

TEST_F(VoiceListeningTest, TheMicrophoneOpensOnlyOnceTheAudioSessionWorkBeforeItHasRun)
{
    LocalModelService& chat = readyService();
    VoiceService& voiceService = makeVoice();
    // The gate must exist before begin(), so that the session's activation queues up behind it.
    AudioSessionGate gate;
    voiceService.begin(chat, *store);
    ASSERT_TRUE(AudioSessionGate::settleMainActor());
    // The audio-session queue is held by the gate: the session is still getting ready.
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::preparing);
    EXPECT_EQ(recorder->made, 0);
    EXPECT_TRUE(recognitions->empty());

    gate.open();
    ASSERT_TRUE(listensOrPauses());
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    // The single entry shows both that one recorder was made and that it was made after the gate
    // opened.
    EXPECT_THAT(gate.arrivals(), ElementsAre("after"));
    EXPECT_TRUE(recorder->running);
}

TEST_F(VoiceListeningTest, ASessionPausedWhileTheAudioSessionIsAwaitedOpensNoMicrophone)
{
    LocalModelService& chat = readyService();
    VoiceService& voiceService = makeVoice();
    // Held in an optional so that it can be destroyed in the middle of the test, which lets the
    // audio-session queue go on.
    std::optional<AudioSessionGate> gate;
    gate.emplace();
    voiceService.begin(chat, *store);
    voiceService.pause();
    // An activation queued after the listening turn's returns after it.
    bool later = false;
    MainTask after = activation(later);
    gate.reset();
    // Once the later activation has returned, the turn's own has as well. Settling the main actor
    // then gives the paused turn its chance to open a microphone, without which the checks below
    // would pass too early.
    ASSERT_TRUE(waitFor([&] { return later; }));
    ASSERT_TRUE(AudioSessionGate::settleMainActor());
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::paused);
    EXPECT_EQ(recorder->made, 0);
    EXPECT_TRUE(recognitions->empty());
    EXPECT_EQ(voiceService.errorMessageText(), QString());
}

TEST_F(VoiceListeningTest, AnUtteranceIsSentAfterItsTextStopsChangingAndTheReplyIsSpokenBeforeListeningAgain)
{
    VoiceService& voiceService = listening();
    // One entry: a single recogniser was asked for, in this locale.
    EXPECT_THAT(locales, ElementsAre(QStringLiteral("en-US")));
    EXPECT_TRUE(recorder->running);
    EXPECT_EQ(recorder->tapFrames, 1024);
    EXPECT_EQ(recorder->tapFormat, recorder->format);
    // The tap only feeds the recognition request.
    recorder->tap({ QByteArray(4096, '\0'), recorder->format });
    std::stop_source stop;
    const auto buffered = recognition().request->next(stop.get_token());
    ASSERT_TRUE(buffered);
    EXPECT_EQ(buffered->bytes.size(), 4096);

    recognition().partial(QStringLiteral("what is"));
    run();
    EXPECT_EQ(voiceService.transcript(), QStringLiteral("what is"));
    advance(600ms);
    recognition().partial(QStringLiteral("what is the moon"));
    run();
    advance(600ms);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening) << "a changed text restarts the silence timer";
    // The same text reported again leaves the timer running.
    recognition().partial(QStringLiteral("what is the moon"));
    run();
    // The clock now stands at 1500 ms, which is 900 ms after the text last changed at 600 ms. Had
    // the repeated text restarted the timer at 1200 ms, only 300 ms would have passed and the
    // sound would not have ended.
    advance(300ms);
    // The utterance is complete; the final pass's text is awaited, never the partial one sent.
    EXPECT_TRUE(recognition().soundEnded());
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    EXPECT_TRUE(voiceService.captions().empty());
    recognition().final(QStringLiteral("What is the Moon?"));
    run();
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::thinking);
    // The microphone is closed while the reply is prepared and spoken, and opens again with the
    // next turn's recognition.
    EXPECT_FALSE(recorder->running);
    EXPECT_TRUE(recognition().cancelled);
    EXPECT_TRUE(voiceService.transcript().isEmpty());
    ASSERT_EQ(voiceService.captions().size(), 1u);
    EXPECT_EQ(voiceService.captions()[0].text, QStringLiteral("What is the Moon?"));
    // The request reaches the engine after the phase has changed, so it has to be waited for
    // before the list is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.requests().empty(); }));
    ASSERT_EQ(engine.requests().size(), 1u);
    EXPECT_EQ(engine.requests()[0].messages.back().text, QStringLiteral("What is the Moon?"));

    answer(QStringLiteral("It is our natural satellite."));
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    EXPECT_EQ(recognitions->size(), 2u);
    EXPECT_TRUE(recorder->running);
    EXPECT_TRUE(voiceService.transcript().isEmpty());
    EXPECT_THAT(speakers(voiceService), ElementsAre(true, false));
    EXPECT_EQ(voiceService.captions()[1].text, QStringLiteral("It is our natural satellite."));
    EXPECT_TRUE(voiceService.active());
}

TEST_F(VoiceListeningTest, APartialTranscriptIsPrefilledAsItsSpokenSendWouldBegin)
{
    listening();
    recognition().partial(QStringLiteral("what is the"));
    run();
    advance(LocalModelService::draftInterval);
    // An empty job on the engine's executor finishes after the prefill queued before it, so the
    // list is complete when it is read.
    callOn(engine.executor(), [] { });
    ASSERT_FALSE(engine.prefills().empty());
    // The last word of the partial text, "the", is left out of the prefill.
    EXPECT_EQ(engine.prefills().back().nextMessageStart, QStringLiteral("what is"));
    EXPECT_EQ(engine.prefills().back().instructions, ContextBuilder::instructions(store->data(), true));
}

TEST_F(VoiceListeningTest, SendNowSendsTheFinalPassAsSoonAsItComesButBlanksAreNeverSent)
{
    VoiceService& voiceService = listening();
    recognition().partial(QStringLiteral("   "));
    run();
    voiceService.sendTranscript();
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    // The silence timer's full length passes as well, so neither "Send now" nor the timer acts on
    // blanks.
    advance(900ms);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    EXPECT_FALSE(recognition().soundEnded()) << "blanks start no final pass";
    EXPECT_TRUE(voiceService.captions().empty());

    recognition().partial(QStringLiteral("tell me a short"));
    run();
    // The clock stands still from here to the thinking phase, so the silence timer can't be what
    // sends the text.
    voiceService.sendTranscript();
    ASSERT_TRUE(recognition().soundEnded());
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    recognition().final(QStringLiteral("  tell me a short story "));
    run();
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::thinking) << "without waiting for the silence timer";
    ASSERT_EQ(voiceService.captions().size(), 1u);
    EXPECT_EQ(voiceService.captions()[0].text, QStringLiteral("tell me a short story"));
}

// The sound going quiet starts the final pass while the silence timer still runs; its text
// shows at once and is sent when the timer ends, not before.
TEST_F(VoiceListeningTest, QuietStartsTheFinalPassEarlyAndTheTimerSendsItsText)
{
    VoiceService& voiceService = listening();
    recognition().partial(QStringLiteral("what is the moon"));
    run();
    speakThenPause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognition().soundEnded(); }));
    EXPECT_TRUE(recorder->running) << "the microphone stays open";
    // 10 loud and 12 quiet buffers: the request holds the sound from the start of the utterance,
    // including the quiet that ended it.
    EXPECT_EQ(heldBuffers(*recognition().request), 22);
    recognition().final(QStringLiteral("What is the Moon?"));
    run();
    EXPECT_EQ(voiceService.transcript(), QStringLiteral("What is the Moon?"));
    // No manual time has passed since the partial text, so this stops 1 ms short of the 900 ms
    // timer and the next step lands exactly on it.
    advance(899ms);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    EXPECT_TRUE(voiceService.captions().empty());
    advance(1ms);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::thinking);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.requests().empty(); }));
    ASSERT_EQ(engine.requests().size(), 1u);
    EXPECT_EQ(engine.requests()[0].messages.back().text, QStringLiteral("What is the Moon?"));
}

// Speech that resumes before the silence timer ends carries the utterance on: a new recognition
// hears all of it from its start, and the early pass's reports are dropped.
TEST_F(VoiceListeningTest, SpeechResumingBeforeTheTimerEndsIsHeardWithEverythingBeforeIt)
{
    VoiceService& voiceService = listening();
    recognition().partial(QStringLiteral("what is"));
    run();
    speakThenPause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognition().soundEnded(); }));
    // Kept as a reference because recognition() will name the new one once speech resumes, and
    // this one still has to report late.
    FakeRecognition& early = recognition();
    early.final(QStringLiteral("What is?"));
    run();
    // Three loud buffers are enough to count as resumed speech. The clock hasn't moved, so the
    // silence timer is still running.
    feed(0.2f, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognitions->size() == 2; }));
    EXPECT_TRUE(early.cancelled);
    // The early pass's text stays on show until the new recognition reports something, so the
    // transcript doesn't go blank in between.
    EXPECT_EQ(voiceService.transcript(), QStringLiteral("What is?"));
    early.final(QStringLiteral("late words"));
    run();
    EXPECT_EQ(voiceService.transcript(), QStringLiteral("What is?"));

    recognition().partial(QStringLiteral("what is the moon"));
    run();
    feed(0.0f, 12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognition().soundEnded(); }));
    // 22 buffers from before the pause, 3 of resumed speech and 12 of quiet make 37. A new request
    // that began at the resumption would hold 15.
    EXPECT_EQ(heldBuffers(*recognition().request), 37) << "the whole utterance";
    recognition().final(QStringLiteral("What is the Moon?"));
    run();
    advance(900ms);
    ASSERT_EQ(voiceService.captions().size(), 1u);
    EXPECT_EQ(voiceService.captions()[0].text, QStringLiteral("What is the Moon?"));
}

// A final pass that hears no words sends nothing, also after "Send now": listening goes on.
TEST_F(VoiceListeningTest, AFinalPassThatHearsNothingSendsNothing)
{
    VoiceService& voiceService = listening();
    recognition().partial(QStringLiteral("uh"));
    run();
    voiceService.sendTranscript();
    ASSERT_TRUE(recognition().soundEnded());
    recognition().final(QStringLiteral(" "));
    run();
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    // The first recognition's sound has ended and it can't hear more, so listening on takes a
    // second one.
    ASSERT_EQ(recognitions->size(), 2u) << "a new recognition goes on hearing";
    EXPECT_FALSE(recognition().soundEnded());
    EXPECT_TRUE(voiceService.transcript().trimmed().isEmpty());
    advance(900ms);
    EXPECT_TRUE(voiceService.captions().empty());
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
}

// At the listening limit the trimmed transcript decides: blanks pause the session quietly
// (the microphone does not stay open without a limit), words are sent.
TEST_F(VoiceListeningTest, TheListeningLimitPausesOnSilenceAndSendsWhatWasHeard)
{
    struct Case {
        const char* name;
        std::function<QString(int step)> heard; // reported every quarter second; null for nothing
        VoiceService::Phase after;
    };
    // The last case changes its text every 250 ms, well inside the 900 ms silence timer, so the
    // limit is what ends it. Its longest text, 200 words, has 999 characters and stays below the
    // transcript's 12,000.
    const Case cases[] = {
        { "nothing heard", nullptr, VoiceService::Phase::paused },
        { "only blanks heard", [](int) { return QStringLiteral(" \n "); }, VoiceService::Phase::paused },
        { "speech that never pauses", [](int i) { return QStringLiteral("word ").repeated(i + 1).trimmed(); },
            VoiceService::Phase::thinking },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceService& voiceService = listening();
        // 200 quarter seconds make the 50 s limit.
        for (int step = 0; step < 200; ++step) {
            // Checked before each step, the last time at 49.75 s, so a limit that fell due too
            // early would fail here with its step number.
            ASSERT_EQ(voiceService.phase(), VoiceService::Phase::listening) << step;
            if (c.heard)
                recognition().partial(c.heard(step));
            // The report is delivered before the clock moves, so the changed text restarts the
            // silence timer at the right time. The second call runs what the 250 ms made due.
            QCoreApplication::processEvents();
            clock.advance(250ms);
            QCoreApplication::processEvents();
        }
        // Reaching the limit with words heard starts a final pass, like the silence timer does,
        // and the phase changes once its text has come.
        if (c.after == VoiceService::Phase::thinking) {
            ASSERT_TRUE(recognition().soundEnded());
            recognition().final(c.heard(199));
            ASSERT_TRUE(QTest::qWaitFor([&] { return voiceService.phase() != VoiceService::Phase::listening; }));
        }
        EXPECT_EQ(voiceService.phase(), c.after);
        EXPECT_FALSE(voiceService.errorMessage()) << voiceService.errorMessageText().toStdString();
        EXPECT_TRUE(voiceService.active());
        EXPECT_FALSE(recorder->running);
        if (c.after == VoiceService::Phase::thinking) {
            EXPECT_EQ(voiceService.captions().back().text, c.heard(199));
        }
        // The next case builds its own services, so the voice service is destroyed first and the
        // engine's work is then ended and settled. The reference voiceService is invalid from here
        // on.
        voice.reset();
        engine.end();
        settle();
    }
}

TEST_F(VoiceListeningTest, ALongRecognisedTextKeepsItsFirstTwelveThousandCharacters)
{
    VoiceService& voiceService = listening();
    recognition().partial(QString(15'000, u'a'));
    run();
    // Text beyond the limit is cut from the end: the transcript has exactly 12,000 characters out
    // of 15,000.
    EXPECT_EQ(voiceService.transcript(), QString(12'000, u'a'));
}

TEST_F(VoiceListeningTest, ReportsOfAClosedTurnChangeNothing)
{
    VoiceService& voiceService = listening();
    // Taken before the pause, so the reports below come from the recognition of the turn that
    // pause() closes.
    FakeRecognition& old = recognition();
    voiceService.pause();
    old.partial(QStringLiteral("late words"));
    old.error(203);
    run();
    // Longer than both the 900 ms silence timer and the 50 s listening limit, so a timer left over
    // from the closed turn would fire here.
    advance(60s);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::paused);
    EXPECT_TRUE(voiceService.transcript().isEmpty());
    EXPECT_FALSE(voiceService.errorMessage());
}

TEST_F(VoiceListeningTest, EveryFailureToListenPausesTheSessionWithItsSentence)
{
    // The number in brackets is the code the recognition error reports, so it must match the one
    // passed to error() in the case below.
    const QString recognitionText = QStringLiteral(
        "Offline speech recognition couldn\u2019t start. Check that a microphone is connected, then reopen the app "
        "and retry. (1107)");
    // arrange runs before the services are made and sets up failures that begin() meets. act runs
    // once the session listens or has paused, for failures that come later.
    struct Case {
        const char* name;
        std::function<void(VoiceListeningTest&)> arrange;
        std::function<void(VoiceListeningTest&)> act;
        QString shown;
    };
    const auto none = [](VoiceListeningTest&) { };
    const Case cases[] = {
        { "microphone refused", [](VoiceListeningTest& t) { t.microphoneGranted = false; }, none,
            QStringLiteral("Allow microphone access in system settings to use voice chat.") },
        { "recognition refused", [](VoiceListeningTest& t) { t.speechGranted = false; }, none,
            QStringLiteral("Allow speech recognition in system settings to use voice chat.") },
        { "no recogniser", [](VoiceListeningTest& t) { t.recognizerExists = false; }, none,
            QStringLiteral("Offline English speech recognition isn't available on this device. Your audio won't be "
                           "sent online.") },
        { "recogniser only online", [](VoiceListeningTest& t) { *t.onDevice = false; }, none,
            QStringLiteral("Offline English speech recognition isn't available on this device. Your audio won't be "
                           "sent online.") },
        { "input without a format", [](VoiceListeningTest& t) { t.recorder->format = QAudioFormat(); }, none,
            QStringLiteral("No microphone is available. Check your audio connection.") },
        { "microphone fails to start", [](VoiceListeningTest& t) { t.recorder->refuseStart = true; }, none,
            QString::fromUtf8(AudioInputError().what()) },
        { "recognition error", none, [](VoiceListeningTest& t) { t.recognition().error(1107); }, recognitionText },
        { "recogniser loses on-device support between turns", none,
            [](VoiceListeningTest& t) {
                // A whole turn is needed to get from the first, successful check to the next one.
                // answer() then returns because the session pauses, as no further recognition is
                // made.
                t.say(QStringLiteral("hello"));
                *t.onDevice = false;
                t.answer(QStringLiteral("Hi."));
            },
            QStringLiteral("Offline speech recognition is unavailable.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change these shared settings, so all are restored before the next one is
        // arranged. The recorder's log is assigned through its pointer, which keeps the object
        // that the fixture's callbacks use.
        microphoneGranted = speechGranted = recognizerExists = true;
        *onDevice = true;
        *recorder = RecorderLog();
        recognitions->clear();
        c.arrange(*this);
        LocalModelService& chat = readyService();
        VoiceService& voiceService = makeVoice();
        voiceService.begin(chat, *store);
        ASSERT_TRUE(listensOrPauses());
        c.act(*this);
        EXPECT_TRUE(waitFor([&] { return voiceService.phase() == VoiceService::Phase::paused; }));
        EXPECT_TRUE(voiceService.active());
        EXPECT_EQ(voiceService.errorMessageText(), c.shown);
        EXPECT_FALSE(recorder->running);
        voice.reset();
        settle();
    }
}

TEST_F(VoiceListeningTest, TheChatModelIsLoadedAndWaitedForUpToAMinute)
{
    struct Case {
        const char* name;
        std::optional<QString> loadFailure;
        bool stuck;
        QString shown;
    };
    const Case cases[] = {
        { "loads", std::nullopt, false, QString() },
        { "fails to load", QStringLiteral("The chat model couldn't be loaded."), false,
            QStringLiteral("The chat model couldn't be loaded.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is installed but not yet loaded, unlike with readyService(), so begin() has to
        // request the load.
        installed.insert(ChatModel::find(preferences.string(LocalModelService::selectedModelKey)).id);
        engine.setLoadFailure(c.loadFailure);
        LocalModelService& chat = makeService();
        VoiceService& voiceService = makeVoice();
        voiceService.begin(chat, *store);
        EXPECT_EQ(voiceService.phase(), VoiceService::Phase::preparing);
        EXPECT_EQ(voiceService.phaseText(), QStringLiteral("Getting ready") + ellipsis);
        // The load finishes in real time on the engine's side, while the wait for it runs on the
        // manual clock. Moving both in small steps lets the load end long before the minute is
        // over.
        ASSERT_TRUE(pump([&] { return voiceService.phase() != VoiceService::Phase::preparing; }));
        EXPECT_EQ(voiceService.phase(), c.loadFailure ? VoiceService::Phase::paused : VoiceService::Phase::listening);
        EXPECT_EQ(voiceService.errorMessageText(), c.shown);
        voice.reset();
        // Unloading makes the next case start from an unloaded model again; otherwise its load
        // failure would have no load to act on.
        chat.unload();
        settle();
    }
    engine.setLoadFailure(std::nullopt);
}

TEST_F(VoiceListeningTest, AChatModelThatIsNotReadyAfterAMinuteEndsThePreparation)
{
    // The engine's queue is held, so the requested load never ends.
    installed.insert(ChatModel::find(preferences.string(LocalModelService::selectedModelKey)).id);
    LocalModelService& chat = makeService();
    std::promise<void> release;
    // The shared future makes the lambda copyable, which a plain future would not. The job
    // occupies the executor until release is fulfilled near the end of the test, and the load
    // waits behind it.
    engine.executor().async([held = release.get_future().share()] { held.wait(); });
    VoiceService& voiceService = makeVoice();
    voiceService.begin(chat, *store);
    EXPECT_EQ(chat.state(), LocalModelService::State::loading);
    advance(59s);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::preparing);
    // Twelve steps of 100 ms bring the clock from 59 s to 60.2 s, just past the minute. run()
    // follows each step, so work that one step makes due can finish before the next.
    for (int i = 0; i < 12; ++i)
        advance(100ms);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::paused);
    // An error message of the chat service takes precedence; the fixed sentence stands in when it
    // has none.
    EXPECT_EQ(voiceService.errorMessageText(),
        chat.errorMessage().value_or(QStringLiteral("Load the chat model in Settings, then try voice again.")));
    EXPECT_EQ(recorder->made, 0);
    release.set_value();
    settle();
}

TEST_F(VoiceListeningTest, AnUtteranceTheChatModelDoesNotAcceptPausesTheSession)
{
    VoiceService& voiceService = listening();
    // A typed message's reply is still being written.
    ASSERT_TRUE(chat().send({ .text = QStringLiteral("typed") }));
    say(QStringLiteral("spoken"));
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::paused);
    EXPECT_EQ(voiceService.errorMessageText(), QStringLiteral("The chat model isn't ready."));
    EXPECT_TRUE(chat().isGenerating()) << "the typed reply is not the voice loop's to cancel";
    // The typed reply is still open, so it is finished here for settle() to have an end to wait
    // for.
    engine.reply({ QStringLiteral("Done.") });
    settle();
}

TEST_F(VoiceListeningTest, PauseSilencesTheReplyAndCancelsOnlyTheVoiceLoopsGeneration)
{
    VoiceService& voiceService = listening();
    say(QStringLiteral("tell me everything"));
    // One finished sentence is enough to be spoken while the reply itself stays open, so the pause
    // hits both playback and generation.
    engine.chunk(QStringLiteral("First, the sky is blue. "));
    ASSERT_TRUE(pump([&] { return livePlayer && !livePlayer->scheduled.empty(); }));
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::speaking);
    voiceService.pause();
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::paused);
    EXPECT_TRUE(voiceService.active());
    settle();
    EXPECT_FALSE(chat().isGenerating());
    // The part of the reply written so far is kept in the chat and marked as interrupted.
    EXPECT_TRUE(lastMessage().interrupted);
    EXPECT_THAT(speakers(voiceService), ElementsAre(true, false));

    // Resuming keeps the captions and clears only the error and the transcript.
    voiceService.begin(chat(), *store);
    EXPECT_TRUE(listensOrPauses());
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    EXPECT_THAT(speakers(voiceService), ElementsAre(true, false));

    // A new session after the end starts without captions.
    voiceService.end(true);
    EXPECT_THAT(speakers(voiceService), ElementsAre(true, false)) << "ending keeps the last conversation shown";
    voiceService.begin(chat(), *store);
    EXPECT_TRUE(listensOrPauses());
    EXPECT_TRUE(voiceService.captions().empty());
}

TEST_F(VoiceListeningTest, AfterEachSentUtteranceOnlyTheLastTwentyCaptionsRemain)
{
    VoiceService& voiceService = listening();
    for (int turn = 1; turn <= 11; ++turn) {
        SCOPED_TRACE(turn);
        say(QStringLiteral("question %1").arg(turn));
        ASSERT_EQ(voiceService.phase(), VoiceService::Phase::thinking);
        // Sending trims to 20. In turn 11 there are 20 captions, the new question makes 21, and
        // the oldest, "question 1", is dropped.
        EXPECT_EQ(voiceService.captions().size(), std::min<std::size_t>(2 * turn - 1, 20));
        answer(QStringLiteral("Answer %1.").arg(turn));
        // The reply's caption is added without trimming, so turn 11 ends with 21 rather than 20.
        EXPECT_EQ(voiceService.captions().size(), std::min<std::size_t>(2 * turn, 21));
    }
    EXPECT_EQ(voiceService.captions().front().text, QStringLiteral("Answer 1."));
}

// An observer of the store that ends the session while the utterance is being recorded leaves
// no reply task behind to speak into the ended session.
TEST_F(VoiceListeningTest, ASessionEndedWhileTheUtteranceIsRecordedSpeaksNothing)
{
    VoiceService& voiceService = listening();
    // The observer runs inside the store's change, so end() is called while the service is still
    // in the middle of sending the utterance.
    const auto ending = QObject::connect(store.get(), &AppStore::dataChanged, [&] { voiceService.end(true); });
    say(QStringLiteral("good night"));
    // Disconnected before the reply, so that further changes to the store don't call end() again
    // and hide a reply task that survived the first call.
    QObject::disconnect(ending);
    EXPECT_EQ(voiceService.phase(), VoiceService::Phase::idle);
    EXPECT_FALSE(voiceService.active());
    engine.reply({ QStringLiteral("Sleep well.") });
    settle();
    // Gives a leftover reply task time on the clock to make a player before the list is checked.
    advance(1s);
    EXPECT_TRUE(players.empty()) << "nothing was spoken";
    EXPECT_TRUE(voiceService.captions().empty());
}

// The recogniser learns the sound of the microphone and the room from each utterance: every
// turn of a session, also after a pause, is heard by the one recogniser made for it.
TEST_F(VoiceListeningTest, TheTurnsOfASessionAreHeardByOneRecogniser)
{
    VoiceService& voiceService = listening();
    // Kept for comparing addresses, which is meaningful while the session keeps that recogniser
    // alive.
    const FakeRecognizer* first = recognition().recognizer;
    say(QStringLiteral("hello"));
    answer(QStringLiteral("Hi."));
    ASSERT_EQ(recognitions->size(), 2u);
    EXPECT_EQ(recognition().recognizer, first);

    voiceService.pause();
    voiceService.begin(chat(), *store);
    ASSERT_TRUE(listensOrPauses());
    ASSERT_EQ(voiceService.phase(), VoiceService::Phase::listening);
    ASSERT_EQ(recognitions->size(), 3u);
    EXPECT_EQ(recognition().recognizer, first) << "a resumed session keeps its recogniser";
    EXPECT_EQ(locales.size(), 1u);

    voiceService.end(true);
    voiceService.begin(chat(), *store);
    ASSERT_TRUE(listensOrPauses());
    ASSERT_EQ(recognitions->size(), 4u);
    // The number of requests is compared, not the address: a new recogniser could be placed where
    // the old one was.
    EXPECT_EQ(locales.size(), 2u) << "a new session makes its own";
}
