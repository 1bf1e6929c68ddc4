/*
 * Runs parec as a child process and turns its raw output into samples and steady levels. Each
 * query first drains the pipe, so results grow from call to call, and the returned samples are
 * overwritten by the next query.
 */
#include "AudioPlayerMonitor.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <cstring>

AudioPlayerMonitor::AudioPlayerMonitor()
{
    parec_.start(QStringLiteral("parec"),
        { QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--format=float32le"),
            QStringLiteral("--rate=24000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
            QStringLiteral("--raw") });
    EXPECT_TRUE(parec_.waitForStarted());
}

AudioPlayerMonitor::~AudioPlayerMonitor()
{
    parec_.kill();
    parec_.waitForFinished();
}

const std::vector<float>& AudioPlayerMonitor::samples()
{
    bytes_ += parec_.readAllStandardOutput();
    // Up to three bytes of an incomplete sample stay in bytes_ until the rest arrives.
    samples_.resize(std::size_t(bytes_.size()) / 4);
    if (!samples_.empty())
        std::memcpy(samples_.data(), bytes_.constData(), samples_.size() * 4);
    return samples_;
}

std::vector<float> AudioPlayerMonitor::levels()
{
    std::vector<float> found;
    const auto& heard = samples();
    std::size_t run = 0;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        run = std::fabs(heard[i] - heard[i - 1]) < 1e-4f ? run + 1 : 0;
        const float level = std::round(heard[i] * 10) / 10;
        // 1200 samples are 50 ms at 24 kHz. Testing for equality reports a long stretch once.
        // Silence is skipped, and a level equal to the last one found is not repeated, even after
        // a pause.
        if (run == 1200 && level != 0.0f && (found.empty() || found.back() != level))
            found.push_back(level);
    }
    return found;
}

bool AudioPlayerMonitor::awaitLevels(std::size_t count, int timeout)
{
    return QTest::qWaitFor([&] { return levels().size() >= count; }, timeout);
}
