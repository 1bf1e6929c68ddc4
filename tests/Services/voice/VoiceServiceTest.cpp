// The voice service's session, failures and spoken replies, with fake synthesis actors and a
// fake player on a manual clock.
#include "VoiceService.h"

#include "AudioSessionGate.h"
#include "CancellationError.h"
#include "ManualClock.h"
#include "Message.h"
#include "ModelFailure.h"
#include "VoiceFakes.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>

#include <gmock/gmock.h>

#include <future>
#include <mutex>

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// Drives a voice service through whole replies with no real engine or sound output, and checks
// what it logs, shows and reports. The fixture gives the service two fake actors, a player factory
// and a clock moved by hand. Actors and players write into one shared log, so the order of
// unloads, renders, buffers and stops can be compared as text. A test passes speak() a phrase
// source, polls with settle() until a buffer is queued, then calls that buffer's completion in
// `scheduled` to act as if the sound had been heard. The manual clock moves only inside settle()
// and settleBriefly().
struct VoiceServiceTest : testing::Test {
    CallLog log;
    ManualClock clock;
    FakeActor* pocket = nullptr;
    FakeActor* kokoro = nullptr;
    // Entries stay after their player is destroyed, so size() remains a true count, but an entry
    // may be dereferenced only while the service still holds that player.
    std::vector<FakePlayer*> players; // every player made, in order
    FakePlayer* livePlayer = nullptr; // the newest one, until it goes
    // Declared after the log, the clock and the player records so that it is destroyed before
    // them: a player that goes with the service still writes livePlayer through onGone.
    std::unique_ptr<VoiceService> service;

    // Results of speak(): set when it ends.
    bool ended = false;
    // Null both before a reply ends and after one that ends well, so `ended` has to be checked
    // first.
    std::exception_ptr failure;

    VoiceServiceTest()
    {
        VoiceService::Parts parts;
        auto pocketActor = std::make_unique<FakeActor>("pocket", log);
        auto kokoroActor = std::make_unique<FakeActor>("kokoro", log);
        // The raw pointers are taken before the move. Ownership goes to the service, so they are
        // good for adjusting the fakes only while it lives.
        pocket = pocketActor.get();
        kokoro = kokoroActor.get();
        parts.pocket = std::move(pocketActor);
        parts.kokoro = std::move(kokoroActor);
        // Runs each time the service wants an output. arrive() comes first, so a test holding an
        // AudioSessionGate can tell when the player was made.
        parts.makePlayer = [this] {
            AudioSessionGate::arrive();
            auto player = std::make_unique<FakePlayer>(log);
            players.push_back(player.get());
            livePlayer = player.get();
            player->onGone = [this, gone = player.get()] {
                // An older player may be destroyed after a newer one was made. Comparing with its
                // own address keeps it from clearing the newer player's pointer.
                if (livePlayer == gone)
                    livePlayer = nullptr;
            };
            return player;
        };
        parts.clock = &clock;
        service = std::make_unique<VoiceService>(QStringLiteral("/pocket"), QStringLiteral("/kokoro"), std::move(parts));
        // The flag is static and outlives a fixture, so it is reset here; otherwise the test that
        // refuses the start would affect the ones run after it.
        FakePlayer::refuseStart = false;
    }

    // The callback captures the fixture and stores the error as it came, null for a reply that
    // ended well. Waiting on `ended` is what makes `failure` meaningful.
    VoiceService::Finished recordEnd()
    {
        return [this](std::exception_ptr error) {
            ended = true;
            failure = error;
        };
    }

