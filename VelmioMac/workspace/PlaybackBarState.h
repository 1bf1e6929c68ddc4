#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ReadAloudPlayback;

// What the read-aloud bar shows of the one reading and what its buttons do. It keeps nothing
// of its own: every field is the playback's.
class PlaybackBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the read-aloud bar's state.")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString voiceName READ voiceName NOTIFY changed)
    Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(QString pauseIcon READ pauseIcon NOTIFY changed)

public:
    explicit PlaybackBarState(ReadAloudPlayback& playback, QObject* parent = nullptr);

    // The position in whole seconds (rounded) in the user's locale, then "s": "42s", "1,234s".
    static QString positionText(double seconds);

    [[nodiscard]] bool shown() const;
    [[nodiscard]] QString voiceName() const;
    [[nodiscard]] bool buffering() const;
    [[nodiscard]] QString errorMessage() const;
    [[nodiscard]] QString positionText() const;
    // "play.fill" while paused, else "pause.fill".
    [[nodiscard]] QString pauseIcon() const;

    // "Back 10 seconds" and "Forward 10 seconds": from the position brought up to date.
    Q_INVOKABLE void back();
    Q_INVOKABLE void forward();
    // "Pause or resume".
    Q_INVOKABLE void togglePause();
    // "Close playback".
    Q_INVOKABLE void close();

signals:
    void changed();

private:
    void seekBy(double seconds);

    ReadAloudPlayback& playback_;
};
