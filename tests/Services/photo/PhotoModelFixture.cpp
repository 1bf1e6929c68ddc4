/*
 * Lays out the tiny photo model for tests, either as a hub serves it or as an installed copy, and
 * draws gradient photos. Both layouts write the files first and then build the manifest from that
 * folder, so the order matters.
 */
#include "PhotoModelFixture.h"

#include "TinyChatModel.h"
#include "TinySmolVlm.h"

#include "Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace PhotoModelFixture {

void write(const QString& folder)
{
    velmio::runtime::testing::copyTinySmolVlm(QFile::encodeName(folder).toStdString());
}

void serve(const QString& hubRoot, const ModelAsset& asset)
{
    const QString served = hubRoot + u'/' + asset.repository + QStringLiteral("/resolve/") + asset.revision + u'/';
    write(served);
    TinyChatModel::publishManifest(hubRoot, asset.repository, TinyChatModel::manifest(served, asset.revision));
}

void install(const ModelAsset& asset)
{
    const QString folder = asset.directory();
    write(folder);
    // The marker is the encoded manifest of the files just written.
    const QByteArray marker = TinyChatModel::manifest(folder, asset.revision).encoded();
    ASSERT_TRUE(Files::writeAtomically(QDir(folder).filePath(QStringLiteral("verified-manifest.json")), marker).succeeded());
}

void writePhoto(const QString& path, int width, int height)
{
    QImage photo(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            photo.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    }
    ASSERT_TRUE(photo.save(path, "PNG"));
}

}
