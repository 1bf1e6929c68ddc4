// Read-aloud playback with a scripted player on a manual clock and renders on worker queues.
#include "ReadAloudPlayback.h"

#include "ClockSettling.h"
#include "ReadAloudFakes.h"
#include "AudioSessionGate.h"

#include <QCoreApplication>
#include <QTest>

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <future>
#include <mutex>

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// 24,000 samples a second, as the 45 s clip in ClipSizesAreChecked shows, so clipOf(rate) lasts
// one second.
constexpr int rate = AudioPlayer::sampleRate;

// Nothing moves here unless the test moves it: time passes through settle, and a buffer counts as
// played only when playBackNext or a stored completion is called. The log outlives each player, so
// buffers and completions pile up over several seeks and readings, and tests compare against sizes
// taken beforehand.
struct ReadAloudPlaybackTest : testing::Test {
    ManualClock clock;
    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
    // Tells AudioSessionGate whenever a player is made, so the gate test can see whether that
    // happened before or after the gate opened.
    ReadAloudPlayback playback { [this] {
                                   AudioSessionGate::arrive();
                                   return std::make_unique<ScriptedPlayer>(log);
                               },
        clock };
    SerialExecutor releaseQueue { "release" };
    SerialExecutor renderQueue { "render" };
    std::atomic<int> releases = 0;
    // Counts across readings and is never reset, so in a test with several readings the n given to
    // audioOf keeps growing.
    std::atomic<int> renders = 0;
    // The audio of the n-th render (from 0); one second of samples by default.
    std::function<QByteArray(int)> audioOf = [](int) { return clipOf(rate); };
    // Null means renders run straight through. Set it before read, and use a new promise for each
    // reading: get_future may be called only once on a promise.
    std::shared_ptr<std::promise<void>> hold;
    const QUuid message = QUuid::createUuid();
    const QUuid conversation = QUuid::createUuid();

    ReadAloudPlayback::Render render()
    {
        // Without a hold this is a default shared_future, which is not valid, and the render skips
        // the wait. It is shared because every phrase's render waits on the same promise.
        const std::shared_future<void> gate = hold ? hold->get_future().share() : std::shared_future<void>();
        // audioOf is copied here, so changing it affects the next reading and not the one already
        // started.
        return { &releaseQueue, [this] { ++releases; }, &renderQueue,
            [this, audio = audioOf, gate](const QString&, std::stop_token) {
                if (gate.valid())
                    gate.wait();
                return audio(renders++);
            } };
    }

    void read(const QString& text) { playback.start(message, conversation, text, { 6, QStringLiteral("Eponine") }, render()); }

    bool settle(const std::function<bool()>& done) { return settleOn(clock, done, 2000); }
    // The condition never holds, so the whole limit is used up. This gives unwanted work a chance
    // to show itself before a test checks that nothing happened.
    void settleBriefly() { settleOn(clock, [] { return false; }, 20); }
    // Reads `count` one-second phrases until all are rendered and the first two are queued.
    void readPrepared(int count)
    {
        read(sentences(count));
        // A single phrase can queue only one buffer, hence the smaller of count and two.
        ASSERT_TRUE(settle([&] { return log->buffers.size() >= std::size_t(std::min(count, 2)); }));
        while (!playback.prepared()) {
            log->playBackNext();
            // Rendering stays at most two clips ahead, so each buffer played back lets one more be
            // rendered. With three phrases, one call leaves reported at 1, and the wait ends once
            // a third buffer is queued or everything is rendered. Tests must therefore expect some
            // buffers to be reported already.
            ASSERT_TRUE(settle([&] { return playback.prepared() || log->buffers.size() > log->reported + 1; }));
        }
    }
    // Plays every queued buffer back until the reading has finished.
    void playToEnd()
    {
        while (!playback.finished()) {
            // Turns a reading that has run out of buffers without finishing into a plain test
            // failure; at() in playBackNext would throw instead.
            ASSERT_LT(log->reported, log->completions.size());
            log->playBackNext();
            settleBriefly();
        }
    }
};

}

