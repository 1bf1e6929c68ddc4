// The voice service's catalogue: the Pocket pack's download, cancellation, removal and the
// adoption of an older installation, the Kokoro pack's removal, the voice preview, and
// reading a reply aloud.
#include "VoiceService.h"

#include "FailureDescription.h"
#include "MainActor.h"
#include "Message.h"
#include "Observable.h"
#include "PinnedAssets.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {

const QString bundledVoiceManifest = QStringLiteral(":/Services/voice-manifest.json");

// Drops the engine of `actor`, behind whatever its queue is running. Clang 14 cannot emit
// -fsanitize=function's check into a free coroutine's resume and destroy parts ("Cannot
// represent a difference across sections"), so this one goes unchecked there.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
MainTask releaseEngine(VoiceSynthesisActor* actor)
{
    // The job and this coroutine hold only a raw pointer, so the actor must outlive both.
    auto release = runOn(actor->queue(), [actor] { actor->unload(); });
    co_await release;
}

}

// The order counts: the downloader must exist before the disk check, which asks it for the folder
// and revision, and before the adoption, which runs on its executor. Parts handed in take
// precedence over the defaults built here.
void VoiceService::setUpVoicePacks()
{
    downloader_ = parts_.pocketDownload;
    if (!downloader_)
        downloader_ = std::make_shared<ModelDownload>(PinnedAssets::pocketVoicePack(), std::make_unique<ResumableTransfer>());
    installed_ = pocketInstalledOnDisk();
    // Ownership moves to kokoro_, so parts_.kokoroDownload is null from here on, whereas the
    // Pocket downloader is shared.
    kokoro_ = std::move(parts_.kokoroDownload);
    if (!kokoro_)
        kokoro_ = std::make_unique<KokoroVoiceDownload>();
    connect(kokoro_.get(), &KokoroVoiceDownload::installedChanged, this, &VoiceService::kokoroInstalledChanged);
    std::optional<QString> manifest = parts_.voiceManifest;
    // Without a manifest in the parts or the resources, the adoption still runs and is given none.
    if (!manifest && QFileInfo::exists(bundledVoiceManifest))
        manifest = bundledVoiceManifest;
    adoption_ = adoptOlderInstallation(std::move(manifest));
}

bool VoiceService::pocketInstalledOnDisk() const
{
    return ModelDownload::verifiedInstallation(downloader_->asset().directory(), downloader_->asset().revision);
}

// Off the main thread on the installer's own executor, which also orders it before any
// download or removal: every voice file may be hashed in full.
MainTask VoiceService::adoptOlderInstallation(std::optional<QString> manifest)
{
    // The job works on copies of the folder, manifest and hub origin, so it reads no member of the
    // service from another thread.
    auto migration = runOn(downloader_->executor(), [folder = modelDirectory_, manifest, hub = downloader_->options().hubOrigin] {
        try {
            return ModelDownload::migratePocketInstallation(folder, manifest, {}, hub);
        } catch (...) {
            // A failed adoption is not reported to the user; the pack merely keeps the installed
            // state found at set-up.
            return false;
        }
    });
    const bool adopted = co_await migration;
    // A download or removal may have begun during the wait. Each settles the installed flag itself
    // when it ends, so the adoption must not interfere.
    if (adopted && !isRemoving_ && !isDownloading_)
        setInstalled(pocketInstalledOnDisk());
}

void VoiceService::download()
{
    // A conversation or preview blocks the download, whereas remove ends them itself.
    if (isDownloading_ || isRemoving_ || active_ || previewing_)
        return;
    setDownloading(true);
    setDownloadError(std::nullopt);
    update_.reset();
    emit updateChanged();
    rate_ = {};
    emit rateChanged();
    // Updates still queued from an earlier download carry its old token, and receive drops them.
    downloadID_ = QUuid::createUuid();
    downloadTask_ = pocketDownloadTask(downloadID_);
}

