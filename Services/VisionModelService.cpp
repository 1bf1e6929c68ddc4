/*
 * Keeps the on-device photo model installed or removed and runs photo descriptions with it.
 * Downloads and removals run on the downloader's executor and analyses on the engine's, while the
 * coroutines here wait for them and then update the flags and emit the signals. The downloading,
 * analyzing and removing flags exclude one another, so model files are not replaced or deleted by
 * this service while it analyzes a photo. What counts as installed is read from disk by
 * checkInstalled, with installed_ as the last known answer.
 */
#include "VisionModelService.h"

#include "FailureDescription.h"
#include "PinnedAssets.h"

#include "MainActor.h"
#include "Observable.h"

#include <QPointer>

namespace {

const QString downloadActivityReason = QStringLiteral("Downloading an on-device AI model");

}

VisionModelService::VisionModelService(QObject* parent)
    : VisionModelService(std::make_shared<ModelDownload>(PinnedAssets::photoModel(), std::make_unique<ResumableTransfer>()),
        std::make_shared<VisionEngine>(), parent)
{
}

VisionModelService::VisionModelService(
    std::shared_ptr<ModelDownload> downloader, std::shared_ptr<VisionEngine> engine, QObject* parent)
    : QObject(parent)
    , downloader_(std::move(downloader))
    , engine_(std::move(engine))
{
    installed_ = checkInstalled();
}

VisionModelService::~VisionModelService()
{
    shutDown();
}

bool VisionModelService::checkInstalled() const
{
    return ModelDownload::verifiedInstallation(downloader_->asset().directory(), downloader_->asset().revision);
}

void VisionModelService::download()
{
    // A refused call changes nothing and shows no error; the running work keeps its state.
    if (isDownloading_ || isAnalyzing_ || isRemoving_)
        return;
    setDownloading(true);
    setErrorMessage(std::nullopt);
    rate_ = {};
    emit rateChanged();
    setUpdate(std::nullopt);
    // The new token ties progress to this run. Updates an earlier run had already posted carry
    // another token and are dropped in receive.
    downloadID_ = QUuid::createUuid();
    operation_ = downloadTask(downloadID_);
}

void VisionModelService::cancel()
{
    if (!isDownloading_)
        return;
    // Renewing the token silences progress that is already posted. isDownloading_ stays true until
    // downloadTask has wound down, so no second download can start over one that is still
    // stopping.
    downloadID_ = QUuid::createUuid();
    operation_.cancel();
}