    // Runs main-actor work and moves the clock in poll-sized steps until `done` holds.
    bool settle(const std::function<bool()>& done)
    {
        // At most 400 rounds of 5 ms, so the service sees up to 2 seconds of manual time. The
        // condition is tested after the events and before the clock moves, so time never runs on
        // past a state that already holds.
        for (int i = 0; i < 400; ++i) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            clock.advance(5ms);
            // Real time has to pass too: a held render blocks on a promise away from this thread,
            // and moving the manual clock alone would not let such work proceed.
            QTest::qWait(1);
        }
        return done();
    }

    // For proving that something does not happen: there is no condition to wait for, so it always
    // runs 30 rounds, which is 150 ms of manual time.
    void settleBriefly()
    {
        for (int i = 0; i < 30; ++i) {
            QCoreApplication::processEvents();
            clock.advance(5ms);
            QTest::qWait(1);
        }
    }

    // Rethrows the stored error to learn its type. Cancellation gets a fixed word in place of its
    // own message, so tests can tell it from a real failure. "none" also comes back while the
    // reply is still running.
    std::string failureText() const
    {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
        return "none";
    }

    std::vector<QString> captionTexts() const
    {
        std::vector<QString> texts;
        for (const auto& caption : service->captions())
            texts.push_back(caption.text);
        return texts;
    }

    // A source over a fixed list of phrases.
    static VoiceService::PhraseSource phrases(QStringList list)
    {
        // The list sits behind a shared pointer because the source may be copied as a function
        // object; all copies then draw from the same remaining phrases and none is given out
        // twice.
        auto left = std::make_shared<QStringList>(std::move(list));
        return [left]() -> SpokenPhrase {
            // A default SpokenPhrase marks the end of the reply. Once the list is empty it is
            // returned on each further call, so asking again does no harm.
            if (left->isEmpty())
                return {};
            return { SpokenPhrase::Kind::phrase, left->takeFirst() };
        };
    }
};

}

// Checks the labels in both directions, so a changed label shows up whether the phase is written
// or read back.
TEST(VoiceServicePhaseTest, RawValuesAreTheStatusLabels)
{
    const std::vector<std::pair<VoiceService::Phase, QString>> labels {
        { VoiceService::Phase::idle, QStringLiteral("Ready") },
        { VoiceService::Phase::preparing, QStringLiteral("Getting ready…") },
        { VoiceService::Phase::listening, QStringLiteral("Listening…") },
        { VoiceService::Phase::thinking, QStringLiteral("Thinking…") },
        { VoiceService::Phase::speaking, QStringLiteral("Speaking…") },
        { VoiceService::Phase::paused, QStringLiteral("Paused") },
    };
    for (const auto& [phase, label] : labels) {
        EXPECT_EQ(VoiceService::rawValue(phase), label);
        EXPECT_EQ(VoiceService::phaseFromRaw(label), phase);
    }
    // The lookup is exact: three full stops are not the single ellipsis character, and a different
    // letter case is not accepted either.
    EXPECT_EQ(VoiceService::phaseFromRaw(QStringLiteral("Listening...")), std::nullopt);
    EXPECT_EQ(VoiceService::phaseFromRaw(QStringLiteral("ready")), std::nullopt);
}

TEST_F(VoiceServiceTest, ANewServiceIsIdle)
{
    EXPECT_EQ(service->phase(), VoiceService::Phase::idle);
    EXPECT_EQ(service->phaseText(), QStringLiteral("Ready"));
    EXPECT_FALSE(service->active());
    EXPECT_TRUE(service->captions().empty());
    EXPECT_EQ(service->errorMessage(), std::nullopt);
    // Construction alone must not touch an engine or a player, hence the empty log.
    EXPECT_TRUE(log.take().empty());
}

TEST_F(VoiceServiceTest, ThreePhrasesPlayOneAtATimeAndGrowOneCaption)
{
    service->start();
    // Voice 6 belongs to the pocket actor, while 103, used further down, belongs to kokoro. The
    // current session's id goes with the request and ties the reply to it.
    service->speak(6, service->sessionID(),
        phrases({ QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.") }), recordEnd());
    ASSERT_TRUE(settle([&] { return !players.empty() && players[0]->scheduled.size() == 1; }));
    EXPECT_EQ(service->phase(), VoiceService::Phase::speaking);
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("One.")));
    // The second phrase renders meanwhile, but waits for the first to be heard.
    settleBriefly();
    EXPECT_EQ(players[0]->scheduled.size(), 1u);
    // Each render is preceded by an unload of the other family, even when that was already
    // unloaded for the phrase before. The second render has no schedule after it, because its
    // sound is held back.
    EXPECT_THAT(log.take(), ElementsAre("kokoro.unload", "pocket.render 6 One.", "player.schedule 480",
        "kokoro.unload", "pocket.render 6 Two."));

    // Calling the completion says that the first buffer was heard. That alone releases the second
    // phrase, which was already rendered, and its text joins the same caption.
    players[0]->scheduled[0]();
    ASSERT_TRUE(settle([&] { return players[0]->scheduled.size() == 2; }));
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("One. Two.")));
    players[0]->scheduled[1]();
    ASSERT_TRUE(settle([&] { return players[0]->scheduled.size() == 3; }));
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("One. Two. Three.")));
    settleBriefly();
    // All three phrases are queued and the source is used up, yet the reply goes on until the last
    // buffer is heard.
    EXPECT_FALSE(ended);
    players[0]->scheduled[2]();
    ASSERT_TRUE(settle([&] { return ended; }));
    EXPECT_EQ(failureText(), "none");
    EXPECT_EQ(players.size(), 1u);
    EXPECT_EQ(log.take().back(), "player.stop");
}

