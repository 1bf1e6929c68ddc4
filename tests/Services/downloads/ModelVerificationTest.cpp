/*
 * Checks model files on disk against manifest entries, first one file at a time, then as whole
 * installation folders. The single-file tests call ModelDownload::verify() directly and look at
 * digests, failure sentences, progress points and cancellation. The folder tests use install() to
 * write files together with a verified-manifest.json, the marker, and then ask
 * verifiedInstallation() or migratePocketInstallation() for a verdict. Adoption also reads a voice
 * manifest from a second temporary folder. Since the files are real, what one step leaves in the
 * folder is still there for the next.
 */
#include "CancellationError.h"
#include "ModelDownload.h"
#include "ModelFailure.h"
#include "PinnedAssets.h"
#include "TransferFixture.h"

#include <gmock/gmock.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

using namespace TransferFixture;
using File = ModelManifest::File;
using ::testing::ElementsAre;

namespace {

// toHex() gives lower-case digits, and that matters: the same digest in upper case counts as a
// mismatch in verify().
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

File lfsEntry(const QString& path, const QByteArray& bytes)
{
    // The outer size is 134 whatever the content, and only the LFS record holds the real length.
    // Entries like this pass for 2000-byte files, so the size that counts must come from the LFS
    // record when there is one.
    return File { path, {}, {}, 134, File::LFS { sha256Of(bytes), bytes.size() } };
}

// The sentence of the ModelFailure that verify() throws, with its case.
std::pair<QString, ModelFailure::Case> verificationFailure(const QString& path, const File& entry)
{
    try {
        ModelDownload::verify(path, entry);
    } catch (const ModelFailure& failure) {
        return { failure.description(), failure.kind() };
    }
    // Reached when nothing was thrown. The case is only a filler here, so a caller expecting
    // success compares the sentence alone.
    return { QStringLiteral("verified"), ModelFailure::Case::message };
}

// The order matters: tests pick files and manifest entries by index, for example 2 for eponine and
// 3 for azelma.
const std::vector<QString> pocketPaths { QStringLiteral("model.safetensors"), QStringLiteral("tokenizer.model"),
    QStringLiteral("voices/eponine.safetensors"), QStringLiteral("voices/azelma.safetensors") };

}

// Takes the expected digests from outside tools, so git and sha256sum must be on the PATH.
TEST(ModelVerification, DigestsAgreeWithGitAndSha256sum)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("abc"));
    writeFile(path, "abc");
    QProcess git;
    git.start(QStringLiteral("git"), { QStringLiteral("hash-object"), path });
    git.waitForFinished();
    const QString blobId = QString::fromLatin1(git.readAllStandardOutput()).trimmed();
    // Git hashes a header before the content: "blob ", the length in decimal and a zero byte. For
    // abc that is 7 + 3 = 10 bytes, and the 10 must be passed because the literal would otherwise
    // end at its zero byte.
    EXPECT_EQ(blobId, QString::fromLatin1(QCryptographicHash::hash(QByteArray("blob 3\0abc", 10), QCryptographicHash::Sha1).toHex()));
    EXPECT_NO_THROW(ModelDownload::verify(path, File { QStringLiteral("abc"), {}, blobId, 3 }));

    QProcess sha256sum;
    sha256sum.start(QStringLiteral("sha256sum"), { path });
    sha256sum.waitForFinished();
    // sha256sum prints the digest, then blanks and the file name, so the first field is the
    // digest.
    const QString digest = QString::fromLatin1(sha256sum.readAllStandardOutput()).section(u' ', 0, 0);
    EXPECT_NO_THROW(ModelDownload::verify(path, File { QStringLiteral("abc"), {}, {}, {}, File::LFS { digest, 3 } }));
}

