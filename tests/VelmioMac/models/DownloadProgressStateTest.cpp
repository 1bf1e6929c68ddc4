/*
 * Checks the progress display of a download: first the static functions that derive the bar, the
 * detail and the transfer line from a report, then an object that redraws its line as a manual
 * clock advances. The object is given a report and a rate through show(), and redraws by itself
 * only between setShown(true) and setShown(false).
 */
#include "DownloadProgressState.h"

#include "ManualClock.h"


#include <gtest/gtest.h>

namespace {

DownloadUpdate report(qint64 completed, qint64 total, double timestamp)
{
    return { .completed = completed, .total = total, .networkBytes = completed,
        .phase = DownloadUpdate::Phase::downloading, .detail = QStringLiteral("Downloading voices"),
        .timestamp = timestamp };
}

TEST(DownloadProgressStateTest, TheBarIsDeterminateOnlyWithAReportThatHasATotal)
{
    struct Case {
        const char* fault;
        std::optional<DownloadUpdate> update;
        std::optional<double> fraction;
        const char* detail;
    };
    // A total of zero gives no fraction, which also avoids dividing by zero; the detail of the
    // report is still shown.
    const Case cases[] = {
        { "no report yet", std::nullopt, std::nullopt, "Preparing download\u2026" },
        { "a total of zero", report(0, 0, 1), std::nullopt, "Downloading voices" },
        { "half way", report(5, 10, 1), 0.5, "Downloading voices" },
        { "complete is a full bar", report(10, 10, 1), 1.0, "Downloading voices" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(DownloadProgressState::fraction(c.update), c.fraction);
        EXPECT_EQ(DownloadProgressState::detail(c.update), QString::fromUtf8(c.detail));
    }
    EXPECT_EQ(DownloadProgressState::transferLine(std::nullopt, {}, 1), QStringLiteral("Zero KB \u00b7 Zero KB/s"));
}

TEST(DownloadProgressStateTest, WhileShownAStalledTransferFallsToZeroThreeSecondsAfterTheNewestSample)
{
    ManualClock clock;
    DownloadProgressState progress(clock);
    const double start = clock.uptimeSeconds();
    DownloadRate rate;
    // Two samples one second apart make 3 MB/s.
    rate.record(0, start);
    rate.record(3'000'000, start + 1);
    clock.advance(std::chrono::seconds(1));
    progress.show(report(3'000'000, 9'000'000, start + 1), rate);
    EXPECT_TRUE(progress.determinate());
    EXPECT_EQ(progress.transferLine(), QStringLiteral("3 MB \u00b7 3 MB/s"));

    QStringList lines;
    QObject::connect(&progress, &DownloadProgressState::changed, [&] { lines.append(progress.transferLine()); });
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(lines.isEmpty()) << "not redrawn by itself before it is shown";

    progress.setShown(true);
    // Drops whatever showing the view announced, so the next line comes from the clock.
    lines.clear();
    // The clock reaches start + 4, three seconds after the newest sample, so the speed is zero.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(lines, QStringList { QStringLiteral("3 MB \u00b7 Zero KB/s") });
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(lines.size(), 1) << "an unchanged line is not announced";

    progress.setShown(false);
    // The clock stands at start + 9, and the rate still holds the old samples.
    progress.show(report(6'000'000, 9'000'000, start + 9), rate);
    lines.clear();
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(lines.isEmpty()) << "a hidden view stops redrawing";
}

}
