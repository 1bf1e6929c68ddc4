#pragma once

#include "ModelAsset.h"

// The assets besides the chat models, each pinned to one hub revision.
namespace PinnedAssets {

// The hub account that publishes the Kokoro pack's repository; named only here.
inline constexpr auto kokoroRepositoryOwner = "csukuangfj";

inline const QString pocketRevision = QStringLiteral("8843db76457a91db32077edf8dfcd1c0e3e755fd");
// The Pocket pack's revision before the current one; its installations can be adopted.
inline const QString previousPocketRevision = QStringLiteral("00eac05ed3d16bdc3f6b5d598874019c34a89214");
inline const QString kokoroRevision = QStringLiteral("f7b96bb6bef5c5da4d3aa4f4e0498fbbf62dc78b");
inline const QString speechRecognitionRevision = QStringLiteral("51eefc0af78b103839eda9e7e4f4186acc6517fe");

inline ModelAsset photoModel()
{
    return { QStringLiteral("mlx-community/SmolVLM-500M-Instruct-4bit"),
        QStringLiteral("462811eef5e83cee4df69ef545b31cd6adf0cc50"), QStringLiteral("SmolVLM-500M") };
}

inline ModelAsset pocketVoicePack()
{
    return { QStringLiteral("kyutai/pocket-tts-without-voice-cloning"), pocketRevision, QStringLiteral("PocketTTS") };
}

inline ModelAsset kokoroVoicePack()
{
    return { QString::fromLatin1(kokoroRepositoryOwner) + QStringLiteral("/kokoro-multi-lang-v1_0"), kokoroRevision,
        QStringLiteral("Kokoro-82M") };
}

// The Whisper model the voice conversation hears with when it is installed.
inline ModelAsset speechRecognitionModel()
{
    return { QStringLiteral("onnx-community/whisper-base.en"), speechRecognitionRevision, QStringLiteral("whisper-base.en") };
}

}
