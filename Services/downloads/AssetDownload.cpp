/*
 * Runs the install and the removal of one asset as coroutines that leave the disk and network work
 * to the downloader's executor. download() and remove() raise their flag before starting the
 * coroutine, and the coroutine lowers it near its end, which keeps the two apart. Progress is
 * posted back to receive(), which filters it by token and time, and the setters store state and
 * emit its signal.
 */
#include "AssetDownload.h"

#include "FailureDescription.h"
#include "MainActor.h"
#include "Observable.h"

#include <QPointer>

AssetDownload::AssetDownload(std::shared_ptr<ModelDownload> downloader, QObject* parent)
    : AssetDownload(std::move(downloader), Behaviour {}, parent)
{
}

AssetDownload::AssetDownload(std::shared_ptr<ModelDownload> downloader, Behaviour behaviour, QObject* parent)
    : QObject(parent)
    , downloader_(std::move(downloader))
    , behaviour_(std::move(behaviour))
{
    // Assigned directly, without a signal, since nothing can be connected to this object yet.
    installed_ = ModelDownload::verifiedInstallation(asset().directory(), asset().revision);
}

void AssetDownload::refreshInstalled()
{
    setInstalled(ModelDownload::verifiedInstallation(asset().directory(), asset().revision));
}

void AssetDownload::download()
{
    if (isDownloading_ || isRemoving_)
        return;
    // The flag and the cleared state come before the task, so nothing of the previous download
    // remains when the first report arrives.
    setDownloading(true);
    setErrorMessage(std::nullopt);
    setUpdate(std::nullopt);
    setRate({});
    const QUuid token = QUuid::createUuid();
    setToken(token);
    setTask(downloadTask(token));
}

void AssetDownload::cancel()
{
    if (!isDownloading_)
        return;
    // isDownloading_ stays true until the task has wound down, so a new download can't start while
    // the cancelled install is still running.
    setToken(QUuid::createUuid());
    task_.cancel();
}

DownloadProgress AssetDownload::progressOnMainActor(
    QObject* owner, std::function<void(const QUuid&, const DownloadUpdate&)> receive, const QUuid& token)
{
    // Each report carries the token it was started with, so one posted before a cancel but
    // delivered after it no longer matches.
    return [owner = QPointer<QObject>(owner), receive = std::move(receive), token](const DownloadUpdate& update) {
        MainActor::post(owner, [receive, token, update] { receive(token, update); });
    };
}

MainTask AssetDownload::downloadTask(QUuid token)
{
    const std::stop_token stop = co_await MainTask::stopToken();
    if (behaviour_.activityReason)
        activity_ = ProcessActivity::begin(*behaviour_.activityReason);
    const DownloadProgress progress = progressOnMainActor(
        this, [this](const QUuid& reportToken, const DownloadUpdate& update) { receive(reportToken, update); }, token);
    // Awaited inside the try, built outside it: GCC 12 mishandles the frame otherwise.
    auto install = installation(downloader_, progress, stop);
    // The exception is kept instead of escaping, so that the steps after the install also run when
    // it fails or is cancelled.
    std::exception_ptr failure;
    try {
        co_await install;
    } catch (...) {
        failure = std::current_exception();
    }
    // The task is cancelled by its handle, which the install notices as its stop token.
    if (failure && !stop.stop_requested() && !FailureDescription::isCancellation(failure))
        setErrorMessage(FailureDescription::describe(failure));
    // A download cancelled during its last file may be complete all the same.
    refreshInstalled();
    activity_.reset();
    setDownloading(false);
    setTask({});
}

void AssetDownload::receive(const QUuid& token, const DownloadUpdate& update)
{
    if (!isDownloading_ || token != token_)
        return;
    // With 12 shown, a report stamped 11 is dropped and another stamped 12 is accepted; before the
    // first report the limit is 0.
    if (update.timestamp < (update_ ? update_->timestamp : 0))
        return;
    setUpdate(update);
    // A report with a negative byte count is still shown but adds no sample to the rate.
    if (update.networkBytes >= 0) {
        rate_.record(update.networkBytes, update.timestamp);
        emit rateChanged();
    }
}

void AssetDownload::remove(CleanUp cleanUp)
{
    if (isDownloading_ || isRemoving_)
        return;
    setRemoving(true);
    removeTask(std::move(cleanUp));
}

MainTask AssetDownload::removeTask(CleanUp cleanUp)
{
    // Deletion waits for this work to end, and isRemoving_ already blocks a new download
    // meanwhile.
    if (cleanUp) {
        MainTask cleaning = cleanUp();
        co_await cleaning;
    }
    // The job holds its own share of the downloader, which therefore lives until the deletion is
    // done.
    auto deletion = runOn(downloader_->executor(), [downloader = downloader_] { downloader->remove(); });
    std::exception_ptr failure;
    try {
        co_await deletion;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failed deletion `installed` keeps its value and only the error is shown.
    if (failure) {
        setErrorMessage(FailureDescription::describe(failure));
    } else {
        setInstalled(false);
        if (behaviour_.removalClearsUpdate)
            setUpdate(std::nullopt);
        if (behaviour_.removalClearsError)
            setErrorMessage(std::nullopt);
    }
    setRemoving(false);
}

void AssetDownload::setToken(const QUuid& token)
{
    // Setting an equal value emits nothing here; the other setters built on assignIfChanged work
    // the same way.
    if (assignIfChanged(token_, token))
        emit tokenChanged();
}

void AssetDownload::setInstalled(bool installed)
{
    if (assignIfChanged(installed_, installed))
        emit installedChanged();
}

void AssetDownload::setDownloading(bool downloading)
{
    if (assignIfChanged(isDownloading_, downloading))
        emit isDownloadingChanged();
}

void AssetDownload::setRemoving(bool removing)
{
    if (assignIfChanged(isRemoving_, removing))
        emit isRemovingChanged();
}

void AssetDownload::setUpdate(std::optional<DownloadUpdate> update)
{
    update_ = std::move(update);
    emit updateChanged();
}

void AssetDownload::setRate(DownloadRate rate)
{
    rate_ = std::move(rate);
    emit rateChanged();
}

void AssetDownload::setErrorMessage(std::optional<QString> message)
{
    if (assignIfChanged(errorMessage_, std::move(message)))
        emit errorMessageChanged();
}

void AssetDownload::setTask(MainTask task)
{
    // Handles are compared by the task they refer to, so storing the same task again emits
    // nothing.
    if (task_.isSameTask(task))
        return;
    task_ = std::move(task);
    emit taskChanged();
}
