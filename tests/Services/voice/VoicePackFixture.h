#pragma once

// Voice packs made in tests: random files with a manifest of their sizes and digests, written
// into an install folder with the installed marker, as an installation leaves them.
#include "ModelManifest.h"
#include "PinnedAssets.h"
#include "TransferFixture.h"

#include <QCryptographicHash>

#include <utility>
#include <vector>

// A pack's files of random bytes and the manifest naming them with sizes and digests.
struct VoicePackFiles {
    using File = ModelManifest::File;
    ModelManifest manifest;
    std::vector<std::pair<QString, QByteArray>> files;

    VoicePackFiles(const QString& revision, const std::vector<std::pair<QString, qint64>>& sizes, unsigned seed)
    {
        manifest.sha = revision;
        for (const auto& [name, size] : sizes) {
            QByteArray bytes = TransferFixture::randomBytes(size, seed++);
            manifest.siblings.push_back(File { .rfilename = name,
                .lfs = File::LFS {
                    QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), size } });
            files.emplace_back(name, std::move(bytes));
        }
    }

    // The files and the installed marker in `folder`, as an installation leaves them.
    void installIn(const QString& folder, const ModelManifest& marker) const
    {
        for (const auto& [name, bytes] : files)
            TransferFixture::writeFile(folder + name, bytes);
        TransferFixture::writeFile(folder + QStringLiteral("verified-manifest.json"), marker.encoded());
    }
    void installIn(const QString& folder) const { installIn(folder, manifest); }
};

inline VoicePackFiles pocketPack()
{
    return VoicePackFiles(PinnedAssets::pocketRevision,
        { { QStringLiteral("model.safetensors"), 200'000 }, { QStringLiteral("tokenizer.model"), 3'000 },
            { QStringLiteral("voices/eponine.safetensors"), 40'000 },
            { QStringLiteral("voices/azelma.safetensors"), 40'000 } },
        11);
}

inline VoicePackFiles kokoroPack()
{
    return VoicePackFiles(PinnedAssets::kokoroRevision,
        { { QStringLiteral("model.onnx"), 30'000 }, { QStringLiteral("voices.bin"), 20'000 },
            { QStringLiteral("tokens.txt"), 700 } },
        21);
}

// The speech-recognition model's files, small, under their hub paths.
inline VoicePackFiles speechRecognitionModel()
{
    return VoicePackFiles(PinnedAssets::speechRecognitionRevision,
        { { QStringLiteral("onnx/encoder_model_quantized.onnx"), 3'000 },
            { QStringLiteral("onnx/decoder_model_merged_quantized.onnx"), 5'000 },
            { QStringLiteral("config.json"), 200 }, { QStringLiteral("generation_config.json"), 150 },
            { QStringLiteral("preprocessor_config.json"), 100 }, { QStringLiteral("tokenizer.json"), 900 },
            { QStringLiteral("tokenizer_config.json"), 300 } },
        31);
}
