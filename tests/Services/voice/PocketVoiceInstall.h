#pragma once

// A verified Pocket voice installation where the voice service looks for one (under the
// application data folder the test has set).
#include "Files.h"
#include "ModelManifest.h"
#include "PinnedAssets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

// The pack's four files copied from `source`, or ten placeholder bytes each when it is empty,
// with the installation record naming their sizes.
inline void installPocketVoices(const QString& source = {})
{
    const ModelAsset asset = PinnedAssets::pocketVoicePack();
    const QString root = asset.directory() + u'/';
    ModelManifest marker;
    marker.sha = asset.revision;
    for (const char* name : { "model.safetensors", "tokenizer.model", "voices/eponine.safetensors", "voices/azelma.safetensors" }) {
        const QString path = QString::fromLatin1(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(root + path).path()));
        if (source.isEmpty()) {
            QFile file(root + path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("0123456789");
        } else {
            ASSERT_TRUE(QFile::copy(source + u'/' + path, root + path));
        }
        marker.siblings.push_back(
            { .rfilename = path, .lfs = ModelManifest::File::LFS { QString(64, u'0'), QFileInfo(root + path).size() } });
    }
    ASSERT_TRUE(Files::writeAtomically(root + QStringLiteral("verified-manifest.json"), marker.encoded()).succeeded());
}
