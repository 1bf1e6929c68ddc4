// The read-aloud bar's state over a reading with a scripted player on a manual clock.
#include "PlaybackBarState.h"

#include "ClockSettling.h"
#include "ReadAloudFakes.h"
#include "ReadAloudPlayback.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Samples per second, so 5 * rate is the length of a five-second clip in samples.
constexpr int rate = AudioPlayer::sampleRate;

// Members are built in the order they are declared: the playback takes the clock and a player
// factory that uses the log, and the bar takes the playback, so each must come after what it
// refers to.
class PlaybackBarStateTest : public testing::Test {
protected:
    // A reading of three five-second phrases, all rendered; the first two are queued.
    void readFifteenSeconds()
    {
        playback.start(QUuid::createUuid(), QUuid::createUuid(),
            QStringLiteral("The first sentence of this reply. The second sentence of this reply. The last one."),
            { 103, QStringLiteral("Heart") },
            { &queue, [] {}, &queue, [](const QString&, std::stop_token) { return clipOf(5 * rate); } });
        // Rendering runs on the queue, so the buffers arrive some time after start returns.
        // Playing back the first one then moves the reading to five seconds and makes room for the
        // third phrase.
        ASSERT_TRUE(settle([&] { return log->buffers.size() == 2; }));
        log->playBackNext();
        ASSERT_TRUE(settle([&] { return playback.prepared(); }));
    }

    bool settle(const std::function<bool()>& done) { return settleOn(clock, done); }

    ManualClock clock;
    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
    // The player belongs to the playback, but it shares the log with the fixture, which is how a
    // test sees the queued buffers and sets the playing time.
    ReadAloudPlayback playback { [this] { return std::make_unique<ScriptedPlayer>(log); }, clock };
    SerialExecutor queue { "render" };
    PlaybackBarState bar { playback };
};

}

TEST(PlaybackBarPositionTest, WholeSecondsInTheUsersLocale)
{
    // A default-constructed QLocale copies the current default. The default is global to the
    // process, so it is put back at the end for the tests that follow.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Seconds round to the nearest whole number: 41.4 gives 41 and 41.5 gives 42. The thousands
    // separator comes from the locale.
    const std::vector<std::pair<double, QString>> cases {
        { 0, QStringLiteral("0s") },
        { 41.4, QStringLiteral("41s") },
        { 41.5, QStringLiteral("42s") },
        { 1234.2, QStringLiteral("1,234s") },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PlaybackBarState::positionText(seconds), text) << seconds;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(PlaybackBarState::positionText(1234), QStringLiteral("1.234s"));
    QLocale::setDefault(previous);
}

TEST_F(PlaybackBarStateTest, ShowsTheReadingAndCloses)
{
    EXPECT_FALSE(bar.shown());
    readFifteenSeconds();
    EXPECT_TRUE(bar.shown());
    EXPECT_EQ(bar.voiceName(), QStringLiteral("Heart"));
    // The one phrase played back so far lasts five seconds.
    EXPECT_EQ(bar.positionText(), QStringLiteral("5s"));
    EXPECT_FALSE(bar.buffering());
    EXPECT_EQ(bar.pauseIcon(), QStringLiteral("pause.fill"));
    bar.togglePause();
    EXPECT_EQ(bar.pauseIcon(), QStringLiteral("play.fill"));
    bar.close();
    EXPECT_FALSE(bar.shown());
    EXPECT_EQ(bar.positionText(), QStringLiteral("0s"));
}

TEST_F(PlaybackBarStateTest, SeekButtonsCountFromWhereTheAudioReallyIs)
{
    readFifteenSeconds();
    // Four seconds into the current timeline, which started at 0: back goes to the start.
    log->time = 4 * rate;
    // Going back from four seconds would pass the start, so the position stops at 0.
    bar.back();
    EXPECT_EQ(playback.position(), 0.0);
    // The start is also the start of a phrase, so the buffer queued last is the whole first phrase
    // with nothing cut off.
    EXPECT_EQ(log->buffers.back(), std::size_t(5 * rate));

    // Eight seconds in (the shown position still says 0): forward reaches the end.
    log->time = 8 * rate;
    bar.forward();
    // Three phrases of five seconds make 15, and the step forward from 8 is held at that end.
    EXPECT_EQ(playback.position(), 15.0);
    EXPECT_TRUE(playback.finished());
    EXPECT_EQ(bar.positionText(), QStringLiteral("15s"));
}

TEST_F(PlaybackBarStateTest, TheSpinnerShowsOnlyWhileWaitingForAudio)
{
    playback.start(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("One phrase."), { 6, QStringLiteral("Eponine") },
        { &queue, [] {}, &queue, [](const QString&, std::stop_token) { return clipOf(rate); } });
    // Nothing has been queued on the player yet. The single one-second clip is the whole reading,
    // so once it is queued there is no further audio to wait for.
    EXPECT_TRUE(bar.buffering());
    ASSERT_TRUE(settle([&] { return log->buffers.size() == 1; }));
    EXPECT_FALSE(bar.buffering());
    log->playBackNext();
    ASSERT_TRUE(settle([&] { return playback.finished(); }));
    EXPECT_FALSE(bar.buffering());
}
