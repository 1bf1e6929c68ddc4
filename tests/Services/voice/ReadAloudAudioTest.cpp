// Read-aloud through the real player into a PulseAudio null sink (tools/with-pulseaudio
// starts one for this test): three phrases of 0.3 s, one level each, rendered on a worker.
#include "AudioPlayerMonitor.h"
#include "MonotonicClock.h"
#include "ReadAloudFakes.h"
#include "ReadAloudPlayback.h"

#include <QTest>

#include <gmock/gmock.h>

using testing::ElementsAre;

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int patience = 15'000; // ms

class ReadAloudAudioTest : public testing::Test {
protected:
    void read()
    {
        playback.start(QUuid::createUuid(), QUuid::createUuid(), sentences(3), { 6, QStringLiteral("Eponine") },
            { &queue, [] {}, &queue, [this](const QString&, std::stop_token) {
                 // One level per render, taken in render order, lets the recorded sound show which
                 // phrase was playing. 7,200 samples at 24,000 a second give the 0.3 s of each
                 // phrase.
                 const float levels[] = { 0.2f, 0.4f, 0.6f };
                 return clipOf(7'200, levels[renders++ % 3]);
             } });
    }

    // Made before the render thread starts, so that the thread sees it made whichever thread
    // hands it work.
    std::atomic<int> renders = 0;
    SerialExecutor queue { "render" };
    // Declared after the queue so that it is destroyed first, while the queue it hands work to
    // still exists.
    ReadAloudPlayback playback { [] { return std::make_unique<AudioPlayer>(); }, MonotonicClock::system() };
};

}

TEST_F(ReadAloudAudioTest, PlaysEveryPhraseInOrderAndReplaysFromTheStart)
{
    // Listening starts before the reading does, so the first phrase's level is not missed.
    AudioPlayerMonitor monitor;
    read();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.finished(); }, patience));
    // Three phrases of 0.3 s.
    EXPECT_DOUBLE_EQ(playback.position(), 0.9);
    EXPECT_EQ(playback.errorMessage(), std::nullopt);
    ASSERT_TRUE(monitor.awaitLevels(3));
    EXPECT_THAT(monitor.levels(), ElementsAre(0.2f, 0.4f, 0.6f));

    playback.togglePause();
    // Waits for the replay to begin. Without this, the next wait would be met at once by the end
    // of the first run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playback.finished(); }, patience));
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.finished(); }, patience));
    ASSERT_TRUE(monitor.awaitLevels(6));
    EXPECT_THAT(monitor.levels(), ElementsAre(0.2f, 0.4f, 0.6f, 0.2f, 0.4f, 0.6f));
    // Still three after six phrases were heard: the replay uses the clips already rendered.
    EXPECT_EQ(renders, 3);
}

TEST_F(ReadAloudAudioTest, ASeekWhilePausedResumesInsideTheSecondPhrase)
{
    read();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.prepared(); }, patience));
    playback.pause();
    ASSERT_TRUE(playback.paused());
    // The second phrase covers 0.3 s to 0.6 s, so this lands 0.15 s into it and the first level
    // must not be heard again.
    playback.seek(0.45);
    EXPECT_TRUE(playback.paused());
    EXPECT_DOUBLE_EQ(playback.position(), 0.45);
    QTest::qWait(150);
    // Made only now, after the pause and a short wait, so that the first phrase played before the
    // pause is not among its levels.
    AudioPlayerMonitor monitor;
    playback.togglePause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.finished(); }, patience));
    ASSERT_TRUE(monitor.awaitLevels(2));
    EXPECT_THAT(monitor.levels(), ElementsAre(0.4f, 0.6f));
    EXPECT_DOUBLE_EQ(playback.position(), 0.9);
}

TEST_F(ReadAloudAudioTest, PauseHoldsThePositionAndStopEndsTheReading)
{
    read();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.position() > 0.1; }, patience));
    playback.pause();
    const double held = playback.position();
    // Shows that the pause came before the end; a finished reading would hold its position anyway.
    EXPECT_LT(held, 0.9);
    QTest::qWait(300);
    // Compared exactly, since a paused position may not move even by a frame.
    EXPECT_EQ(playback.position(), held);
    EXPECT_FALSE(playback.finished());
    playback.stop();
    EXPECT_FALSE(playback.active());
    EXPECT_EQ(playback.position(), 0.0);
}