TEST_F(VoiceServiceTest, ThePlayerStartsOnlyOnceTheAudioSessionWorkBeforeItHasRun)
{
    // Must exist before speak(), since the gate holds the audio-session queue from here until
    // open().
    AudioSessionGate gate;
    service->start();
    service->speak(6, service->sessionID(), phrases({ QStringLiteral("Hi.") }), recordEnd());
    ASSERT_TRUE(AudioSessionGate::settleMainActor());
    // The audio-session queue is held by the gate: nothing may reach a player yet.
    EXPECT_TRUE(players.empty());
    EXPECT_TRUE(log.take().empty());

    gate.open();
    ASSERT_TRUE(settle([&] { return !players.empty() && players[0]->scheduled.size() == 1; }));
    // The factory reports one arrival, and it falls after the gate was opened.
    EXPECT_THAT(gate.arrivals(), ElementsAre("after"));
    EXPECT_TRUE(players[0]->isRunning());
    players[0]->scheduled[0]();
    ASSERT_TRUE(settle([&] { return ended; }));
    EXPECT_EQ(failureText(), "none");
}

TEST_F(VoiceServiceTest, AStreamedPhraseIsHeardFromItsFirstPieceOn)
{
    pocket->piecesPerPhrase = 3;
    auto hold = std::make_shared<std::promise<void>>();
    // The promise is kept here as well as in the actor, so the test decides when the render may go
    // on after its first piece.
    pocket->holdAfterFirstPiece = hold;
    service->start();
    service->speak(6, service->sessionID(), phrases({ QStringLiteral("One."), QStringLiteral("Two.") }), recordEnd());
    // Queued, shown and playing while the rest of the phrase is still being made.
    ASSERT_TRUE(settle([&] { return !players.empty() && players[0]->scheduled.size() == 1; }));
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("One.")));
    EXPECT_TRUE(players[0]->isPlaying());
    // A phrase of the fake is 480 samples long, so with three pieces the first is 480 / 3 = 160.
    EXPECT_THAT(log.take(), ElementsAre("kokoro.unload", "pocket.render 6 One.", "player.schedule 160"));
    hold->set_value();

    // The rest follows (pieces that arrive together make one buffer); the next phrase renders
    // meanwhile but is queued only once every piece of this one was heard.
    std::vector<std::string> calls;
    ASSERT_TRUE(settle([&] {
        // take() empties the log, so the calls of all rounds are gathered in `calls`; looking only
        // at the latest round would lose buffers queued earlier.
        for (std::string& call : log.take())
            calls.push_back(std::move(call));
        return !calls.empty() && calls.back() == "pocket.render 6 Two.";
    }));
    int rest = 0;
    for (const std::string& call : calls)
        if (call.starts_with("player.schedule "))
            rest += std::stoi(call.substr(16));
    EXPECT_EQ(rest, 320);
    const std::size_t pieces = players[0]->scheduled.size();
    // Completes all buffers but the last. Writing i + 1 < pieces avoids pieces - 1, which would
    // wrap round to a huge unsigned number if nothing were queued.
    for (std::size_t i = 0; i + 1 < pieces; ++i)
        players[0]->scheduled[i]();
    settleBriefly();
    // One unheard piece is enough to hold back the next phrase, although that phrase is already
    // rendering.
    EXPECT_EQ(players[0]->scheduled.size(), pieces);
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("One.")));
    players[0]->scheduled[pieces - 1]();
    ASSERT_TRUE(settle([&] { return players[0]->scheduled.size() > pieces; }));
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("One. Two.")));
    // Every piece of the second phrase heard as it is queued, until the reply ends and its player goes.
    ASSERT_TRUE(settle([&] {
        // Tested before players[0] is touched: the player goes with the end of the reply, and the
        // pointer must not be used after that.
        if (ended)
            return true;
        // Starts at `pieces` because the first phrase's completions have already been called.
        // Swapping in an empty function while calling the old one makes sure that repeated polls
        // report each buffer as heard only once.
        for (std::size_t i = pieces; i < players[0]->scheduled.size(); ++i)
            std::exchange(players[0]->scheduled[i], [] { })();
        return false;
    }));
    EXPECT_EQ(failureText(), "none");
}

