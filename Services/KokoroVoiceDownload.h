#pragma once

#include "DownloadRate.h"
#include "DownloadUpdate.h"
#include "MainTask.h"
#include "ModelDownload.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The Kokoro voice pack's download state on the main actor: installed, downloading or
// being removed, the latest progress report and rate, and the text of the last failure.
// A window cancels a download by giving it a new token (so late reports are dropped) and
// then cancelling its task; a cancelled download shows no error.
class KokoroVoiceDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool installed READ installed NOTIFY installedChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isRemoving READ isRemoving NOTIFY isRemovingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    // Asynchronous work awaited before the pack is deleted (the engine's release).
    using CleanUp = std::function<MainTask()>;

    // For the pack's asset, with a new transfer of its own.
    explicit KokoroVoiceDownload(QObject* parent = nullptr);
    // `downloader` installs and removes the pack's asset.
    explicit KokoroVoiceDownload(std::shared_ptr<ModelDownload> downloader, QObject* parent = nullptr);

    [[nodiscard]] bool installed() const { return installed_; }
    [[nodiscard]] bool isDownloading() const { return isDownloading_; }
    [[nodiscard]] bool isRemoving() const { return isRemoving_; }
    [[nodiscard]] const std::optional<DownloadUpdate>& update() const { return update_; }
    [[nodiscard]] const DownloadRate& rate() const { return rate_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    [[nodiscard]] MainTask& task() { return task_; }
    [[nodiscard]] const QUuid& token() const { return token_; }
    void setToken(const QUuid& token);
    // Applies one progress report on the main actor: dropped unless a download runs under
    // `token` and the report is not older than the one shown.
    void receive(const QUuid& token, const DownloadUpdate& update);

    // Starts installing the pack, unless a download or a removal runs.
    Q_INVOKABLE void download();
    // A new token, then the running download's task cancelled.
    Q_INVOKABLE void cancel();
    // Unless a download or a removal runs: awaits `cleanUp`, then deletes the pack.
    void remove(CleanUp cleanUp);

signals:
    void installedChanged();
    void isDownloadingChanged();
    void isRemovingChanged();
    // On every assignment, also of an equal value.
    void updateChanged();
    void rateChanged();
    void errorMessageChanged();
    void taskChanged();
    void tokenChanged();

private:
    MainTask downloadTask(QUuid token);
    MainTask removeTask(CleanUp cleanUp);
    // Hands each report to the main actor, tagged with the download's token.
    DownloadProgress progressReporter(const QUuid& token);
    [[nodiscard]] bool checkInstalled() const;
    void setInstalled(bool installed);
    void setDownloading(bool downloading);
    void setRemoving(bool removing);
    void setUpdate(std::optional<DownloadUpdate> update);
    void setRate(DownloadRate rate);
    void setErrorMessage(std::optional<QString> message);
    void setTask(MainTask task);

    bool installed_ = false;
    bool isDownloading_ = false;
    bool isRemoving_ = false;
    std::optional<DownloadUpdate> update_;
    DownloadRate rate_;
    std::optional<QString> errorMessage_;
    const std::shared_ptr<ModelDownload> downloader_;
    MainTask task_;
    QUuid token_ = QUuid::createUuid();
};
