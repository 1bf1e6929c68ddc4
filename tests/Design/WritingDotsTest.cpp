/*
 * Checks the opacity WritingDots gives a dot for its index and a time in seconds, both in the
 * moving wave and with motion reduced.
 */
#include "WritingDots.h"

#include <gtest/gtest.h>

namespace {

TEST(WritingDots, WaveRunsLeftToRightBetweenTheBounds)
{
    struct Case {
        const char* when;
        int index;
        double seconds;
        double expected;
    };
    // The start value 0.56 is midway between 0.12 and 1.0. The peak at 0.3375 s implies a period
    // of 1.35 s, and the second dot peaks 0.2 s later.
    const Case cases[] = {
        { "first dot at start", 0, 0, 0.56 },
        { "second dot at start", 1, 0, 0.2070 },
        { "third dot at start", 2, 0, 0.1380 },
        { "first dot a quarter period on", 0, 0.3375, 1.0 },
        { "second dot a quarter period after its lag", 1, 0.5375, 1.0 },
        { "first dot three quarters on", 0, 1.0125, 0.12 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        EXPECT_NEAR(WritingDots::opacity(c.index, c.seconds), c.expected, 5e-4);
    }
}

TEST(WritingDots, ReduceMotionShowsThreeOpaqueDots)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WritingDots::opacity(i, 0.9, true), 1.0);
}

}
