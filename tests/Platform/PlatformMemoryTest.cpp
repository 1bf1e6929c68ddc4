/*
 * Tests the estimate of available memory, first on given texts in the form of /proc/meminfo and
 * then on the running system.
 */
#include "PlatformMemory.h"

#include <gtest/gtest.h>

TEST(PlatformMemory, ReadsMemAvailableAndFallsBackToHalfThePhysicalMemory)
{
    constexpr std::uint64_t sixteenGiB = 16ull << 30;
    struct Case {
        const char* what;
        // nullopt stands for a file that could not be read, as opposed to one without the wanted
        // line.
        std::optional<QByteArray> meminfo;
        std::uint64_t expected;
    };
    // Only the first text is usable: 8000000 kB times 1024 is 8,192,000,000 bytes. The rest fall
    // back to half of 16 GiB, 8ull << 30.
    const Case cases[] = {
        { "MemAvailable in kB", QByteArray("MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n"),
            8000000ull * 1024 },
        { "unreadable file", std::nullopt, 8ull << 30 },
        { "no MemAvailable line", QByteArray("MemTotal: 16384000 kB\nMemFree: 100 kB\n"), 8ull << 30 },
        { "garbled value", QByteArray("MemAvailable: lots kB\n"), 8ull << 30 },
        { "unknown unit", QByteArray("MemAvailable: 5 MB\n"), 8ull << 30 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlatformMemory::availableBytes(c.meminfo, sixteenGiB), c.expected);
    }
}

TEST(PlatformMemory, TheLiveEstimateIsPositiveAndBelowThePhysicalMemory)
{
    const std::uint64_t available = PlatformMemory::availableBytes();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, PlatformMemory::physicalBytes());
}
