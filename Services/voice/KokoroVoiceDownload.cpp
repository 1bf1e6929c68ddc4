/*
 * Builds the download state on the voice pack's pinned asset and a new ResumableTransfer, unless
 * the caller supplies a shared downloader.
 */
#include "KokoroVoiceDownload.h"

#include "PinnedAssets.h"

KokoroVoiceDownload::KokoroVoiceDownload(QObject* parent)
    : KokoroVoiceDownload(
        std::make_shared<ModelDownload>(PinnedAssets::kokoroVoicePack(), std::make_unique<ResumableTransfer>()), parent)
{
}

KokoroVoiceDownload::KokoroVoiceDownload(std::shared_ptr<ModelDownload> downloader, QObject* parent)
    : AssetDownload(std::move(downloader), parent)
{
}
