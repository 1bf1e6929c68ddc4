/*
 * Builds a tiny chat model on disk and describes it the way a model hub would, so that download
 * and install code can run against local files. A Python script writes the files, the manifest is
 * then computed from the bytes found in the folder, and that manifest is either stored beside them
 * as a mark of verification or published in the hub's folder layout. The files therefore have to
 * be complete before a manifest is taken.
 */
#include "TinyChatModel.h"

#include "Files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    // EXPECT_ is used because ASSERT_ can't return from a function with a result; after a failed
    // open the caller goes on with empty bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The git blob id: SHA-1 of "blob <size>\0" and the bytes.
QString gitBlobId(const QByteArray& bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The NUL is appended as a char, since a string literal "\0" would add nothing. A 3-byte file
    // is hashed as "blob 3", NUL, then its three bytes.
    hash.addData(QByteArray("blob ") + QByteArray::number(bytes.size()) + '\0');
    hash.addData(bytes);
    return QString::fromLatin1(hash.result().toHex());
}

}

// A failed ASSERT_ leaves only this function, so the caller carries on with whatever files exist.
void TinyChatModel::write(const QString& folder, const QStringList& options)
{
    ASSERT_TRUE(Files::createFolders(folder).succeeded());
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
        QStringList { QStringLiteral(VELMIO_SOURCE_DIR "/tests/Services/fixtures/make_tiny_chat_model.py"), folder }
            + options);
    ASSERT_TRUE(generator.waitForFinished(60'000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
}

ModelManifest TinyChatModel::manifest(const QString& folder, const QString& revision)
{
    ModelManifest manifest { revision, {} };
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        // markVerified() stores its manifest in this same folder; without the skip, a later
        // manifest would list that marker as a model file.
        if (name.endsWith(QLatin1String("-manifest.json")))
            continue;
        const QByteArray bytes = contents(QDir(folder).filePath(name));
        ModelManifest::File file { .rfilename = name };
        if (name.endsWith(QLatin1String(".safetensors"))) {
            file.lfs = ModelManifest::File::LFS {
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), bytes.size() };
            // The real byte count of a .safetensors file is in its LFS record, so this field
            // differs from it.
            file.size = 134;
        } else {
            file.blobId = gitBlobId(bytes);
            file.size = bytes.size();
        }
        manifest.siblings.push_back(file);
    }
    return manifest;
}

void TinyChatModel::markVerified(const QString& folder, const ChatModel& model)
{
    const QByteArray encoded = manifest(folder, model.revision).encoded();
    ASSERT_TRUE(Files::writeAtomically(QDir(folder).filePath(QStringLiteral("verified-manifest.json")), encoded).succeeded());
}

void TinyChatModel::publishManifest(const QString& hubRoot, const QString& repository, const ModelManifest& manifest)
{
    const QString path = hubRoot + QStringLiteral("/api/models/") + repository + QStringLiteral("/revision/") + manifest.sha;
    // The manifest file is named after the revision itself, so the folders to create end one level
    // above it.
    ASSERT_TRUE(Files::createFolders(QFileInfo(path).absolutePath()).succeeded());
    ASSERT_TRUE(Files::writeAtomically(path, manifest.encoded()).succeeded());
}

void TinyChatModel::serve(const QString& hubRoot, const ChatModel& model)
{
    const QString served = hubRoot + u'/' + model.repository + QStringLiteral("/resolve/") + model.revision + u'/';
    // The files come first because manifest() hashes what is on disk.
    write(served);
    publishManifest(hubRoot, model.repository, manifest(served, model.revision));
}
