// The voice service's catalogue: the Pocket pack's download, cancellation, removal and the
// adoption of an older installation, the Kokoro pack's and the speech-recognition model's
// removal, the voice preview, and reading a reply aloud.
#include "VoiceService.h"

#include "FailureDescription.h"
#include "Message.h"
#include "PinnedAssets.h"
#include "VoiceAudioSession.h"

#include <QFileInfo>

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
    auto release = runOn(actor->queue(), [actor] { actor->unload(); });
    co_await release;
}

}

void VoiceService::setUpVoicePacks()
{
    std::shared_ptr<ModelDownload> pocketDownload = parts_.pocketDownload;
    if (!pocketDownload)
        pocketDownload
            = std::make_shared<ModelDownload>(PinnedAssets::pocketVoicePack(), std::make_unique<ResumableTransfer>());
    // A successful Pocket removal leaves the last error shown.
    pocket_ = std::make_unique<AssetDownload>(std::move(pocketDownload),
        AssetDownload::Behaviour { .activityReason = std::nullopt, .removalClearsUpdate = true, .removalClearsError = false });
    connect(pocket_.get(), &AssetDownload::installedChanged, this, &VoiceService::installedChanged);
    connect(pocket_.get(), &AssetDownload::isDownloadingChanged, this, &VoiceService::isDownloadingChanged);
    connect(pocket_.get(), &AssetDownload::isRemovingChanged, this, &VoiceService::isRemovingChanged);
    connect(pocket_.get(), &AssetDownload::updateChanged, this, &VoiceService::updateChanged);
    connect(pocket_.get(), &AssetDownload::rateChanged, this, &VoiceService::rateChanged);
    connect(pocket_.get(), &AssetDownload::errorMessageChanged, this, &VoiceService::downloadErrorChanged);
    kokoro_ = std::move(parts_.kokoroDownload);
    if (!kokoro_)
        kokoro_ = std::make_unique<KokoroVoiceDownload>();
    connect(kokoro_.get(), &KokoroVoiceDownload::installedChanged, this, &VoiceService::kokoroInstalledChanged);
    // A voice's failure was about the pack it spoke with; installing or removing a pack ends it.
    for (auto changed : { &VoiceService::installedChanged, &VoiceService::kokoroInstalledChanged })
        connect(this, changed, this, [this] { setErrorMessage(std::nullopt); });
    recognition_ = std::move(parts_.recognitionDownload);
    if (!recognition_)
        recognition_ = std::make_unique<AssetDownload>(std::make_shared<ModelDownload>(PinnedAssets::speechRecognitionModel()));
    std::optional<QString> manifest = parts_.voiceManifest;
    if (!manifest && QFileInfo::exists(bundledVoiceManifest))
        manifest = bundledVoiceManifest;
    adoption_ = adoptOlderInstallation(std::move(manifest));
}

// Off the main thread on the installer's own executor, which also orders it before any
// download or removal: every voice file may be hashed in full.
MainTask VoiceService::adoptOlderInstallation(std::optional<QString> manifest)
{
    const std::shared_ptr<ModelDownload>& downloader = pocket_->downloader();
    auto migration = runOn(downloader->executor(), [folder = modelDirectory_, manifest, hub = downloader->options().hubOrigin] {
        try {
            return ModelDownload::migratePocketInstallation(folder, manifest, {}, hub);
        } catch (...) {
            return false;
        }
    });
    const bool adopted = co_await migration;
    if (adopted && !pocket_->isRemoving() && !pocket_->isDownloading())
        pocket_->refreshInstalled();
}

void VoiceService::download()
{
    if (!active_ && !previewing_)
        pocket_->download();
}

void VoiceService::cancelDownload()
{
    pocket_->cancel();
}

void VoiceService::remove()
{
    if (isDownloading() || isRemoving())
        return;
    // Behind a phrase being rendered: voice work ends and the engine goes first, then the files.
    VoiceSynthesisActor* actor = parts_.pocket.get();
    pocket_->remove([this, actor] {
        end(true);
        return releaseEngine(actor);
    });
}

void VoiceService::removeKokoro()
{
    if (kokoro_->isDownloading() || kokoro_->isRemoving())
        return;
    end(true);
    VoiceSynthesisActor* actor = parts_.kokoro.get();
    kokoro_->remove([actor] { return releaseEngine(actor); });
}

void VoiceService::removeRecognition()
{
    if (recognition_->isDownloading() || recognition_->isRemoving())
        return;
    end(false);
    // The session's recogniser reads the model's files.
    recognizer_.reset();
    recognition_->remove();
}

void VoiceService::preview(quint32 voice)
{
    const std::uint32_t chosen = effectiveVoice(voice);
    if (!installed() && !kokoroInstalled())
        return;
    if (isRemoving() || kokoro_->isRemoving() || active_)
        return;
    end(true);
    setPreviewing(true);
    setErrorMessage(std::nullopt);
    previewTask_ = previewTask(chosen, sessionID_);
}

MainTask VoiceService::previewTask(std::uint32_t voice, QUuid id)
{
    std::exception_ptr failure;
    auto speaking = speak(QStringLiteral("Hey, it's nice to meet you. What would you like to talk about?"), voice, id,
        [&failure](std::exception_ptr error) { failure = error; });
    const std::stop_token stop = co_await MainTask::stopToken();
    // Cancelling the preview cancels the speaking it waits for.
    std::stop_callback forward(stop, [speaking]() mutable { speaking.cancel(); });
    co_await speaking;
    if (id != sessionID_)
        co_return;
    if (failure && !FailureDescription::isCancellation(failure))
        setErrorMessage(FailureDescription::describe(failure));
    setPreviewing(false);
    stopPlayback();
    VoiceAudioSession::deactivate();
}

void VoiceService::read(const Message& message, const QUuid& conversationID, std::optional<std::uint32_t> savedVoice)
{
    if (!installed() && !kokoroInstalled())
        return;
    if (isRemoving() || kokoro_->isRemoving())
        return;
    end(false);
    const std::uint32_t voice = effectiveVoice(savedVoice);
    const auto voices = availableVoices();
    const auto found = std::find_if(voices.begin(), voices.end(), [voice](const LocalVoice& v) { return v.id == voice; });
    if (found == voices.end())
        return;
    readAloud_->start(message.id, conversationID, message.text, *found, readAloudRender(voice));
}

ReadAloudPlayback::Render VoiceService::readAloudRender(std::uint32_t voice)
{
    VoiceSynthesisActor* other = &otherActor(voice);
    VoiceSynthesisActor* actor = &actorOf(voice);
    const QString directory = directoryOf(voice);
    return { &other->queue(), [other] { other->unload(); }, &actor->queue(),
        [actor, voice, directory](const QString& phrase, std::stop_token stop) {
            return actor->render(phrase, voice, directory, stop);
        } };
}
