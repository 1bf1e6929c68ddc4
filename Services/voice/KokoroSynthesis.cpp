/*
 * Keeps one speech engine on a serial executor and renders phrases with it. Loading, rendering,
 * unloading and the loaded check all run as jobs there, so engine_ is touched by one job at a time
 * and needs no lock.
 */
#include "KokoroSynthesis.h"

#include "CancellationError.h"
#include "ExecutorCall.h"
#include "ForegroundWork.h"
#include "ModelDownload.h"
#include "ModelFailure.h"
#include "PinnedAssets.h"
#include "VoiceAudio.h"

#include <algorithm>

KokoroSynthesis::KokoroSynthesis(KokoroONNX::PhonemizerFactory phonemizer)
    : phonemizer_(std::move(phonemizer))
{
}

KokoroSynthesis::~KokoroSynthesis()
{
    worker_.sync([this] { engine_.reset(); });
}

void KokoroSynthesis::prepare(const QString& directory, std::stop_token stop)
{
    callOn(worker_, [&] {
        const ForegroundWork::Hold work(ForegroundWork::shared());
        CancellationError::check(stop);
        if (!engine_) {
            if (!ModelDownload::verifiedInstallation(directory, PinnedAssets::kokoroRevision))
                throw ModelFailure::message(QStringLiteral("Download Kokoro in Settings → Models first."));
            // If the constructor throws, engine_ stays empty and the next call tries the load
            // again.
            engine_ = std::make_unique<KokoroONNX>(directory, phonemizer_);
        }
        // A stop requested during the load throws here, but the engine stays loaded for the next
        // call.
        CancellationError::check(stop);
    });
}

QByteArray KokoroSynthesis::render(const QString& text, std::uint32_t voice, const QString& directory,
    std::stop_token stop)
{
    return callOn(worker_, [&] {
        const ForegroundWork::Hold work(ForegroundWork::shared());
        CancellationError::check(stop);
        if (std::find(voices.begin(), voices.end(), voice) == voices.end())
            throw ModelFailure::message(QStringLiteral("Choose a downloaded voice in Models."));
        // This runs on the executor already, so it relies on callOn running a nested job in place;
        // queueing it and waiting would never end.
        prepare(directory, stop);
        // Voice 103 becomes speaker 3. The search above limits the result to 2 to 18, within the
        // engine's range.
        const QByteArray samples = engine_->render(text, int(voice) - 100);
        CancellationError::check(stop);
        return VoiceAudio::prepare(samples);
    });
}

void KokoroSynthesis::unload()
{
    callOn(worker_, [this] { engine_.reset(); });
}

bool KokoroSynthesis::isLoaded()
{
    return callOn(worker_, [this] { return engine_ != nullptr; });
}