TEST_F(VoiceServiceTest, AFailurePartWayThroughAPhraseEndsTheReply)
{
    // Two pieces make 480 / 2 = 240 samples each, which is the one buffer that gets out before the
    // failure.
    pocket->piecesPerPhrase = 2;
    service->start();
    service->speak(6, service->sessionID(), phrases({ QStringLiteral("Breaks midway."), QStringLiteral("Never.") }),
        recordEnd());
    // No completion is called in this test, so the failure ends the reply without waiting for the
    // queued piece to be heard.
    ASSERT_TRUE(settle([&] { return ended; }));
    EXPECT_EQ(failureText(), "The voice couldn't read this phrase. Try again.");
    // What was made before the failure was queued; the next phrase never rendered.
    EXPECT_THAT(log.take(), ElementsAre("kokoro.unload", "pocket.render 6 Breaks midway.", "player.schedule 240"));
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("Breaks midway.")));
}

TEST_F(VoiceServiceTest, APreviewLeavesPhaseAndCaptionsAlone)
{
    // This overload takes a finished text and needs no start(): the session id of the idle service
    // is accepted and the phase stays idle.
    service->speak(QStringLiteral("Hello from the preview."), 103, service->sessionID(), recordEnd());
    ASSERT_TRUE(settle([&] { return !players.empty() && players[0]->scheduled.size() == 1; }));
    players[0]->scheduled[0]();
    ASSERT_TRUE(settle([&] { return ended; }));
    EXPECT_EQ(failureText(), "none");
    EXPECT_EQ(service->phase(), VoiceService::Phase::idle);
    EXPECT_TRUE(service->captions().empty());
    // Voice 103 turns the families round: pocket is unloaded and kokoro renders.
    EXPECT_THAT(log.take(), ElementsAre("pocket.unload", "kokoro.render 103 Hello from the preview.",
        "player.schedule 480", "player.stop"));
}

TEST_F(VoiceServiceTest, EndingDuringARenderDropsThePhraseQuietly)
{
    service->start();
    // Set before speak(), so the render cannot slip through before the session is ended.
    pocket->hold = std::make_shared<std::promise<void>>();
    service->speak(6, service->sessionID(), phrases({ QStringLiteral("Never heard.") }), recordEnd());
    ASSERT_TRUE(settle([&] {
        // The render logs from elsewhere, so the list is read under its lock. It is looked at and
        // not taken, because the whole log is needed again below.
        std::lock_guard lock(log.mutex);
        return !log.calls.empty() && log.calls.back() == "pocket.render 6 Never heard.";
    }));
    service->end(false);
    // Released only after end(), so the render completes for a session that is already over. The
    // caller still hears of it, as a cancellation.
    pocket->hold->set_value();
    ASSERT_TRUE(settle([&] { return ended; }));
    EXPECT_EQ(failureText(), "cancelled");
    // The player is gone with the session: its log tells whether it ever got a buffer.
    const auto calls = log.take();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
        [](const std::string& call) { return call.starts_with("player.schedule"); }));
    EXPECT_TRUE(service->captions().empty());
    EXPECT_EQ(service->phase(), VoiceService::Phase::idle);
}