TEST_F(ReadAloudPlaybackTest, StartsIdleWithTheFormerDefaultVoice)
{
    EXPECT_FALSE(playback.active());
    EXPECT_FALSE(playback.buffering());
    EXPECT_EQ(playback.voiceID(), 3u);
    EXPECT_EQ(playback.voiceName(), QString());
    EXPECT_EQ(playback.position(), 0.0);
}

TEST_F(ReadAloudPlaybackTest, ThePlayerStartsOnlyOnceTheAudioSessionWorkBeforeItHasRun)
{
    AudioSessionGate gate;
    read(sentences(1));
    ASSERT_TRUE(AudioSessionGate::settleMainActor());
    // The audio-session queue is held by the gate: the player is not started yet.
    EXPECT_TRUE(log->calls.empty());
    // Rendering waits for the player too, so a player that cannot start costs no render.
    EXPECT_EQ(renders, 0);

    gate.open();
    ASSERT_TRUE(settle([&] { return log->buffers.size() == 1; }));
    EXPECT_THAT(gate.arrivals(), ElementsAre("after"));
    EXPECT_EQ(log->calls.front(), "start");
}

TEST_F(ReadAloudPlaybackTest, PlaysPhrasesInOrderAtMostTwoAhead)
{
    read(sentences(4));
    EXPECT_TRUE(playback.active());
    EXPECT_TRUE(playback.buffering());
    EXPECT_EQ(playback.voiceName(), QStringLiteral("Eponine"));
    EXPECT_EQ(playback.messageID(), message);
    EXPECT_EQ(playback.conversationID(), conversation);
    ASSERT_TRUE(settle([&] { return log->buffers.size() == 2; }));
    EXPECT_FALSE(playback.buffering());
    EXPECT_TRUE(log->playing);
    // Two clips wait unplayed: the third phrase is not rendered yet.
    settleBriefly();
    EXPECT_EQ(renders, 2);
    // The release step ran once for each render.
    EXPECT_EQ(releases, 2);

    log->playBackNext();
    ASSERT_TRUE(settle([&] { return log->buffers.size() == 3; }));
    // The log's clock is unset here, so the position comes from the completion alone: one clip of
    // one second.
    EXPECT_DOUBLE_EQ(playback.position(), 1.0);
    log->playBackNext();
    ASSERT_TRUE(settle([&] { return playback.prepared(); }));
    EXPECT_EQ(renders, 4);
    EXPECT_DOUBLE_EQ(playback.duration(), 4.0);
    playToEnd();
    EXPECT_TRUE(playback.finished());
    EXPECT_FALSE(playback.buffering());
    EXPECT_DOUBLE_EQ(playback.position(), 4.0);
    // Reaching the end stops the player, which is why a replay or a seek back has to start it
    // again.
    EXPECT_EQ(log->calls.back(), "stop");
}

