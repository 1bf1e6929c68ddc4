#pragma once

#include "DownloadRate.h"
#include "DownloadUpdate.h"
#include "MainTask.h"
#include "ModelDownload.h"

#include "ProcessActivity.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The observable download state of one asset on the main actor: installed, downloading or
// being removed, the latest progress report and rate, and the text of the last failure, with
// the download, its cancellation and the removal over a ModelDownload. Downloading and
// removing exclude each other. A download is cancelled by a new token (so that late reports
// are dropped) and then its task cancelled; a cancelled download shows no error. Each service
// that installs an asset holds one and forwards the fields its windows read.
class AssetDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool installed READ installed NOTIFY installedChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isRemoving READ isRemoving NOTIFY isRemovingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    // Asynchronous work awaited before the asset is deleted (an engine's release).
    using CleanUp = std::function<MainTask()>;

    // Where the services differ.
    struct Behaviour {
        // Keeps the computer awake while a download runs, under this reason; none when unset.
        std::optional<QString> activityReason;
        // What a successful removal clears besides `installed`.
        bool removalClearsUpdate = true;
        bool removalClearsError = true;
    };

    // `installed` is read from disk here.
    explicit AssetDownload(std::shared_ptr<ModelDownload> downloader, QObject* parent = nullptr);
    AssetDownload(std::shared_ptr<ModelDownload> downloader, Behaviour behaviour, QObject* parent = nullptr);

    [[nodiscard]] bool installed() const { return installed_; }
    [[nodiscard]] bool isDownloading() const { return isDownloading_; }
    [[nodiscard]] bool isRemoving() const { return isRemoving_; }
    [[nodiscard]] const std::optional<DownloadUpdate>& update() const { return update_; }
    [[nodiscard]] const DownloadRate& rate() const { return rate_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    // The running download.
    [[nodiscard]] MainTask& task() { return task_; }
    [[nodiscard]] const QUuid& token() const { return token_; }
    void setToken(const QUuid& token);
    [[nodiscard]] const std::shared_ptr<ModelDownload>& downloader() const { return downloader_; }
    [[nodiscard]] const ModelAsset& asset() const { return downloader_->asset(); }

    // Applies one progress report on the main actor: dropped unless a download runs under
    // `token` and the report is not older than the one shown.
    void receive(const QUuid& token, const DownloadUpdate& update);
    // Reads `installed` again from disk.
    void refreshInstalled();

    // Starts installing the asset, unless a download or a removal runs.
    Q_INVOKABLE void download();
    // While a download runs: a new token, then the download's task cancelled. Does nothing
    // otherwise (a removal is never stopped half way).
    Q_INVOKABLE void cancel();
    // Unless a download or a removal runs: awaits `cleanUp` when given, then deletes the asset.
    void remove(CleanUp cleanUp = {});

    // Hands each report of an install to `receive` on the main actor while `owner` lives.
    static DownloadProgress progressOnMainActor(
        QObject* owner, std::function<void(const QUuid&, const DownloadUpdate&)> receive, const QUuid& token);
    // `downloader`'s install on its own executor; await it from a named local.
    static auto installation(std::shared_ptr<ModelDownload> downloader, DownloadProgress progress, std::stop_token stop)
    {
        auto& executor = downloader->executor();
        return runOn(executor, [downloader = std::move(downloader), progress = std::move(progress), stop] {
            downloader->install(progress, stop);
        });
    }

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
    void setInstalled(bool installed);
    void setDownloading(bool downloading);
    void setRemoving(bool removing);
    void setUpdate(std::optional<DownloadUpdate> update);
    void setRate(DownloadRate rate);
    void setErrorMessage(std::optional<QString> message);
    void setTask(MainTask task);

    const std::shared_ptr<ModelDownload> downloader_;
    const Behaviour behaviour_;
    bool installed_ = false;
    bool isDownloading_ = false;
    bool isRemoving_ = false;
    std::optional<DownloadUpdate> update_;
    DownloadRate rate_;
    std::optional<QString> errorMessage_;
    MainTask task_;
    QUuid token_ = QUuid::createUuid();
    std::unique_ptr<ProcessActivity> activity_;
};
