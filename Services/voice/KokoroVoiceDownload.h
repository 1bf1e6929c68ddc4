#pragma once

#include "AssetDownload.h"

// The Kokoro voice pack's download state; the voice service holds one for its whole life.
class KokoroVoiceDownload : public AssetDownload {
    Q_OBJECT

public:
    // For the pack's asset, with a new transfer of its own.
    explicit KokoroVoiceDownload(QObject* parent = nullptr);
    // `downloader` installs and removes the pack's asset.
    explicit KokoroVoiceDownload(std::shared_ptr<ModelDownload> downloader, QObject* parent = nullptr);
};
