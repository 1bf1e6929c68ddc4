/*
 * Pins the exact text that ByteCount gives for stored sizes and for transfer speeds. Both tests
 * walk a table of inputs and expected strings, and the scoped trace adds the row's description to
 * a failure, which shows the broken row.
 */
#include "ByteCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ByteCountTest, WritesDecimalUnitsWithTheDigitsOfEachUnit)
{
    struct Case {
        const char* fault;
        std::int64_t bytes;
        const char* written;
    };
    // The unit is chosen after rounding: 999'600 bytes is 999.6 KB, which rounds to 1000 KB and so
    // has to read "1 MB". The lowest 64-bit value has no positive counterpart in its own type, so
    // its magnitude can't come from plain negation.
    const Case cases[] = {
        { "nothing is a word", 0, "Zero KB" },
        { "one byte is singular", 1, "1 byte" },
        { "bytes below a kilobyte", 999, "999 bytes" },
        { "a kilobyte is 1000 bytes, not 1024", 1000, "1 KB" },
        { "1024 bytes", 1024, "1 KB" },
        { "kilobytes are rounded to whole ones", 1500, "2 KB" },
        { "kilobytes round up into megabytes", 999'600, "1 MB" },
        { "megabytes keep one decimal", 1'560'000, "1.6 MB" },
        { "a trailing zero is dropped", 2'000'000, "2 MB" },
        { "megabytes round up into gigabytes", 999'960'000, "1 GB" },
        { "gigabytes keep two decimals", 4'970'000'000, "4.97 GB" },
        { "one trailing zero of two is dropped", 1'200'000'000, "1.2 GB" },
        { "a leading zero in the decimals stays", 1'050'000'000, "1.05 GB" },
        { "terabytes", 3'456'000'000'000, "3.46 TB" },
        { "the largest count", std::numeric_limits<std::int64_t>::max(), "9.22 EB" },
        { "a negative count keeps its sign", -1500, "-2 KB" },
        { "the lowest count does not overflow", std::numeric_limits<std::int64_t>::min(), "-9.22 EB" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(ByteCount::file(c.bytes), c.written);
    }
}

TEST(ByteCountTest, SpeedsAreCutToWholeBytesBeforeFormatting)
{
    struct Case {
        const char* fault;
        double rate;
        const char* written;
    };
    // Converting a double outside the 64-bit range is undefined in C++, so the last three rows
    // need handling before the cut: NaN and infinity become zero, while 1e30 saturates at the
    // largest count.
    const Case cases[] = {
        { "a stalled transfer", 0, "Zero KB/s" },
        { "below one byte is zero", 0.99, "Zero KB/s" },
        { "cut, not rounded", 999.9, "999 bytes/s" },
        { "megabytes per second", 12'345'678.9, "12.3 MB/s" },
        { "not a number", std::nan(""), "Zero KB/s" },
        { "infinite", std::numeric_limits<double>::infinity(), "Zero KB/s" },
        { "beyond any count", 1e30, "9.2 EB/s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(ByteCount::perSecond(c.rate), c.written);
    }
}

}