MainTask VisionModelService::downloadTask(QUuid token)
{
    const std::stop_token stop = co_await MainTask::stopToken();
    downloadActivity_ = ProcessActivity::begin(downloadActivityReason);
    // Progress is posted to the main actor instead of touching the service directly. The QPointer
    // becomes null when the service is destroyed, and the token tells receive which run the update
    // belongs to.
    const DownloadProgress progress = [owner = QPointer<QObject>(this), self = this, token](const DownloadUpdate& update) {
        MainActor::post(owner, [self, token, update] { self->receive(token, update); });
    };
    // Awaited inside the try, built outside it: GCC 12 mishandles the frame otherwise.
    auto installation
        = runOn(downloader_->executor(), [downloader = downloader_, progress, stop] { downloader->install(progress, stop); });
    std::exception_ptr failure;
    try {
        co_await installation;
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled download shows no error. The stop token is tested too, because a stopped
    // transfer may surface as some other kind of failure.
    if (failure && !stop.stop_requested() && !FailureDescription::isCancellation(failure))
        setErrorMessage(FailureDescription::describe(failure));
    // A download cancelled during its last file may be complete all the same.
    setInstalled(checkInstalled());
    // isDownloading_ falls only after the error and installed state are settled, so a listener to
    // its signal reads the final result.
    downloadActivity_.reset();
    setDownloading(false);
    operation_ = {};
}

void VisionModelService::receive(const QUuid& token, const DownloadUpdate& update)
{
    if (!isDownloading_ || token != downloadID_)
        return;
    // Updates older than the one shown are dropped, while one with an equal timestamp passes.
    // Without an earlier update the comparison is with 0.
    if (update.timestamp < (update_ ? update_->timestamp : 0))
        return;
    setUpdate(update);
    // A negative byte count still updates the progress shown but is kept out of the rate.
    if (update.networkBytes >= 0) {
        rate_.record(update.networkBytes, update.timestamp);
        emit rateChanged();
    }
}

void VisionModelService::remove()
{
    if (isDownloading_ || isAnalyzing_ || isRemoving_)
        return;
    setRemoving(true);
    operation_ = removeTask();
}

MainTask VisionModelService::removeTask()
{
    // The job holds its own reference to the downloader, so the downloader outlives the service if
    // needed.
    auto deletion = runOn(downloader_->executor(), [downloader = downloader_] { downloader->remove(); });
    std::exception_ptr failure;
    try {
        co_await deletion;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed removal leaves installed_ as it was and reports the reason. describeTask checks the
    // disk again before it relies on that flag.
    if (failure) {
        setErrorMessage(FailureDescription::describe(failure));
    } else {
        setInstalled(false);
        setErrorMessage(std::nullopt);
    }
    setRemoving(false);
    operation_ = {};
}

MainTask VisionModelService::describe(QString photo, std::shared_ptr<Description> outcome)
{
    MainTask task = describeTask(std::move(photo), std::move(outcome));
    // A call refused at once is already finished here. Storing it would overwrite the handle of a
    // running analysis, which shutDown needs in order to cancel it.
    if (!task.isFinished())
        description_ = task;
    return task;
}

MainTask VisionModelService::describeTask(QString photo, std::shared_ptr<Description> outcome)
{
    // The files may have gone since the last check. This test only ever lowers the flag; it does
    // not pick up a model that has appeared meanwhile.
    if (installed_ && !checkInstalled())
        setInstalled(false);
    if (!installed_) {
        outcome->failure = notInstalledSentence;
        co_return;
    }
    // No co_await lies between this test and setAnalyzing, so a second call cannot slip in between
    // them.
    if (isAnalyzing_ || isDownloading_ || isRemoving_ || engine_->isShutDown()) {
        outcome->failure = busySentence;
        co_return;
    }
    setAnalyzing(true);
    const std::stop_token stop = co_await MainTask::stopToken();
    auto work = runOn(engine_->executor(),
        [engine = engine_, photo, directory = downloader_->asset().directory(), stop] {
            return engine->describe(photo, directory, stop);
        });
    try {
        outcome->text = co_await work;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A cancelled analysis fills failure as well, so a caller that wants to stay quiet about
        // cancellation must look at cancelled first.
        outcome->cancelled = FailureDescription::isCancellation(failure);
        outcome->failure = FailureDescription::describe(failure);
    }
    description_ = {};
    setAnalyzing(false);
}

void VisionModelService::shutDown()
{
    // The running analysis is asked to stop before its engine is shut down. Later calls to
    // describe are turned away by the isShutDown test.
    description_.cancel();
    engine_->shutDown();
}

void VisionModelService::setInstalled(bool installed)
{
    if (assignIfChanged(installed_, installed))
        emit installedChanged();
}

void VisionModelService::setDownloading(bool downloading)
{
    if (assignIfChanged(isDownloading_, downloading))
        emit isDownloadingChanged();
}

void VisionModelService::setAnalyzing(bool analyzing)
{
    if (assignIfChanged(isAnalyzing_, analyzing))
        emit isAnalyzingChanged();
}

void VisionModelService::setRemoving(bool removing)
{
    if (assignIfChanged(isRemoving_, removing))
        emit isRemovingChanged();
}

void VisionModelService::setErrorMessage(std::optional<QString> message)
{
    if (assignIfChanged(errorMessage_, std::move(message)))
        emit errorMessageChanged();
}

void VisionModelService::setUpdate(std::optional<DownloadUpdate> update)
{
    // Unlike the other setters this one signals each time, without comparing old and new.
    update_ = std::move(update);
    emit updateChanged();
}