TEST_F(VoiceServiceTest, ALateCompletionDoesNotCountForTheNextReply)
{
    service->start();
    service->speak(6, service->sessionID(), phrases({ QStringLiteral("First reply.") }));
    ASSERT_TRUE(settle([&] { return !players.empty() && players[0]->scheduled.size() == 1; }));
    // A copy, because the player that holds the original is destroyed when the session ends.
    const auto stale = players[0]->scheduled[0];
    service->end(false);
    service->start();
    service->speak(6, service->sessionID(), phrases({ QStringLiteral("Second."), QStringLiteral("Third.") }), recordEnd());
    ASSERT_TRUE(settle([&] { return players.size() == 2 && players[1]->scheduled.size() == 1; }));
    // If this counted as the new reply's first buffer being heard, "Third." would be queued too
    // early. The buffer count must therefore stay at 1 until the new player's own completion is
    // called.
    stale();
    settleBriefly();
    EXPECT_EQ(players[1]->scheduled.size(), 1u);
    players[1]->scheduled[0]();
    ASSERT_TRUE(settle([&] { return players[1]->scheduled.size() == 2; }));
    players[1]->scheduled[1]();
    ASSERT_TRUE(settle([&] { return ended; }));
    // A new reply after end() starts a caption of its own; the earlier one stays.
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("First reply."), QStringLiteral("Second. Third.")));
}

TEST_F(VoiceServiceTest, FailuresPauseTheSessionUnlessStaleOrCancelled)
{
    service->start();
    const QUuid session = service->sessionID();
    // No end callback is given here, and the failure shows in the phase and the error message.
    // "Broken." fails while "Fine." is still unheard.
    service->speak(6, session, phrases({ QStringLiteral("Fine."), QStringLiteral("Broken.") }));
    ASSERT_TRUE(settle([&] { return service->phase() == VoiceService::Phase::paused; }));
    // The first phrase reached the player, which went with the pause.
    std::vector<std::string> playerCalls;
    for (const std::string& call : log.take())
        if (call.starts_with("player."))
            playerCalls.push_back(call);
    EXPECT_THAT(playerCalls, ElementsAre("player.schedule 480", "player.stop"));
    EXPECT_EQ(players.size(), 1u);
    // The list of players still has its one entry, so this pointer is what tells that the player
    // was really destroyed.
    EXPECT_EQ(livePlayer, nullptr);
    EXPECT_EQ(service->errorMessageText(), QStringLiteral("The voice couldn't read this phrase. Try again."));
    // A paused session still counts as active; only end() below makes it inactive.
    EXPECT_TRUE(service->active());
    EXPECT_THAT(captionTexts(), ElementsAre(QStringLiteral("Fine.")));

    // A cancellation or a failure of an older session changes nothing.
    service->fail(std::make_exception_ptr(CancellationError()), session);
    // A fresh random id cannot match the current session, so it serves as that of an older one.
    service->fail(std::make_exception_ptr(ModelFailure::message(QStringLiteral("Old."))), QUuid::createUuid());
    EXPECT_EQ(service->errorMessageText(), QStringLiteral("The voice couldn't read this phrase. Try again."));

    // Ending keeps the last captions and error for the voice window.
    service->end(false);
    EXPECT_EQ(service->phase(), VoiceService::Phase::idle);
    EXPECT_FALSE(service->active());
    EXPECT_EQ(service->captions().size(), 1u);
    EXPECT_EQ(service->errorMessageText(), QStringLiteral("The voice couldn't read this phrase. Try again."));
}

TEST_F(VoiceServiceTest, AnOutputThatCannotStartFailsTheReply)
{
    FakePlayer::refuseStart = true;
    service->start();
    service->speak(6, service->sessionID(), phrases({ QStringLiteral("Hi.") }));
    ASSERT_TRUE(settle([&] { return service->phase() == VoiceService::Phase::paused; }));
    // Compares with the exception's own text, so the test does not repeat the wording.
    EXPECT_EQ(service->errorMessageText(), QString::fromUtf8(AudioOutputError().what()));
}

TEST_F(VoiceServiceTest, EndingWithReleaseDropsBothEnginesInOrder)
{
    // Releasing works on a service that was never started, and both engines are told to unload
    // whether or not they were used.
    service->end(true);
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(log.mutex);
        return log.calls.size() == 2;
    }));
    EXPECT_THAT(log.take(), ElementsAre("pocket.unload", "kokoro.unload"));
    EXPECT_EQ(service->phase(), VoiceService::Phase::idle);
    // Without release the engines are left alone, so nothing may be logged even after the clock
    // has moved on.
    service->end(false);
    settleBriefly();
    EXPECT_TRUE(log.take().empty());
}