TEST(ModelVerification, EachMismatchHasItsSentence)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("f"));
    const QByteArray bytes = randomBytes(3000);
    writeFile(path, bytes);
    // The zero byte is joined on as a one-byte array because a string literal would stop short of
    // it.
    const QString blobId = QString::fromLatin1(
        QCryptographicHash::hash("blob 3000" + QByteArray(1, '\0') + bytes, QCryptographicHash::Sha1).toHex());
    struct Mismatch {
        const char* fault;
        File entry;
        const char* sentence;
        ModelFailure::Case kind;
    };
    // A row departs from a good entry in one respect, so its sentence can be traced to that fault.
    // The first row has the true digest but 2999 for 3000 bytes, so size alone must reject it. An
    // absent size is a mismatch too, not a check to skip. With neither LFS record nor blob id the
    // kind is message instead of integrity.
    const Mismatch cases[] = {
        { "wrong size", File { "f", {}, {}, 2999, File::LFS { sha256Of(bytes), 2999 } },
            "A model file was incomplete. Please retry the download.", ModelFailure::Case::integrity },
        { "no expected size", File { "f", {}, blobId }, "A model file was incomplete. Please retry the download.",
            ModelFailure::Case::integrity },
        { "upper-case digest", File { "f", {}, {}, {}, File::LFS { sha256Of(bytes).toUpper(), 3000 } },
            "A model file failed its integrity check. Please retry.", ModelFailure::Case::integrity },
        { "other blob id", File { "f", {}, QString(40, u'0'), 3000 },
            "A model configuration file failed verification. Please retry.", ModelFailure::Case::integrity },
        { "no digest at all", File { "f", {}, {}, 3000 },
            "Missing model integrity information. Please try again later.", ModelFailure::Case::message },
    };
    for (const Mismatch& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto [sentence, kind] = verificationFailure(path, c.entry);
        EXPECT_EQ(sentence, QString::fromLatin1(c.sentence));
        EXPECT_EQ(kind, c.kind);
    }
    // Counterpart to the "no expected size" row: the same blob id passes once the size is given,
    // so the missing size was the only reason for that failure.
    EXPECT_EQ(verificationFailure(path, File { "f", {}, blobId, 3000 }).first, QStringLiteral("verified"));
}

TEST(ModelVerification, ProgressComesEvery64MebibytesAndAtTheEnd)
{
    QTemporaryDir folder;
    struct Sized {
        qint64 size;
        std::vector<qint64> points;
    };
    // 100 << 20 is 104857600 bytes: one full step at 67108864, then the end. A single byte never
    // fills a step and reports just its end, 1.
    for (const Sized& c : { Sized { 100 << 20, { 64 << 20, 100 << 20 } }, Sized { 1, { 1 } } }) {
        SCOPED_TRACE(c.size);
        const QString path = folder.filePath(QStringLiteral("f"));
        writeFile(path, QByteArray(c.size, 'v'));
        // The digest does not matter here: progress is reported before it is compared.
        const File entry { "f", {}, {}, {}, File::LFS { QStringLiteral("unknown"), c.size } };
        std::vector<qint64> points;
        EXPECT_THROW(ModelDownload::verify(path, entry, [&](qint64 hashed) { points.push_back(hashed); }), ModelFailure);
        EXPECT_EQ(points, c.points);
    }
}

// The token is stopped before verify() starts and the entry fits the file, so nothing but the
// token can cause the exception, even for three bytes.
TEST(ModelVerification, CancellationStopsHashing)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("f"));
    writeFile(path, "abc");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ModelDownload::verify(path, lfsEntry(QStringLiteral("f"), "abc"), {}, stop.get_token()),
        CancellationError);
}

