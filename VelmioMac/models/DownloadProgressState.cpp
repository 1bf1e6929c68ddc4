/*
 * Turns a download's last report and rate samples into a bar fraction, a detail text and a cached
 * transfer line. New data enters through show(), which signals at once. While the view is shown, a
 * timer recomputes the line from the same samples at a later clock time and signals only if the
 * text differs.
 */
#include "DownloadProgressState.h"

#include "ByteCount.h"

DownloadProgressState::DownloadProgressState(MonotonicClock& clock, QObject* parent)
    : QObject(parent)
    , clock_(clock)
    , transferLine_(transferLine(std::nullopt, {}, clock.uptimeSeconds()))
    , redraw_(clock, [this] { redraw(); })
{
}

std::optional<double> DownloadProgressState::fraction(const std::optional<DownloadUpdate>& update)
{
    // A total below 1 gives no fraction, which also rules out dividing by zero. 30 of 120 gives
    // 0.25; nothing clamps the result to 1.
    if (!update || update->total < 1)
        return std::nullopt;
    return static_cast<double>(update->completed) / static_cast<double>(update->total);
}

QString DownloadProgressState::detail(const std::optional<DownloadUpdate>& update)
{
    return update ? update->detail : QStringLiteral("Preparing download\u2026");
}

QString DownloadProgressState::transferLine(
    const std::optional<DownloadUpdate>& update, const DownloadRate& rate, double now)
{
    return QString::fromStdString(ByteCount::file(update ? update->completed : 0)) + QStringLiteral(" \u00b7 ")
        + QString::fromStdString(ByteCount::perSecond(rate.bytesPerSecond(now)));
}

void DownloadProgressState::show(std::optional<DownloadUpdate> update, DownloadRate rate)
{
    update_ = std::move(update);
    rate_ = std::move(rate);
    transferLine_ = transferLine(update_, rate_, clock_.uptimeSeconds());
    emit changed();
}

void DownloadProgressState::setShown(bool shown)
{
    if (shown == this->shown())
        return;
    redraw_.setRunning(shown);
    // The cached line may date from before the view was hidden, so it is brought up to date
    // without waiting for the first second.
    if (shown)
        redraw();
    emit shownChanged();
}

void DownloadProgressState::redraw()
{
    QString line = transferLine(update_, rate_, clock_.uptimeSeconds());
    if (line == transferLine_)
        return;
    transferLine_ = std::move(line);
    emit changed();
}
