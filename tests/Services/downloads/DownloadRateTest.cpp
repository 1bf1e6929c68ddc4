/*
 * Checks the download speed estimate, which is computed from recorded pairs of time and total byte
 * count. Samples pass through a filter and a time window when recorded, and the rate is then read
 * for a given moment.
 */
#include "DownloadRate.h"

#include <gmock/gmock.h>

using Sample = DownloadRate::Sample;
using ::testing::ElementsAre;

TEST(DownloadRate, EmptyOrSingleSampleReadsZero)
{
    DownloadRate rate;
    EXPECT_EQ(rate.bytesPerSecond(0), 0);
    EXPECT_EQ(rate.bytesPerSecond(100), 0);
    rate.record(1000, 10);
    EXPECT_EQ(rate.bytesPerSecond(10), 0);
    EXPECT_EQ(rate.bytesPerSecond(11), 0);
}

TEST(DownloadRate, RateRunsToNowAndDropsToZeroForStaleOrFutureSamples)
{
    DownloadRate rate;
    rate.record(0, 10);
    rate.record(4000, 12);
    struct Reading {
        double now;
        double expected;
    };
    // 4000 bytes since second 10 give 2000 per second at 12 and 1000 at 14. At 15 the last sample
    // is 3 seconds old and the rate is zero, as it is at 11, before that sample.
    for (const Reading reading : { Reading { 12, 2000 }, { 14, 1000 }, { 14.999, 4000 / 4.999 }, { 15, 0 }, { 11, 0 } }) {
        SCOPED_TRACE(reading.now);
        EXPECT_DOUBLE_EQ(rate.bytesPerSecond(reading.now), reading.expected);
    }
}

TEST(DownloadRate, RecordIgnoresEarlierTimesAndSmallerCounts)
{
    DownloadRate rate;
    rate.record(4000, 10);
    rate.record(5000, 9);
    rate.record(3000, 11);
    EXPECT_THAT(rate.samples, ElementsAre(Sample { 10, 4000 }));
    // Equal time and count are accepted; only going backwards is refused.
    rate.record(4000, 10);
    EXPECT_THAT(rate.samples, ElementsAre(Sample { 10, 4000 }, Sample { 10, 4000 }));
}

TEST(DownloadRate, WindowKeepsFiveSecondsAndAtLeastTwoSamples)
{
    DownloadRate rate;
    for (int second = 0; second <= 6; ++second)
        rate.record(second * 100, second);
    // At second 6 the sample from second 0 is too old, while the one from second 1, exactly 5
    // seconds back, stays: six samples.
    EXPECT_EQ(rate.samples.front(), (Sample { 1, 100 }));
    EXPECT_EQ(rate.samples.size(), 6u);

    DownloadRate sparse;
    sparse.record(0, 0);
    sparse.record(6000, 60);
    EXPECT_EQ(sparse.samples.size(), 2u);
    // Both samples survive although 60 seconds apart, so a slow download still has a rate: 6000 /
    // 60 = 100.
    EXPECT_DOUBLE_EQ(sparse.bytesPerSecond(60), 100);
}