class InstallationCheckTest : public ::testing::Test {
protected:
    // Writes the files and lists them in the marker from the same bytes, so both agree at first.
    // Entries in `extra` go into the marker only, with no file behind them. A later call replaces
    // the marker but removes no file of an earlier one.
    void install(const QString& revision, const std::vector<std::pair<QString, QByteArray>>& files,
        std::vector<File> extra = {})
    {
        ModelManifest manifest { revision, {} };
        for (const auto& [path, bytes] : files) {
            writeFile(folder_.filePath(path), bytes);
            manifest.siblings.push_back(lfsEntry(path, bytes));
        }
        manifest.siblings.insert(manifest.siblings.end(), extra.begin(), extra.end());
        writeFile(folder_.filePath(QStringLiteral("verified-manifest.json")), manifest.encoded());
    }
    std::vector<std::pair<QString, QByteArray>> pocketFiles() const
    {
        std::vector<std::pair<QString, QByteArray>> files;
        unsigned seed = 10;
        // Seeds run from 10 to 13 in the order of pocketPaths, so index i of the result belongs to
        // pocketPaths[i].
        for (const QString& path : pocketPaths)
            files.emplace_back(path, randomBytes(2000, seed++));
        return files;
    }
    QString manifestPath() const { return folder_.filePath(QStringLiteral("verified-manifest.json")); }
    // The bundled voice manifest at the current revision for `files`, written into resources_.
    ModelManifest currentVoiceManifest(const std::vector<std::pair<QString, QByteArray>>& files)
    {
        ModelManifest current { PinnedAssets::pocketRevision, {} };
        for (const auto& [path, bytes] : files)
            current.siblings.push_back(lfsEntry(path, bytes));
        writeFile(resources_.filePath(QStringLiteral("voice-manifest.json")), current.encoded());
        return current;
    }

    QTemporaryDir folder_;
    QTemporaryDir resources_;
};

TEST_F(InstallationCheckTest, MarkerAndSizesDecide)
{
    // Nothing is installed yet: a missing marker means no, not an error.
    EXPECT_FALSE(ModelDownload::verifiedInstallation(folder_.path(), PinnedAssets::kokoroRevision));
    install(PinnedAssets::kokoroRevision, { { QStringLiteral("model.onnx"), "onnx" } });
    EXPECT_TRUE(ModelDownload::verifiedInstallation(folder_.path(), PinnedAssets::kokoroRevision));
    EXPECT_FALSE(ModelDownload::verifiedInstallation(folder_.path(), PinnedAssets::pocketRevision));
    ::truncate(QFile::encodeName(folder_.filePath(QStringLiteral("model.onnx"))).constData(), 3);
    // The marker is unchanged, but model.onnx now has 3 bytes instead of the 4 recorded.
    EXPECT_FALSE(ModelDownload::verifiedInstallation(folder_.path(), PinnedAssets::kokoroRevision));

    // config.json is listed with size 0 and not written, so a missing file must not pass for an
    // empty one.
    install(QStringLiteral("abc"), { { QStringLiteral("model.safetensors"), "w" } },
        { File { QStringLiteral("config.json"), {}, QStringLiteral("00"), 0 } });
    EXPECT_FALSE(ModelDownload::verifiedInstallation(folder_.path(), QStringLiteral("abc")));
    // The single listed file is present with the right size, and the answer is still no.
    // model.safetensors remains on disk from the step before, but this marker doesn't list it.
    install(QStringLiteral("abc"), { { QStringLiteral("config.json"), "{}" } });
    EXPECT_FALSE(ModelDownload::verifiedInstallation(folder_.path(), QStringLiteral("abc")));
}

TEST_F(InstallationCheckTest, PocketInstallationNeedsExactlyItsFourFiles)
{
    install(PinnedAssets::pocketRevision, pocketFiles());
    EXPECT_TRUE(ModelDownload::verifiedInstallation(folder_.path(), PinnedAssets::pocketRevision));
    auto five = pocketFiles();
    // The fifth file is present and listed correctly, so its mere presence in the set has to cause
    // the refusal.
    five.emplace_back(QStringLiteral("voices/third.safetensors"), "x");
    install(PinnedAssets::pocketRevision, five);
    EXPECT_FALSE(ModelDownload::verifiedInstallation(folder_.path(), PinnedAssets::pocketRevision));
}