MainTask VoiceService::pocketDownloadTask(QUuid id)
{
    const std::stop_token stop = co_await MainTask::stopToken();
    // The callback may run away from the main thread, so it only posts a copy of the update;
    // receive then does the work on the main actor.
    const DownloadProgress progress = [owner = QPointer<QObject>(this), self = this, id](const DownloadUpdate& update) {
        MainActor::post(owner, [self, id, update] { self->receive(id, update); });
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
    // A stop asked for by the user is not shown as an error, in whatever form the failure arrives.
    if (failure && !stop.stop_requested() && !FailureDescription::isCancellation(failure))
        setDownloadError(FailureDescription::describe(failure));
    // The disk decides, not the outcome of the task: a download that failed or was cancelled may
    // still leave a complete installation, old or new.
    setInstalled(pocketInstalledOnDisk());
    setDownloading(false);
    downloadTask_ = {};
}

void VoiceService::receive(const QUuid& id, const DownloadUpdate& update)
{
    if (!isDownloading_ || id != downloadID_)
        return;
    // A late update must not turn the progress back. Equal timestamps are let through.
    if (update.timestamp < (update_ ? update_->timestamp : 0))
        return;
    update_ = update;
    emit updateChanged();
    if (update.networkBytes >= 0) {
        rate_.record(update.networkBytes, update.timestamp);
        emit rateChanged();
    }
}

void VoiceService::cancelDownload()
{
    // Progress stops at once, but isDownloading_ holds until the task has ended, so download and
    // remove stay refused until then. With no download running the new token has no effect, since
    // download makes its own.
    downloadID_ = QUuid::createUuid();
    downloadTask_.cancel();
}

void VoiceService::remove()
{
    if (isDownloading_ || isRemoving_)
        return;
    // The flag is raised before end emits its signals, so a listener that answers them with a
    // download, preview or reading is refused.
    setRemoving(true);
    end(true);
    pocketRemoval();
}

// isRemoving_ stays true across both waits, which keeps new downloads, previews and readings away
// from an engine and files that are going.
MainTask VoiceService::pocketRemoval()
{
    // Behind a phrase being rendered: the engine goes first, then the files.
    auto release = releaseEngine(parts_.pocket.get());
    co_await release;
    auto deletion = runOn(downloader_->executor(), [downloader = downloader_] { downloader->remove(); });
    std::exception_ptr failure;
    try {
        co_await deletion;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failure installed_ keeps its value and the reason appears as the download error.
    // Only success clears the progress.
    if (failure) {
        setDownloadError(FailureDescription::describe(failure));
    } else {
        setInstalled(false);
        update_.reset();
        emit updateChanged();
    }
    setRemoving(false);
}

void VoiceService::removeKokoro()
{
    if (kokoro_->isDownloading() || kokoro_->isRemoving())
        return;
    end(true);
    VoiceSynthesisActor* actor = parts_.kokoro.get();
    // The unloading is passed in as a step for the Kokoro downloader to run, because that object
    // carries out the removal and keeps its own removing state.
    kokoro_->remove([actor] { return releaseEngine(actor); });
}

void VoiceService::preview(quint32 voice)
{
    // The requested voice may not be installed, so the preview may speak with the substitute that
    // effectiveVoice picks.
    const std::uint32_t chosen = effectiveVoice(voice);
    if (!installed_ && !kokoroInstalled())
        return;
    // An open conversation is not interrupted by a preview, while read does end one.
    if (isRemoving_ || kokoro_->isRemoving() || active_)
        return;
    // This must come before sessionID_ is passed on: end renews the token, and a task given the
    // old one would count as stale from its start.
    end(true);
    setPreviewing(true);
    setErrorMessage(std::nullopt);
    previewTask_ = previewTask(chosen, sessionID_);
}

MainTask VoiceService::previewTask(std::uint32_t voice, QUuid id)
{
    // The callback writes to this variable in the coroutine's frame, which stays alive while the
    // speaking is awaited below.
    std::exception_ptr failure;
    auto speaking = speak(QStringLiteral("Hey, it's nice to meet you. What would you like to talk about?"), voice, id,
        [&failure](std::exception_ptr error) { failure = error; });
    // If a stop was requested before the callback is registered, std::stop_callback calls it
    // during construction, so an early cancellation is not lost.
    const std::stop_token stop = co_await MainTask::stopToken();
    // Cancelling the preview cancels the speaking it waits for.
    std::stop_callback forward(stop, [speaking]() mutable { speaking.cancel(); });
    co_await speaking;
    // A renewed token means end or a newer preview has taken over. The previewing flag, the error
    // and the playback then belong to the successor and must be left alone.
    if (id != sessionID_)
        co_return;
    if (failure && !FailureDescription::isCancellation(failure))
        setErrorMessage(FailureDescription::describe(failure));
    setPreviewing(false);
    stopPlayback();
}

void VoiceService::read(const Message& message, const QUuid& conversationID, std::optional<std::uint32_t> savedVoice)
{
    if (!installed_ && !kokoroInstalled())
        return;
    if (isRemoving_ || kokoro_->isRemoving())
        return;
    // Passing false ends the current speech but leaves the engines loaded, so reading on with the
    // same voice family need not load its engine again.
    end(false);
    const std::uint32_t voice = effectiveVoice(savedVoice);
    const auto voices = availableVoices();
    const auto found = std::find_if(voices.begin(), voices.end(), [voice](const LocalVoice& v) { return v.id == voice; });
    // effectiveVoice can return 6 with no voice on offer, so the id is looked up again; the entry
    // found is also what the playback is given.
    if (found == voices.end())
        return;
    readAloud_->start(message.id, conversationID, message.text, *found, readAloudRender(voice));
}

ReadAloudPlayback::Render VoiceService::readAloudRender(std::uint32_t voice)
{
    // The result pairs the other family's queue and unload step with this family's queue and
    // render step, so each runs on the queue of its own actor. The pointers are not owning: the
    // actors must outlive any reading that uses them.
    VoiceSynthesisActor* other = &otherActor(voice);
    VoiceSynthesisActor* actor = &actorOf(voice);
    // Voice 7 takes the Pocket folder and voice 103 the Kokoro one. The path is copied into the
    // render step, which therefore does not need the service.
    const QString directory = voice < 100 ? modelDirectory_ : kokoroDirectory_;
    return { &other->queue(), [other] { other->unload(); }, &actor->queue(),
        [actor, voice, directory](const QString& phrase, std::stop_token stop) {
            return actor->render(phrase, voice, directory, stop);
        } };
}

void VoiceService::setInstalled(bool installed)
{
    // As in the setters below, the signal goes out only on a real change, so setting the same
    // value twice is harmless.
    if (assignIfChanged(installed_, installed))
        emit installedChanged();
}

void VoiceService::setDownloading(bool downloading)
{
    if (assignIfChanged(isDownloading_, downloading))
        emit isDownloadingChanged();
}

void VoiceService::setRemoving(bool removing)
{
    if (assignIfChanged(isRemoving_, removing))
        emit isRemovingChanged();
}

void VoiceService::setDownloadError(std::optional<QString> message)
{
    if (assignIfChanged(downloadError_, std::move(message)))
        emit downloadErrorChanged();
}