TEST_F(VoiceServiceTest, WarmingAVoiceDropsTheOtherFamilyFirst)
{
    service->start();
    service->warmVoice(103, service->sessionID());
    // Waits for both calls without taking them, so the comparison below can check their order.
    // take() then empties the log and the next wait counts from 0 again.
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(log.mutex);
        return log.calls.size() == 2;
    }));
    EXPECT_THAT(log.take(), ElementsAre("pocket.unload", "kokoro.prepare"));
    service->warmVoice(6, service->sessionID());
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(log.mutex);
        return log.calls.size() == 2;
    }));
    EXPECT_THAT(log.take(), ElementsAre("kokoro.unload", "pocket.prepare"));
}

TEST_F(VoiceServiceTest, TheReplySourceFollowsTheGrowingReply)
{
    Message reply;
    reply.text = QStringLiteral("Hello there, this is the first sentence of it.");
    bool generating = true;
    std::optional<QString> chatError;
    // The source reads the message, the generating flag and the chat error through callbacks on
    // local variables, so each next() sees whatever the test has changed since.
    auto source = std::make_shared<SpokenReplySource>(SpokenReplySource::Reply {
        [&]() -> const Message* { return &reply; }, [&] { return generating; }, [&] { return chatError; } });
    service->start();
    service->speak(6, service->sessionID(), [source] { return source->next(); }, recordEnd());
    // Nothing is cut until whitespace follows the full stop.
    settleBriefly();
    // The player already exists although no phrase is ready: it is made when speaking begins, not
    // when the first sound arrives.
    EXPECT_TRUE(players[0]->scheduled.empty());
    // The space after "it." completes the first sentence. "And more" has no end yet and stays in
    // the source.
    reply.text += QStringLiteral(" And more");
    ASSERT_TRUE(settle([&] { return players[0]->scheduled.size() == 1; }));
    players[0]->scheduled[0]();
    reply.text += QStringLiteral(" at the end.");
    // With generation over, the rest is given out although no whitespace follows its full stop.
    generating = false;
    ASSERT_TRUE(settle([&] { return players[0]->scheduled.size() == 2; }));
    players[0]->scheduled[1]();
    ASSERT_TRUE(settle([&] { return ended; }));
    EXPECT_EQ(failureText(), "none");
    EXPECT_THAT(captionTexts(),
        ElementsAre(QStringLiteral("Hello there, this is the first sentence of it. And more at the end.")));
}

TEST_F(VoiceServiceTest, TheReplySourceReportsMissingAndEmptyReplies)
{
    Message reply;
    bool present = true;
    std::optional<QString> chatError;
    // Plays one whole reply from the current local variables and returns how it ended. Each run
    // needs a new source and a cleared `ended`, or settle() would return at once with the result
    // of the run before.
    const auto run = [&] {
        ended = false;
        auto source = std::make_shared<SpokenReplySource>(SpokenReplySource::Reply {
            [&]() -> const Message* { return present ? &reply : nullptr; }, [] { return false; },
            [&] { return chatError; } });
        service->start();
        service->speak(6, service->sessionID(), [source] { return source->next(); }, recordEnd());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // string.
        EXPECT_TRUE(settle([&] { return ended; }));
        return failureText();
    };
    EXPECT_EQ(run(), "The reply was empty. Try again.");
    EXPECT_TRUE(service->captions().empty());
    chatError = QStringLiteral("The model stopped.");
    // The message is still empty here, so the chat's own error takes precedence over the complaint
    // about an empty reply.
    EXPECT_EQ(run(), "The model stopped.");
    chatError.reset();
    present = false;
    EXPECT_EQ(run(), "The reply stopped. Tap Try again to keep talking.");
    present = true;
    reply.text = QStringLiteral("Partly");
    reply.interrupted = true;
    // Having some text does not rescue an interrupted reply: it ends with the same message as one
    // that is missing altogether.
    EXPECT_EQ(run(), "The reply stopped. Tap Try again to keep talking.");
    // Only marks: nothing to say, and no failure.
    reply.interrupted = false;
    reply.text = QStringLiteral("** ##");
    EXPECT_EQ(run(), "none");
    EXPECT_TRUE(service->captions().empty());
}
