#pragma once

#include "DownloadProgressState.h"

#include "DownloadRate.h"
#include "DownloadUpdate.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// One card of the models sheet's Voice tab, for a voice pack or the speech-recognition model:
// its title and note, its error line, and which action row it shows: the progress with
// "Cancel" while it downloads, else "Downloaded" with "Remove…" while it is installed, else
// its download button.
class VoicePackCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Voice tab owns its pack cards.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString downloadText READ downloadText CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(Action action READ action NOTIFY changed)
    Q_PROPERTY(bool removing READ removing NOTIFY changed)
    Q_PROPERTY(DownloadProgressState* progress READ progress CONSTANT)

public:
    enum class Action { Downloading, Installed, Absent };
    Q_ENUM(Action)

    // How the card reads and drives its pack.
    struct Pack {
        std::function<bool()> installed;
        std::function<bool()> downloading;
        std::function<bool()> removing;
        std::function<std::optional<DownloadUpdate>()> update;
        std::function<DownloadRate()> rate;
        std::function<QString()> error;
        std::function<void()> download;
        // Gives the download a new token, then cancels its task.
        std::function<void()> cancel;
    };

    // `downloadText` labels the download button.
    VoicePackCard(QString title, QString note, QString downloadText, Pack pack, QObject* parent = nullptr);

    [[nodiscard]] const QString& title() const { return title_; }
    [[nodiscard]] const QString& note() const { return note_; }
    [[nodiscard]] const QString& downloadText() const { return downloadText_; }
    [[nodiscard]] QString errorText() const { return pack_.error(); }
    [[nodiscard]] Action action() const;
    [[nodiscard]] bool removing() const { return pack_.removing(); }
    [[nodiscard]] DownloadProgressState* progress() { return &progress_; }

    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel();

    // The pack's flags or error text changed.
    void refresh();
    // The pack's progress report or rate changed.
    void refreshProgress();

signals:
    void changed();

private:
    QString title_;
    QString note_;
    QString downloadText_;
    Pack pack_;
    DownloadProgressState progress_;
};