TEST_F(InstallationCheckTest, OlderPocketInstallationIsAdoptedOnlyWhenEveryFileMatchesAndVerifies)
{
    const auto files = pocketFiles();
    const ModelManifest current = currentVoiceManifest(files);
    const QString currentPath = resources_.filePath(QStringLiteral("voice-manifest.json"));

    struct Adoption {
        const char* situation;
        std::function<void()> prepare;
        bool adopted;
    };
    const Adoption cases[] = {
        { "same files, one more in the old marker", [&] {
             // No voices/old.safetensors exists on disk. Adoption must therefore look only at the
             // entries the current manifest names.
             install(PinnedAssets::previousPocketRevision, files, { File { QStringLiteral("voices/old.safetensors"), {}, {}, 1,
                 File::LFS { QStringLiteral("aa"), 1 } } });
         }, true },
        { "another digest in the old marker", [&] {
             install(PinnedAssets::previousPocketRevision, files);
             ModelManifest old = ModelManifest::decode(readFile(manifestPath()));
             // The files on disk stay right; only the old marker's word for eponine differs from
             // the current manifest.
             old.siblings[2].lfs->sha256 = QString(64, u'1');
             writeFile(manifestPath(), old.encoded());
         }, false },
        { "old entry without an LFS record", [&] {
             install(PinnedAssets::previousPocketRevision, files);
             ModelManifest old = ModelManifest::decode(readFile(manifestPath()));
             old.siblings[0].lfs.reset();
             // Fills in the true size, 2000, so that the lost digest remains the only reason to
             // refuse.
             old.siblings[0].size = files[0].second.size();
             writeFile(manifestPath(), old.encoded());
         }, false },
        { "old marker lacks a file", [&] {
             // The fourth file is then written with the right bytes, yet the old marker doesn't
             // list it, and correct content alone is not enough.
             install(PinnedAssets::previousPocketRevision, { files[0], files[1], files[2] });
             writeFile(folder_.filePath(files[3].first), files[3].second);
         }, false },
        { "old marker at a third revision", [&] { install(QString(40, u'3'), files); }, false },
    };
    for (const Adoption& c : cases) {
        SCOPED_TRACE(c.situation);
        c.prepare();
        // Must be read after prepare(), which rewrites the marker for its own case.
        const QByteArray before = readFile(manifestPath());
        EXPECT_EQ(ModelDownload::migratePocketInstallation(folder_.path(), currentPath), c.adopted);
        if (c.adopted) {
            // The marker becomes the current manifest as a whole, so the extra old entry is gone.
            EXPECT_EQ(ModelManifest::decode(readFile(manifestPath())), current);
            // Installed now: later starts answer true without reading the manifest.
            EXPECT_TRUE(ModelDownload::migratePocketInstallation(folder_.path(), QStringLiteral("/nonexistent")));
        } else {
            EXPECT_EQ(readFile(manifestPath()), before);
        }
    }
}

TEST_F(InstallationCheckTest, TamperedVoiceFileFailsAdoptionAndKeepsTheOldMarker)
{
    const auto files = pocketFiles();
    const ModelManifest current = currentVoiceManifest(files);
    const QString currentPath = resources_.filePath(QStringLiteral("voice-manifest.json"));
    install(PinnedAssets::previousPocketRevision, files);
    QByteArray tampered = files[3].second;
    // Flips one bit and keeps the length, so only hashing can notice the change.
    tampered[100] = static_cast<char>(tampered[100] ^ 1);
    writeFile(folder_.filePath(files[3].first), tampered);
    const QByteArray before = readFile(manifestPath());

    // A marker that disagrees gives false, but a file that fails its digest throws.
    EXPECT_THROW(ModelDownload::migratePocketInstallation(folder_.path(), currentPath), ModelFailure);
    // Without a voice manifest there is nothing to adopt to, so the same folder gives false and no
    // exception.
    EXPECT_FALSE(ModelDownload::migratePocketInstallation(folder_.path(), std::nullopt));
    EXPECT_EQ(readFile(manifestPath()), before);
}
