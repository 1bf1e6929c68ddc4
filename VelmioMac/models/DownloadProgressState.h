#pragma once

#include "PeriodicRedraw.h"

#include "DownloadRate.h"
#include "DownloadUpdate.h"

#include "MonotonicClock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the small progress view of a non-chat download shows (MacDownloadProgress): a bar,
// the last report's detail and a transfer line of the bytes done and the current speed. The
// owning tab hands it every new report and rate; while the view is shown it redraws the
// transfer line once a second by itself, so that the speed falls when the transfer stalls.
class DownloadProgressState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A tab owns the progress of its download.")
    Q_PROPERTY(bool determinate READ determinate NOTIFY changed)
    Q_PROPERTY(double value READ value NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString transferLine READ transferLine NOTIFY changed)
    // Set by the view while it is on screen.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

public:
    explicit DownloadProgressState(MonotonicClock& clock = MonotonicClock::system(), QObject* parent = nullptr);

    // completed / total when there is a report with a total of at least 1; none otherwise.
    static std::optional<double> fraction(const std::optional<DownloadUpdate>& update);
    // The report's detail, or "Preparing download…" before the first report.
    static QString detail(const std::optional<DownloadUpdate>& update);
    // "<completed> · <speed>/s", the speed being the rate's at `now` seconds of uptime.
    static QString transferLine(const std::optional<DownloadUpdate>& update, const DownloadRate& rate, double now);

    // The download's last report (none before the first) and its samples.
    void show(std::optional<DownloadUpdate> update, DownloadRate rate);

    [[nodiscard]] bool determinate() const { return fraction(update_).has_value(); }
    [[nodiscard]] double value() const { return fraction(update_).value_or(0); }
    [[nodiscard]] QString detail() const { return detail(update_); }
    [[nodiscard]] QString transferLine() const { return transferLine_; }
    [[nodiscard]] bool shown() const { return redraw_.running(); }
    void setShown(bool shown);

signals:
    void changed();
    void shownChanged();

private:
    void redraw();

    MonotonicClock& clock_;
    std::optional<DownloadUpdate> update_;
    DownloadRate rate_;
    QString transferLine_;
    PeriodicRedraw redraw_;
};
