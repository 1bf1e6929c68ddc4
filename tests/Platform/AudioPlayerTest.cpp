// The player against a PulseAudio null sink (tools/with-pulseaudio starts one for this test),
// its monitor captured with parec.
#include "AudioPlayer.h"
#include "AudioPlayerMonitor.h"

#include <QElapsedTimer>
#include <QTest>

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

namespace {

// 0.3 s at one level.
std::vector<float> tone(float level)
{
    // 7200 samples last 0.3 s at 24 kHz.
    return std::vector<float>(7200, level);
}

}

TEST(AudioPlayerTest, PlaysBuffersInOrderAndReportsEachAfterItWasHeard)
{
    AudioPlayerMonitor monitor;
    AudioPlayer player;
    player.start();
    EXPECT_TRUE(player.isRunning());
    EXPECT_FALSE(player.isPlaying());

    std::vector<int> completed;
    std::vector<std::vector<float>> heardAtCompletion;
    const std::vector<float> levels { 0.2f, 0.4f, 0.6f };
    for (std::size_t i = 0; i < levels.size(); ++i) {
        player.schedule(tone(levels[i]), [&, i] {
            completed.push_back(int(i));
            // Records what the monitor had heard at the moment of the report, to be compared with
            // the buffer's position further down.
            heardAtCompletion.push_back(monitor.levels());
        });
    }
    QElapsedTimer clock;
    clock.start();
    player.play();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return completed.size() == 3; }, 10'000));
    // Three buffers of 0.3 s take 900 ms to play; the bound leaves 50 ms for timing differences.
    EXPECT_GE(clock.elapsed(), 850);
    EXPECT_THAT(completed, testing::ElementsAre(0, 1, 2));
    // The capture can trail the player, so the last level is awaited before the full list is
    // compared.
    ASSERT_TRUE(monitor.awaitLevels(3));
    EXPECT_THAT(monitor.levels(), testing::ElementsAre(0.2f, 0.4f, 0.6f));
    ASSERT_EQ(heardAtCompletion.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_GE(heardAtCompletion[i].size(), i + 1) << "buffer " << i << " was reported before it was heard";
    player.stop();
    EXPECT_FALSE(player.isRunning());
}

TEST(AudioPlayerTest, PausedPlayersHoldTheirBuffersAndStopDropsThem)
{
    AudioPlayer player;
    player.start();
    int completed = 0;
    player.schedule(tone(0.5f), [&] { ++completed; });
    // Waits longer than the 0.3 s buffer lasts, so a player that ran without play() would have
    // reported it.
    QTest::qWait(500);
    EXPECT_EQ(completed, 0);
    player.play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return completed == 1; }, 5'000));

    player.schedule(tone(0.5f), [&] { ++completed; });
    // Stopping drops the buffer just scheduled together with its callback, so the count stays at
    // 1.
    player.stop();
    QTest::qWait(500);
    EXPECT_EQ(completed, 1);
}