TEST_F(ReadAloudPlaybackTest, TextLimitsAreCountedInCharacters)
{
    struct Case {
        QString text;
        std::optional<QString> error;
    };
    // "é" as e and a combining accent: two code units, one character.
    const QString accented = QStringLiteral("e\u0301");
    // 11,990 accented letters and the ten characters of the ending make exactly 12,000 characters,
    // but 23,990 code units. A limit counted in code units would refuse this text.
    QString exactly = accented.repeated(11'990) + QStringLiteral(" Fine done");
    // The second text is one character over the limit. The third has characters but only emoji, so
    // nothing is left to speak.
    const std::vector<Case> cases {
        { exactly, std::nullopt },
        { exactly + u'!', QStringLiteral("This reply is too long to read aloud at once.") },
        { QStringLiteral("\U0001F600\U0001F389 \U0001F44D"), QStringLiteral("This reply has no spoken text.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(20).toStdString());
        audioOf = [](int) { return clipOf(240); };
        read(c.text);
        ASSERT_TRUE(settle([&] { return playback.errorMessage() || !log->buffers.empty(); }));
        EXPECT_EQ(playback.errorMessage(), c.error);
        // A refused text leaves the reading active but paused, so the error stays on show until
        // stop.
        EXPECT_EQ(playback.paused(), c.error.has_value());
        EXPECT_TRUE(playback.active());
        playback.stop();
        // The settle above waits for a buffer or an error; one left from this case would satisfy
        // it for the next.
        log->buffers.clear();
    }
}

TEST_F(ReadAloudPlaybackTest, ClipSizesAreChecked)
{
    struct Case {
        QByteArray audio;
        bool accepted;
    };
    // 1,080,000 samples last exactly 45 s, the longest clip accepted, and one sample more is
    // refused. Six bytes are not a whole number of four-byte samples.
    const std::vector<Case> cases {
        { clipOf(1'080'000), true },
        { clipOf(1'080'001), false },
        { QByteArray(), false },
        { QByteArray(6, '\0'), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio.size());
        audioOf = [audio = c.audio](int) { return audio; };
        read(QStringLiteral("One short phrase."));
        ASSERT_TRUE(settle([&] { return playback.errorMessage() || playback.prepared(); }));
        if (c.accepted) {
            EXPECT_EQ(playback.errorMessage(), std::nullopt);
            EXPECT_DOUBLE_EQ(playback.duration(), 45.0);
        } else {
            EXPECT_EQ(playback.errorMessage(), QStringLiteral("The voice model returned invalid audio."));
            EXPECT_TRUE(playback.paused());
            // Invalid audio also stops the player, not just the reading.
            EXPECT_FALSE(log->running);
        }
        playback.stop();
    }
}

TEST_F(ReadAloudPlaybackTest, TheReadingMayHoldSixtyFourMebibytesAndNoMore)
{
    // 16 clips of 4 MiB fill the cap exactly; a 17th byte-sized clip passes it.
    audioOf = [](int n) { return n < 16 ? clipOf(1'048'576) : clipOf(1); };
    // 1,048,576 samples of four bytes are 4 MiB, so sixteen clips make 64 MiB.
    read(sentences(17));
    ASSERT_TRUE(settle([&] { return log->buffers.size() == 2; }));
    // Each buffer played back makes room for one more render. After the first, renders must pass
    // 2; after the fifteenth it must pass 16, which is the clip that breaks the limit. The last
    // condition covers the final round, when no further render can come.
    for (int played = 0; played < 16 && !playback.errorMessage(); ++played) {
        log->playBackNext();
        ASSERT_TRUE(settle([&] { return playback.errorMessage() || renders > played + 2 || renders == 17; }));
    }
    ASSERT_TRUE(settle([&] { return playback.errorMessage().has_value(); }));
    EXPECT_EQ(renders, 17);
    EXPECT_EQ(playback.errorMessage(), QStringLiteral("This reply is too long to keep in audio memory."));
    // The refused clip adds nothing: the duration is still that of the sixteen kept, about 699 s.
    EXPECT_DOUBLE_EQ(playback.duration(), 16 * 1'048'576.0 / rate);
}

TEST_F(ReadAloudPlaybackTest, SeeksLandOnWholeFramesWithinTheRenderedAudio)
{
    struct Case {
        double target;
        double position;
        std::size_t firstBuffer; // samples of the first buffer scheduled after the seek
    };
    // Targets outside the audio are clamped: -5 becomes 0 and 99 becomes the end at 3.0. A target
    // inside a clip queues only the rest of it: 2.25 is a quarter into the third clip, leaving
    // 18,000 of its 24,000 samples. The target past the end queues nothing and finishes the
    // reading.
    const std::vector<Case> cases {
        { -5, 0, std::size_t(rate) },
        { 1.0, 1.0, std::size_t(rate) },
        { 1.5, 1.5, std::size_t(rate / 2) },
        { 2.25, 2.25, std::size_t(rate * 3 / 4) },
        { 99, 3.0, 0 },
    };
    readPrepared(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The log keeps the buffers of earlier seeks, so this index is where the first one of this
        // seek will land.
        const std::size_t before = log->buffers.size();
        playback.seek(c.target);
        EXPECT_DOUBLE_EQ(playback.position(), c.position);
        if (c.firstBuffer == 0) {
            EXPECT_EQ(log->buffers.size(), before);
            EXPECT_TRUE(playback.finished());
        } else {
            ASSERT_GT(log->buffers.size(), before);
            EXPECT_EQ(log->buffers[before], c.firstBuffer);
            EXPECT_TRUE(log->playing);
        }
    }
}

TEST_F(ReadAloudPlaybackTest, NoSeekAsksForABufferPastAClipsEnd)
{
    // Clips of odd lengths, so that clip boundaries fall between rounding steps.
    const std::vector<qsizetype> frames { 7, 1, 13 };
    audioOf = [frames](int n) { return clipOf(frames[std::size_t(n)]); };
    readPrepared(3);
    // The clips hold 7 + 1 + 13 = 21 frames, so k visits every frame, the clip boundaries at 7 and
    // 8, and the very end.
    for (int k = 0; k <= 21; ++k) {
        // The nearest doubles on either side of each frame time are tried as well, since
        // converting seconds to frames may round those to a neighbouring frame.
        for (const double target : { k / double(rate), std::nextafter(k / double(rate), 0.0),
                 std::nextafter(k / double(rate), 1.0) }) {
            SCOPED_TRACE(target);
            const std::size_t before = log->buffers.size();
            playback.seek(target);
            ASSERT_EQ(playback.errorMessage(), std::nullopt);
            for (std::size_t i = before; i < log->buffers.size(); ++i) {
                // An empty buffer, or one longer than the longest clip of 13 frames, would mean
                // the seek took its offset in the wrong clip.
                EXPECT_GE(log->buffers[i], 1u);
                EXPECT_LE(log->buffers[i], 13u);
            }
        }
    }
}

TEST_F(ReadAloudPlaybackTest, AForwardSeekWhileRenderingReachesOnlyTheAudioSoFar)
{
    read(sentences(4));
    ASSERT_TRUE(settle([&] { return log->buffers.size() == 2; }));
    ASSERT_FALSE(playback.prepared());
    // Two seconds are rendered so far, so the jump of ten stops at 2.0 and does not finish the
    // reading.
    playback.seek(playback.position() + 10);
    EXPECT_DOUBLE_EQ(playback.position(), 2.0);
    // Both rendered clips counted as played: rendering goes on.
    ASSERT_TRUE(settle([&] { return renders >= 3; }));
}

TEST_F(ReadAloudPlaybackTest, ACompletionFromBeforeASeekChangesNothing)
{
    readPrepared(3);
    // A copy, because the seek queues more completions and the vector may move its elements.
    const auto stale = log->completions.front();
    playback.seek(2.5);
    const std::size_t buffers = log->buffers.size();
    // Called directly, not through playBackNext, which would report the oldest buffer of the
    // current schedule.
    stale();
    settleBriefly();
    EXPECT_DOUBLE_EQ(playback.position(), 2.5);
    EXPECT_EQ(log->buffers.size(), buffers);
}

TEST_F(ReadAloudPlaybackTest, PauseResumeAndReplay)
{
    readPrepared(2);
    playback.pause();
    EXPECT_TRUE(playback.paused());
    EXPECT_FALSE(log->playing);
    EXPECT_FALSE(playback.buffering());
    playback.togglePause();
    // Resuming is waited for, unlike the pause above, whose effect is checked at once.
    ASSERT_TRUE(settle([&] { return !playback.paused(); }));
    EXPECT_TRUE(log->playing);

    playToEnd();
    // Pausing a finished reading does nothing; toggling plays it again from the start.
    playback.pause();
    EXPECT_FALSE(playback.paused());
    playback.togglePause();
    ASSERT_TRUE(settle([&] { return !playback.paused(); }));
    EXPECT_DOUBLE_EQ(playback.position(), 0.0);
    EXPECT_FALSE(playback.finished());
    EXPECT_TRUE(log->running);
    EXPECT_TRUE(log->playing);
    // The replay queues whole clips, with no remainder from the run before.
    EXPECT_EQ(log->buffers.back(), std::size_t(rate));
}

TEST_F(ReadAloudPlaybackTest, SeekingBackOnAFinishedReadingPlaysAtOnce)
{
    readPrepared(2);
    playToEnd();
    ASSERT_FALSE(log->playing);
    playback.refreshPosition();
    // The position is 2.0 here, so the target is -8 and is clamped to the start.
    playback.seek(playback.position() - 10);
    EXPECT_DOUBLE_EQ(playback.position(), 0.0);
    // Checked without settling: the seek itself must start the player again.
    EXPECT_TRUE(log->playing);
    EXPECT_FALSE(playback.paused());
}

TEST_F(ReadAloudPlaybackTest, PositionFollowsThePlayersClockWithinTheAudio)
{
    readPrepared(3);
    // The clock counts frames, so 12,000 mean 0.5 s. It takes precedence over completions:
    // readPrepared has already reported one whole clip.
    log->time = rate / 2;
    playback.refreshPosition();
    EXPECT_DOUBLE_EQ(playback.position(), 0.5);
    // The ticker brings it up to date by itself.
    log->time = rate * 3 / 2;
    settleBriefly();
    EXPECT_DOUBLE_EQ(playback.position(), 1.5);
    // Ten seconds on the clock are held to the three seconds of audio.
    log->time = rate * 10;
    playback.refreshPosition();
    EXPECT_DOUBLE_EQ(playback.position(), 3.0);
    // After a seek the clock counts from the seek target.
    playback.seek(1.0);
    // playerTime answers only while running is set, so the test makes sure of it after the seek.
    log->running = true;
    // 6,000 frames are 0.25 s, added to the target of 1.0.
    log->time = rate / 4;
    playback.refreshPosition();
    EXPECT_DOUBLE_EQ(playback.position(), 1.25);
}

TEST_F(ReadAloudPlaybackTest, StoppingDuringARenderDropsItsPhraseQuietly)
{
    hold = std::make_shared<std::promise<void>>();
    read(sentences(2));
    // The release step has run, so the phrase is on its way to a render that the hold keeps from
    // ending.
    ASSERT_TRUE(settle([&] { return releases == 1; }));
    playback.stop();
    EXPECT_FALSE(playback.active());
    // Lets the render deliver its audio to a reading that no longer exists.
    hold->set_value();
    settleBriefly();
    EXPECT_TRUE(log->buffers.empty());
    EXPECT_EQ(playback.errorMessage(), std::nullopt);
    EXPECT_FALSE(playback.paused());
    // Stopping keeps the voice of the last reading; it does not go back to the default of 3.
    EXPECT_EQ(playback.voiceID(), 6u);
}

TEST_F(ReadAloudPlaybackTest, FailuresPauseAndOnlyStopClearsThem)
{
    log->refuseStart = true;
    read(sentences(2));
    ASSERT_TRUE(settle([&] { return playback.errorMessage().has_value(); }));
    // The player's own message is shown unchanged.
    EXPECT_EQ(playback.errorMessage(), QString::fromUtf8(AudioOutputError().what()));
    EXPECT_TRUE(playback.paused());
    EXPECT_FALSE(playback.buffering());
    // With an error shown, seeking and resuming do nothing.
    playback.togglePause();
    playback.seek(0);
    settleBriefly();
    EXPECT_TRUE(playback.paused());
    EXPECT_TRUE(playback.active());
    playback.stop();
    EXPECT_FALSE(playback.active());
    EXPECT_EQ(playback.errorMessage(), std::nullopt);
}

TEST_F(ReadAloudPlaybackTest, ANewReadingReplacesTheOld)
{
    readPrepared(2);
    const auto stale = log->completions.front();
    read(QStringLiteral("Another reply."));
    // The old audio is gone as soon as start returns, before anything new is rendered.
    EXPECT_DOUBLE_EQ(playback.duration(), 0.0);
    // The first reading's completion must not move the second reading's position.
    stale();
    ASSERT_TRUE(settle([&] { return playback.prepared(); }));
    EXPECT_DOUBLE_EQ(playback.duration(), 1.0);
    EXPECT_DOUBLE_EQ(playback.position(), 0.0);
}
