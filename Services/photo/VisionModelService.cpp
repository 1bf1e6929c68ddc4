/*
 * Joins a model's download state and a vision engine into one service whose operations keep out of
 * one another's way. Downloading, cancelling and removing pass to the shared download object,
 * whose change signals are re-emitted here. A description instead runs the engine on its own
 * executor and leaves its result in an outcome shared with the caller. The analyzing flag stays up
 * for the length of that engine call, and while it is up download and remove return without
 * effect.
 */
#include "VisionModelService.h"

#include "FailureDescription.h"
#include "PinnedAssets.h"

#include "Observable.h"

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
    , download_(std::move(downloader),
          { .activityReason = downloadActivityReason, .removalClearsUpdate = false, .removalClearsError = true })
    , engine_(std::move(engine))
{
    connect(&download_, &AssetDownload::installedChanged, this, &VisionModelService::installedChanged);
    connect(&download_, &AssetDownload::isDownloadingChanged, this, &VisionModelService::isDownloadingChanged);
    connect(&download_, &AssetDownload::isRemovingChanged, this, &VisionModelService::isRemovingChanged);
    connect(&download_, &AssetDownload::errorMessageChanged, this, &VisionModelService::errorMessageChanged);
    connect(&download_, &AssetDownload::updateChanged, this, &VisionModelService::updateChanged);
    connect(&download_, &AssetDownload::rateChanged, this, &VisionModelService::rateChanged);
}

VisionModelService::~VisionModelService()
{
    shutDown();
}

void VisionModelService::download()
{
    if (!isAnalyzing_)
        download_.download();
}

void VisionModelService::cancel()
{
    download_.cancel();
}

void VisionModelService::remove()
{
    if (!isAnalyzing_)
        download_.remove();
}

MainTask VisionModelService::describe(QString photo, std::shared_ptr<Description> outcome)
{
    MainTask task = describeTask(std::move(photo), std::move(outcome));
    // A refusal ends without awaiting anything, so the task can be finished already. Storing it
    // would replace the handle of a description still running, the one shutDown cancels.
    if (!task.isFinished())
        description_ = task;
    return task;
}

MainTask VisionModelService::describeTask(QString photo, std::shared_ptr<Description> outcome)
{
    // Only a positive answer is refreshed, and the check below then decides on the refreshed
    // state.
    if (installed())
        download_.refreshInstalled();
    if (!installed()) {
        outcome->failure = notInstalledSentence;
        co_return;
    }
    if (isAnalyzing_ || isDownloading() || isRemoving() || engine_->isShutDown()) {
        outcome->failure = busySentence;
        co_return;
    }
    // Nothing is awaited between the busy check and this line, so two calls on the main thread
    // can't both get past it.
    setAnalyzing(true);
    const std::stop_token stop = co_await MainTask::stopToken();
    // The job holds its own share of the engine and copies of its arguments, so it doesn't reach
    // back into this service from the executor's thread.
    auto work = runOn(engine_->executor(),
        [engine = engine_, photo, directory = asset().directory(), stop] {
            return engine->describe(photo, directory, stop);
        });
    try {
        outcome->text = co_await work;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        outcome->cancelled = FailureDescription::isCancellation(failure);
        outcome->failure = FailureDescription::describe(failure);
    }
    // The handle is cleared before the flag falls. A slot of isAnalyzingChanged may start the next
    // description at once, and clearing afterwards would wipe the handle just stored for it.
    description_ = {};
    setAnalyzing(false);
}

void VisionModelService::shutDown()
{
    // Cancelling comes first, so a running description has been asked to stop before the engine is
    // shut down.
    description_.cancel();
    engine_->shutDown();
}

void VisionModelService::setAnalyzing(bool analyzing)
{
    if (assignIfChanged(isAnalyzing_, analyzing))
        emit isAnalyzingChanged();
}
