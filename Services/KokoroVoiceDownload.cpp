/*
 * Runs the installing and deleting of the voice pack as main-actor coroutines, while the work
 * itself goes to the downloader's executor. A download posts its progress back to the main actor,
 * where receive() checks it against the current token before showing it. The two flags
 * isDownloading_ and isRemoving_ shut each other out and stay set until the coroutine ends its
 * work.
 */
#include "KokoroVoiceDownload.h"

#include "FailureDescription.h"
#include "MainActor.h"
#include "Observable.h"
#include "PinnedAssets.h"

#include <QPointer>

KokoroVoiceDownload::KokoroVoiceDownload(QObject* parent)
    : KokoroVoiceDownload(
        std::make_shared<ModelDownload>(PinnedAssets::kokoroVoicePack(), std::make_unique<ResumableTransfer>()), parent)
{
}

KokoroVoiceDownload::KokoroVoiceDownload(std::shared_ptr<ModelDownload> downloader, QObject* parent)
    : QObject(parent)
    , downloader_(std::move(downloader))
{
    // Assigned directly, not through setInstalled(): nothing can be connected to the signal during
    // construction.
    installed_ = checkInstalled();
}

bool KokoroVoiceDownload::checkInstalled() const
{
    return ModelDownload::verifiedInstallation(downloader_->asset().directory(), downloader_->asset().revision);
}

void KokoroVoiceDownload::download()
{
    if (isDownloading_ || isRemoving_)
        return;
    setDownloading(true);
    setErrorMessage(std::nullopt);
    setUpdate(std::nullopt);
    setRate({});
    const QUuid token = QUuid::createUuid();
    // Set before the task is made, because receive() drops reports whose token differs from
    // token_.
    setToken(token);
    setTask(downloadTask(token));
}

void KokoroVoiceDownload::cancel()
{
    // The token changes first, so a report that is already posted but not yet run no longer
    // matches. isDownloading_ stays true until downloadTask() winds up, and until then download()
    // does nothing.
    setToken(QUuid::createUuid());
    task_.cancel();
}

MainTask KokoroVoiceDownload::downloadTask(QUuid token)
{
    const std::stop_token stop = co_await MainTask::stopToken();
    const DownloadProgress progress = progressReporter(token);
    // Awaited inside the try, built outside it: GCC 12 mishandles the frame otherwise.
    auto installation
        = runOn(downloader_->executor(), [downloader = downloader_, progress, stop] { downloader->install(progress, stop); });
    std::exception_ptr failure;
    try {
        co_await installation;
    } catch (...) {
        failure = std::current_exception();
    }
    // The task is cancelled by its handle, which the install notices as its stop token.
    if (failure && !stop.stop_requested() && !FailureDescription::isCancellation(failure))
        setErrorMessage(FailureDescription::describe(failure));
    // Reached after success, failure and cancellation alike, so the flag follows the installation
    // check and not the way the task ended.
    setInstalled(checkInstalled());
    setDownloading(false);
    setTask({});
}

DownloadProgress KokoroVoiceDownload::progressReporter(const QUuid& token)
{
    // The outer lambda touches no member; self is dereferenced in the posted closure, on the main
    // actor.
    return [owner = QPointer<QObject>(this), self = this, token](const DownloadUpdate& update) {
        MainActor::post(owner, [self, token, update] { self->receive(token, update); });
    };
}

void KokoroVoiceDownload::receive(const QUuid& token, const DownloadUpdate& update)
{
    if (!isDownloading_ || token != token_)
        return;
    // Before the first report the floor is 0. With 12 shown, a report stamped 11 is dropped and a
    // second one stamped 12 is taken.
    if (update.timestamp < (update_ ? update_->timestamp : 0))
        return;
    setUpdate(update);
    // A report with a negative byte count is still shown but adds no sample to the rate.
    if (update.networkBytes >= 0) {
        rate_.record(update.networkBytes, update.timestamp);
        emit rateChanged();
    }
}

void KokoroVoiceDownload::remove(CleanUp cleanUp)
{
    if (isDownloading_ || isRemoving_)
        return;
    // Set before cleanUp is awaited, so a download() or a second remove() during that wait is
    // refused.
    setRemoving(true);
    removeTask(std::move(cleanUp));
}

MainTask KokoroVoiceDownload::removeTask(CleanUp cleanUp)
{
    co_await cleanUp();
    auto deletion = runOn(downloader_->executor(), [downloader = downloader_] { downloader->remove(); });
    std::exception_ptr failure;
    try {
        co_await deletion;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed deletion leaves installed_ and the last report as they were and changes the error
    // text alone.
    if (failure) {
        setErrorMessage(FailureDescription::describe(failure));
    } else {
        setInstalled(false);
        setUpdate(std::nullopt);
        setErrorMessage(std::nullopt);
    }
    setRemoving(false);
}

void KokoroVoiceDownload::setToken(const QUuid& token)
{
    if (assignIfChanged(token_, token))
        emit tokenChanged();
}

void KokoroVoiceDownload::setInstalled(bool installed)
{
    if (assignIfChanged(installed_, installed))
        emit installedChanged();
}

void KokoroVoiceDownload::setDownloading(bool downloading)
{
    if (assignIfChanged(isDownloading_, downloading))
        emit isDownloadingChanged();
}

void KokoroVoiceDownload::setRemoving(bool removing)
{
    if (assignIfChanged(isRemoving_, removing))
        emit isRemovingChanged();
}

void KokoroVoiceDownload::setUpdate(std::optional<DownloadUpdate> update)
{
    update_ = std::move(update);
    emit updateChanged();
}

void KokoroVoiceDownload::setRate(DownloadRate rate)
{
    rate_ = std::move(rate);
    emit rateChanged();
}

void KokoroVoiceDownload::setErrorMessage(std::optional<QString> message)
{
    if (assignIfChanged(errorMessage_, std::move(message)))
        emit errorMessageChanged();
}

void KokoroVoiceDownload::setTask(MainTask task)
{
    if (task_.isSameTask(task))
        return;
    task_ = std::move(task);
    emit taskChanged();
}
