// The player against a PulseAudio null sink (tools/with-pulseaudio starts one for this test),
// its monitor captured with parec.
#include "AudioPlayer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

namespace {

// What the sink's monitor played, as 24 kHz mono float samples.
class MonitorCapture {
public:
    MonitorCapture()
    {
        parec_.start(QStringLiteral("parec"),
            { QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--format=float32le"),
                QStringLiteral("--rate=24000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
                QStringLiteral("--raw") });
        EXPECT_TRUE(parec_.waitForStarted());
    }
    ~MonitorCapture()
    {
        parec_.kill();
        parec_.waitForFinished();
    }

    // Every sample captured so far.
    const std::vector<float>& samples()
    {
        bytes_ += parec_.readAllStandardOutput();
        samples_.resize(std::size_t(bytes_.size()) / 4);
        std::memcpy(samples_.data(), bytes_.constData(), samples_.size() * 4);
        return samples_;
    }

    // The levels of the steady stretches heard, in order (runs of at least 50 ms of one level;
    // the sink stores 16-bit samples).
    std::vector<float> levels()
    {
        std::vector<float> found;
        const auto& heard = samples();
        std::size_t run = 0;
        for (std::size_t i = 1; i < heard.size(); ++i) {
            run = std::fabs(heard[i] - heard[i - 1]) < 1e-4f ? run + 1 : 0;
            if (run == 1200 && std::fabs(heard[i]) > 0.01f
                && (found.empty() || std::fabs(found.back() - heard[i]) > 1e-3f))
                found.push_back(heard[i]);
        }
        return found;
    }

private:
    QProcess parec_;
    QByteArray bytes_;
    std::vector<float> samples_;
};

// 0.3 s at one level.
std::vector<float> tone(float level)
{
    return std::vector<float>(7200, level);
}

}

TEST(AudioPlayerTest, PlaysBuffersInOrderAndReportsEachAfterItWasHeard)
{
    MonitorCapture monitor;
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
            heardAtCompletion.push_back(monitor.levels());
        });
    }
    QElapsedTimer clock;
    clock.start();
    player.play();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return completed.size() == 3; }, 10'000));
    EXPECT_GE(clock.elapsed(), 850);
    EXPECT_THAT(completed, testing::ElementsAre(0, 1, 2));
    QTest::qWait(300);
    EXPECT_THAT(monitor.levels(), testing::ElementsAre(testing::FloatNear(0.2f, 1e-3f), testing::FloatNear(0.4f, 1e-3f), testing::FloatNear(0.6f, 1e-3f)));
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
    QTest::qWait(500);
    EXPECT_EQ(completed, 0);
    player.play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return completed == 1; }, 5'000));

    player.schedule(tone(0.5f), [&] { ++completed; });
    player.stop();
    QTest::qWait(500);
    EXPECT_EQ(completed, 1);
}
