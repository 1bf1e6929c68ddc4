/*
 * Runs ModelDownload against a hub process on the loopback interface and compares the resulting
 * folder, the progress reports and the hub's request log with what is expected. A test first
 * publishes files and a manifest under the hub's root, or puts a bundled manifest into the
 * resource folder, and then calls install(). The digests come from the git and sha256sum programs,
 * so they are computed independently of the code under test. Tests that install twice clear the
 * request log in between, so that the later expectations see the second run alone.
 */
#include "CancellationError.h"
#include "LoopbackHub.h"
#include "ModelDownload.h"
#include "ModelFailure.h"
#include "PinnedAssets.h"
#include "TransferFailure.h"
#include "TransferFixture.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>

using namespace TransferFixture;
using File = ModelManifest::File;
using Phase = DownloadUpdate::Phase;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// Returns the first word the program prints. sha256sum prints the digest, spaces and the path, so
// the cut at the first space leaves the digest; git hash-object prints the id and a newline, which
// trimmed() removes. A program that fails to start gives an empty string rather than an error.
QString tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished();
    return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0).trimmed();
}

QString gitBlobId(const QString& path) { return tool(QStringLiteral("git"), { QStringLiteral("hash-object"), path }); }
QString sha256(const QString& path) { return tool(QStringLiteral("sha256sum"), { path }); }

std::vector<QString> details(const Reports& reports)
{
    std::vector<QString> found;
    for (const DownloadUpdate& update : reports.all())
        found.push_back(update.detail);
    return found;
}

// Reduces each request to the last segment of its path, in the order the hub saw them. A manifest
// request ends in the revision, so it shows up as the revision itself, while
// "voices/azelma.safetensors" shows up as "azelma.safetensors".
std::vector<QString> requestedPaths(LoopbackHub& hub)
{
    std::vector<QString> paths;
    for (const auto& request : hub.requests())
        paths.push_back(request.toObject().value("path").toString().section(u'/', -1));
    return paths;
}

// Gives each test its own hub process, hub root, resource folder and data folder, so no
// installation, saved manifest or request carries over from one test to the next.
class ModelDownloadTest : public ::testing::Test {
protected:
    // The data folder moves to a temporary directory before a test body runs. Tests have to ask
    // asset.directory() after this point, since a path worked out earlier could still lie in the
    // user's own data folder.
    void SetUp() override
    {
        previousHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", previousHome_); }

    // Serves `bytes` at `remotePath` (or `path`) of the asset's revision; the entry's digest
    // comes from sha256sum for LFS files and from git hash-object for the others.
    File publish(const ModelAsset& asset, const QString& path, const QByteArray& bytes, bool lfs,
        std::optional<QString> remotePath = {})
    {
        // The layout mirrors the hub's download URLs: repository, "resolve", revision, path. With
        // a remotePath the bytes are stored under that name alone, so a download that asked for
        // the local path would find nothing.
        const QString served = hubRoot_.path() + u'/' + asset.repository + QStringLiteral("/resolve/") + asset.revision
            + u'/' + remotePath.value_or(path);
        writeFile(served, bytes);
        // An LFS entry has no blobId, and its plain size is 134 whatever the content is. The real
        // length stands in the LFS part, so code that took the plain size would expect 134 bytes
        // for a file of 7000.
        if (lfs)
            return File { path, remotePath, {}, 134, File::LFS { sha256(served), bytes.size() } };
        return File { path, remotePath, gitBlobId(served), bytes.size() };
    }

    // Stores the manifest as the file that answers the revision request. Tests call it again with
    // a changed manifest to replace the answer while the published files stay as they are.
    void publishManifest(const ModelAsset& asset, const ModelManifest& manifest)
    {
        writeFile(hubRoot_.path() + QStringLiteral("/api/models/") + asset.repository + QStringLiteral("/revision/")
                + asset.revision,
            manifest.encoded());
    }

    // The Pocket pack's four files served at its pinned revision, eponine's under `eponineRemote`
    // when one is given.
    std::vector<File> publishPocketPack(std::optional<QString> eponineRemote = {})
    {
        const ModelAsset pocket = PinnedAssets::pocketVoicePack();
        // The order matters to callers: tokenizer.model is entry 1 and the one file with a git
        // blob id, and azelma is last, where a test drops it with pop_back().
        return {
            publish(pocket, QStringLiteral("model.safetensors"), randomBytes(7000, 2), true),
            publish(pocket, QStringLiteral("tokenizer.model"), randomBytes(300, 3), false),
            publish(pocket, QStringLiteral("voices/eponine.safetensors"), randomBytes(5000, 1), true, eponineRemote),
            publish(pocket, QStringLiteral("voices/azelma.safetensors"), randomBytes(5000, 4), true),
        };
    }

    // config.json, tokenizer.json, model.safetensors and a README that is not installed.
    ModelManifest publishChatModel()
    {
        // The total of the installable files is 2,097,194 bytes: 2,097,155 of weights, 22 of
        // config.json and 17 of tokenizer.json. README.md is listed with 10 bytes but is neither
        // published nor counted, so an attempt to fetch it would fail.
        weights_ = randomBytes(2 * 1024 * 1024 + 3);
        // Tests refer to these entries by index: 1 is tokenizer.json and 3 is model.safetensors.
        // The weights come last, so the last request of an install is the one for them.
        ModelManifest manifest { asset_.revision, {
            publish(asset_, QStringLiteral("config.json"), R"({"model_type":"qwen3"})", false),
            publish(asset_, QStringLiteral("tokenizer.json"), R"({"version":"1.0"})", false),
            File { QStringLiteral("README.md"), {}, QStringLiteral("00"), 10 },
            publish(asset_, QStringLiteral("model.safetensors"), weights_, true),
        } };
        publishManifest(asset_, manifest);
        return manifest;
    }

    ModelDownload download(const ModelAsset& asset)
    {
        // Each call makes a fresh installer, so what a second install knows about the first one
        // comes from the disk. The capacity callback reads capacity_ when it is called, so a test
        // may change the free space after creating the installer; it captures the fixture, which
        // has to outlive the installer.
        return ModelDownload(asset, std::make_unique<ResumableTransfer>(),
            { .hubOrigin = QUrl(hub_.origin()), .resourceFolder = resources_.path(),
                .availableCapacity = [this](const QString&) { return capacity_; } });
    }

    QString installed(const QString& path) const { return asset_.directory() + path; }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    QTemporaryDir resources_;
    // Declared after hubRoot_, whose path it needs at construction. Destruction runs in reverse,
    // so the hub process is stopped before the folder it serves is deleted.
    LoopbackHub hub_ { hubRoot_.path() };
    // 1 TiB, far more than any test needs, so free space plays a part only where a test lowers
    // this value.
    qint64 capacity_ = qint64(1) << 40;
    const ModelAsset asset_ { QStringLiteral("test-owner/tiny-model"),
        QStringLiteral("0123456789abcdef0123456789abcdef01234567"), QStringLiteral("TinyModel") };
    QByteArray weights_;
    Reports reports_;
};

// Returns the sentence of the ModelFailure that `work` throws. If nothing is thrown, the fixed
// text makes the comparison fail with a readable message; an exception that is not a ModelFailure
// passes through and fails the test by itself.
QString modelFailure(const std::function<void()>& work)
{
    try {
        work();
    } catch (const ModelFailure& failure) {
        return failure.description();
    }
    return QStringLiteral("no ModelFailure");
}

}

TEST_F(ModelDownloadTest, FreshInstallFetchesVerifiesAndMarksInstalled)
{
    const ModelManifest manifest = publishChatModel();
    ModelDownload installer = download(asset_);
    installer.install(reports_.callback(), {});

    EXPECT_TRUE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
    EXPECT_TRUE(readFile(installed("model.safetensors")) == weights_);
    EXPECT_EQ(readFile(installed("config.json")), QByteArray(R"({"model_type":"qwen3"})"));
    EXPECT_FALSE(QFileInfo::exists(installed("README.md")));
    // Both saved manifests hold the hub's complete list, the README.md entry included, although
    // that file was not installed. Comparing them with the selected files alone would fail.
    EXPECT_EQ(ModelManifest::decode(readFile(installed("verified-manifest.json"))), manifest);
    EXPECT_EQ(ModelManifest::decode(readFile(installed("download-manifest.json"))), manifest);
    EXPECT_TRUE(QFileInfo::exists(installed("CACHEDIR.TAG")));
    EXPECT_TRUE(QDir(asset_.directory()).entryList({ QStringLiteral("*.partial") }).isEmpty());
    // The first element is the revision request for the manifest. The files follow one at a time
    // in manifest order, without README.md.
    EXPECT_THAT(requestedPaths(hub_), ElementsAre("0123456789abcdef0123456789abcdef01234567", "config.json",
                                          "tokenizer.json", "model.safetensors"));
    const auto all = details(reports_);
    EXPECT_THAT(all, Contains(QStringLiteral("Connecting · Downloading setup files")));
    EXPECT_THAT(all, Contains(QStringLiteral("Connecting · Downloading your AI")));
    EXPECT_THAT(all, Contains(QStringLiteral("Checking file integrity · 100%")));
    // The closing report belongs to the hashing of the last file. Its counts cover the whole
    // installation, 2,097,194 of 2,097,194 bytes, and not just the weights; networkBytes is -1 in
    // it.
    const DownloadUpdate last = reports_.all().back();
    EXPECT_EQ(last.phase, Phase::verifying);
    EXPECT_EQ(last.networkBytes, -1);
    EXPECT_EQ(last.completed, manifest.totalBytes());
    EXPECT_EQ(last.total, manifest.totalBytes());
}

TEST_F(ModelDownloadTest, SecondRunHashesWhatIsThereAndFetchesNothingEvenOnAFullDisk)
{
    publishChatModel();
    // The first run reports to a callback that discards its updates, so reports_ holds the second
    // run alone and can be matched exactly.
    download(asset_).install({ [](const DownloadUpdate&) {} }, {});
    hub_.clear();
    // With no space left, the second run passes only if the complete files are taken off the
    // amount still needed and a run with nothing to fetch is not held to the reserve.
    capacity_ = 0;

    download(asset_).install(reports_.callback(), {});

    // Not even the revision is requested: the manifest saved by the first run is used again. The
    // files themselves are still read and hashed, as the three reports show.
    EXPECT_TRUE(hub_.requests().isEmpty());
    EXPECT_THAT(details(reports_), ElementsAre("Checking saved config.json", "Checking saved tokenizer.json",
                                       "Checking saved model.safetensors"));
    EXPECT_TRUE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
}

TEST_F(ModelDownloadTest, InterruptedInstallResumesWhereItStopped)
{
    publishChatModel();
    // The fault hits the second file, so the first run leaves config.json and the saved manifest
    // behind and ends in a TransferFailure. Neither of the two is requested again below.
    hub_.addFault({ { "path", "/test-owner/tiny-model/resolve/" + asset_.revision + "/tokenizer.json" },
        { "kind", "status" }, { "status", 404 } });
    EXPECT_THROW(download(asset_).install({ [](const DownloadUpdate&) {} }, {}), TransferFailure);
    EXPECT_FALSE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
    // As a run killed during the weights would leave them.
    writeFile(installed("model.safetensors.partial"), weights_.left(1'000'000));
    hub_.clear();

    download(asset_).install(reports_.callback(), {});

    EXPECT_THAT(requestedPaths(hub_), ElementsAre("tokenizer.json", "model.safetensors"));
    // Ranges are inclusive at both ends. With 1,000,000 bytes present of 2,097,155, the request is
    // bytes=1000000-2097154.
    EXPECT_EQ(hub_.requests().last().toObject().value("range").toString(),
        QStringLiteral("bytes=1000000-%1").arg(weights_.size() - 1));
    EXPECT_TRUE(readFile(installed("model.safetensors")) == weights_);
    EXPECT_TRUE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
}

TEST_F(ModelDownloadTest, ShortFinalFileIsResumedAsThePartialFile)
{
    publishChatModel();
    // Ten bytes under the final name, with no .partial file beside them. They count as the start
    // of the download, so the request begins at byte 10 instead of 0.
    writeFile(installed("model.safetensors"), weights_.left(10));

    download(asset_).install(reports_.callback(), {});

    EXPECT_EQ(hub_.requests().last().toObject().value("range").toString(),
        QStringLiteral("bytes=10-%1").arg(weights_.size() - 1));
    EXPECT_TRUE(readFile(installed("model.safetensors")) == weights_);
}

TEST_F(ModelDownloadTest, WrongDigestRemovesTheDownloadAndFailsTheIntegrityCheck)
{
    ModelManifest manifest = publishChatModel();
    // Only the digest in the manifest changes; the served bytes and their size still agree. The
    // transfer therefore completes, and the hash comparison is what fails.
    manifest.siblings[3].lfs->sha256 = QString(64, u'0');
    publishManifest(asset_, manifest);

    EXPECT_EQ(modelFailure([&] { download(asset_).install(reports_.callback(), {}); }),
        QStringLiteral("A model file failed its integrity check. Please retry."));
    // The partial file has to go as well. If it stayed, a retry would find a file of full length
    // and fail on the same bytes again.
    EXPECT_FALSE(QFileInfo::exists(installed("model.safetensors.partial")));
    EXPECT_FALSE(QFileInfo::exists(installed("model.safetensors")));
    EXPECT_FALSE(QFileInfo::exists(installed("verified-manifest.json")));
    EXPECT_FALSE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
}

TEST_F(ModelDownloadTest, FreeSpaceMustExceedWhatRemainsPlusTheReserve)
{
    const ModelManifest manifest = publishChatModel();
    // The 1000 bytes already in the partial file need no further space, which leaves 2,097,194 -
    // 1000 = 2,096,194 bytes to fetch.
    const qint64 needed = manifest.totalBytes() - 1000;
    writeFile(installed("model.safetensors.partial"), weights_.left(1000));
    // Exactly the remainder plus the reserve is still refused, and one byte more is accepted. The
    // refused attempt must leave the partial file alone, or the second attempt would need 1000
    // bytes more than this capacity allows for.
    capacity_ = needed + ModelDownload::storageReserve;
    EXPECT_EQ(modelFailure([&] { download(asset_).install(reports_.callback(), {}); }),
        QStringLiteral("There isn't enough free storage. Free up space for the remaining model download plus 1 GB, then retry."));
    capacity_ += 1;
    download(asset_).install(reports_.callback(), {});
    EXPECT_TRUE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
}

TEST_F(ModelDownloadTest, ManifestProblemsEndInTheirSentences)
{
    publishChatModel();
    // The fault is set on the revision request, so the install stops before any file is asked for.
    // The failure appears as a sentence for the user and not as the HTTP status.
    hub_.addFault({ { "path", "/api/models/test-owner/tiny-model/revision/" + asset_.revision },
        { "kind", "status" }, { "status", 500 } });
    EXPECT_EQ(modelFailure([&] { download(asset_).install(reports_.callback(), {}); }),
        QStringLiteral("Couldn't reach the model library. Check your connection and try again."));

    ModelManifest withoutTokenizer = publishChatModel();
    // Takes out tokenizer.json. The manifest is still well formed and its remaining files can be
    // fetched, but a chat model without its tokenizer must not be installed.
    withoutTokenizer.siblings.erase(withoutTokenizer.siblings.begin() + 1);
    publishManifest(asset_, withoutTokenizer);
    EXPECT_EQ(modelFailure([&] { download(asset_).install(reports_.callback(), {}); }),
        QStringLiteral("The model download information is incomplete. Please try again later."));
    // A refused manifest must not be saved. Later runs start from the saved copy without asking
    // the hub, so a retry would keep meeting the same incomplete list.
    EXPECT_FALSE(QFileInfo::exists(installed("download-manifest.json")));
}

TEST_F(ModelDownloadTest, AnEmptyHubFileInstallsAndCountsOnlyWhilePresent)
{
    ModelManifest manifest = publishChatModel();
    manifest.siblings.push_back(publish(asset_, QStringLiteral("added_tokens.json"), {}, false));
    // This is git's id for empty content. Checking it first shows that git ran and that the
    // published file really is empty, before the test relies on either.
    ASSERT_EQ(manifest.siblings.back().blobId, QStringLiteral("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"));
    publishManifest(asset_, manifest);

    download(asset_).install(reports_.callback(), {});

    EXPECT_TRUE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
    EXPECT_EQ(QFileInfo(installed("added_tokens.json")).size(), 0);
    EXPECT_TRUE(QFileInfo(installed("added_tokens.json")).isFile());
    // QFileInfo reports size 0 for a missing file too, so a comparison of sizes alone would accept
    // this folder. The verification has to check that the file exists.
    ASSERT_TRUE(QFile::remove(installed("added_tokens.json")));
    EXPECT_FALSE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
}

TEST_F(ModelDownloadTest, AnOversizedHubManifestFailsAsTooLarge)
{
    QByteArray oversized = publishChatModel().encoded();
    // Inserts a "pad" member right after the opening brace. Its value alone is as long as the
    // limit, so the document is too large while it remains valid JSON with the usual sha and
    // siblings.
    oversized.insert(1, R"("pad":")" + QByteArray(ModelManifest::maximumDocumentBytes, 'x') + R"(",)");
    writeFile(hubRoot_.path() + QStringLiteral("/api/models/") + asset_.repository + QStringLiteral("/revision/")
            + asset_.revision,
        oversized);
    // install() lets the DecodingError out, so the test catches that type itself and looks at
    // what() instead of using modelFailure().
    try {
        download(asset_).install(reports_.callback(), {});
        ADD_FAILURE() << "installed";
    } catch (const ModelManifest::DecodingError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("it is larger than 8 MiB"));
    }
    EXPECT_FALSE(QFileInfo::exists(installed("download-manifest.json")));
}

TEST_F(ModelDownloadTest, CachedManifestOfAnotherRevisionIsIgnoredAndReplaced)
{
    const ModelManifest manifest = publishChatModel();
    ModelManifest stale = manifest;
    // The saved manifest differs from the wanted one in its revision alone. Using it would skip
    // the revision request, which is why the first request is checked below.
    stale.sha = QString(40, u'f');
    QDir().mkpath(asset_.directory());
    writeFile(installed("download-manifest.json"), stale.encoded());

    download(asset_).install(reports_.callback(), {});

    EXPECT_EQ(requestedPaths(hub_).front(), asset_.revision);
    EXPECT_EQ(ModelManifest::decode(readFile(installed("download-manifest.json"))), manifest);
}

TEST_F(ModelDownloadTest, VoicePackComesFromTheBundledManifestAndItsRemotePaths)
{
    const ModelAsset pocket = PinnedAssets::pocketVoicePack();
    const QByteArray eponine = randomBytes(5000, 1);
    const ModelManifest manifest { pocket.revision, {
        publish(pocket, QStringLiteral("model.safetensors"), randomBytes(7000, 2), true),
        publish(pocket, QStringLiteral("tokenizer.model"), randomBytes(300, 3), false),
        publish(pocket, QStringLiteral("voices/eponine.safetensors"), eponine, true,
            QStringLiteral("embeddings v2/eponine.safetensors")),
        publish(pocket, QStringLiteral("voices/azelma.safetensors"), randomBytes(5000, 4), true),
    } };
    // The resource folder is still empty here. The files are on the hub already, so the missing
    // bundled manifest is what stops the install.
    EXPECT_EQ(modelFailure([&] { download(pocket).install(reports_.callback(), {}); }),
        QStringLiteral("Voice download information is missing. Rebuild the app."));

    writeFile(resources_.filePath(QStringLiteral("voice-manifest.json")), manifest.encoded());
    download(pocket).install(reports_.callback(), {});

    EXPECT_TRUE(ModelDownload::verifiedInstallation(pocket.directory(), pocket.revision));
    // The file is fetched from "embeddings v2/" but installed under "voices/", the path in
    // rfilename. The space in the repository path has to arrive at the hub as %20.
    EXPECT_TRUE(readFile(pocket.directory() + QStringLiteral("voices/eponine.safetensors")) == eponine);
    QStringList paths;
    for (const auto& request : hub_.requests())
        paths.append(request.toObject().value("path").toString());
    EXPECT_TRUE(paths.contains(QStringLiteral("/kyutai/pocket-tts-without-voice-cloning/resolve/") + pocket.revision
        + QStringLiteral("/embeddings%20v2/eponine.safetensors")));
    EXPECT_FALSE(std::any_of(paths.begin(), paths.end(), [](const QString& path) { return path.startsWith(u"/api/"); }))
        << "a complete bundled manifest needs no revision request";
}

// The manifest the hub answers for a revision: every published file under its repository path.
ModelManifest hubAnswer(const QString& revision, const std::vector<File>& published)
{
    ModelManifest answer { revision, {} };
    // Each file is copied because its entry is rewritten: rfilename "voices/eponine.safetensors"
    // with remotePath "embeddings/eponine.safetensors" becomes rfilename
    // "embeddings/eponine.safetensors" without a remotePath. The sizes and digests stay. README.md
    // goes at the end, so the indexes of the published files do not shift.
    for (File file : published) {
        file.rfilename = file.remotePath.value_or(file.rfilename);
        file.remotePath.reset();
        answer.siblings.push_back(std::move(file));
    }
    answer.siblings.push_back(File { QStringLiteral("README.md"), {}, QStringLiteral("00"), 10 });
    return answer;
}

// A bundled manifest as it is built without the hub: the paths alone.
ModelManifest pathsOnly(const QString& revision, const std::vector<File>& published)
{
    ModelManifest bundled { revision, {} };
    for (const File& file : published)
        bundled.siblings.push_back(File { .rfilename = file.rfilename, .remotePath = file.remotePath });
    return bundled;
}

TEST_F(ModelDownloadTest, ABundledVoiceManifestWithoutDigestsIsCompletedFromThePinnedRevisionOnTheHub)
{
    const ModelAsset pocket = PinnedAssets::pocketVoicePack();
    // One file in each pack has a repository path that differs from its local path. Entries of the
    // two manifests therefore have to be matched by repository path; matching by rfilename would
    // miss eponine here and voices.bin in the other pack.
    const std::vector<File> pocketFiles = publishPocketPack(QStringLiteral("embeddings/eponine.safetensors"));
    const ModelAsset kokoro = PinnedAssets::kokoroVoicePack();
    const std::vector<File> kokoroFiles {
        publish(kokoro, QStringLiteral("model.onnx"), randomBytes(900, 5), true),
        publish(kokoro, QStringLiteral("voices.bin"), randomBytes(800, 6), true, QStringLiteral("voices-v1.0.bin")),
        publish(kokoro, QStringLiteral("tokens.txt"), "a 1\nb 2\n", false),
    };
    for (const auto& [asset, files, resource] : { std::tuple { pocket, pocketFiles, "voice-manifest.json" },
             std::tuple { kokoro, kokoroFiles, "kokoro-manifest.json" } }) {
        SCOPED_TRACE(asset.folder.toStdString());
        publishManifest(asset, hubAnswer(asset.revision, files));
        writeFile(resources_.filePath(QString::fromLatin1(resource)), pathsOnly(asset.revision, files).encoded());
        hub_.clear();
        download(asset).install(reports_.callback(), {});

        EXPECT_TRUE(ModelDownload::verifiedInstallation(asset.directory(), asset.revision));
        // The result keeps the bundled list and takes the sizes and digests from the hub. The
        // hub's additional README.md entry must not appear in it.
        const ModelManifest expected { asset.revision, files };
        EXPECT_EQ(ModelManifest::decode(readFile(asset.directory() + QStringLiteral("verified-manifest.json"))), expected)
            << "the hub's sizes and digests under the bundled paths, with their repository paths";
        EXPECT_EQ(ModelManifest::decode(readFile(asset.directory() + QStringLiteral("download-manifest.json"))), expected);
        for (const File& file : files)
            EXPECT_TRUE(QFileInfo::exists(asset.directory() + file.rfilename)) << file.rfilename.toStdString();
        EXPECT_EQ(requestedPaths(hub_).front(), asset.revision) << "the revision is asked for first";
    }
}

TEST_F(ModelDownloadTest, AHubManifestThatDoesNotFitTheBundledOneInstallsNothing)
{
    const ModelAsset pocket = PinnedAssets::pocketVoicePack();
    const std::vector<File> files = publishPocketPack();
    writeFile(resources_.filePath(QStringLiteral("voice-manifest.json")), pathsOnly(pocket.revision, files).encoded());
    // A change that makes the hub's answer unusable, with the text that names it in a failure
    // message.
    struct Misfit {
        const char* situation;
        std::function<void(ModelManifest&)> change;
    };
    // Entry 1 is tokenizer.model, which has no LFS part. Its size and blobId are thus its only
    // size and digest; the same edits to an LFS entry would leave the LFS values in place.
    const Misfit cases[] = {
        { "no tokenizer.model", [](ModelManifest& answer) { answer.siblings.erase(answer.siblings.begin() + 1); } },
        { "another revision", [](ModelManifest& answer) { answer.sha = QString(40, u'9'); } },
        { "a size of 0", [](ModelManifest& answer) { answer.siblings[1].size = 0; } },
        { "no digest", [](ModelManifest& answer) { answer.siblings[1].blobId.reset(); } },
    };
    for (const Misfit& c : cases) {
        SCOPED_TRACE(c.situation);
        ModelManifest answer = hubAnswer(pocket.revision, files);
        c.change(answer);
        publishManifest(pocket, answer);
        hub_.clear();
        EXPECT_EQ(modelFailure([&] { download(pocket).install(reports_.callback(), {}); }),
            QStringLiteral("The model download information is incomplete. Please try again later."));
        EXPECT_FALSE(ModelDownload::verifiedInstallation(pocket.directory(), pocket.revision));
        // This also keeps the cases apart. A manifest saved by one case would be found by the next
        // one, which might then not ask the hub for its own answer.
        EXPECT_FALSE(QFileInfo::exists(pocket.directory() + QStringLiteral("download-manifest.json")));
        EXPECT_THAT(requestedPaths(hub_), ElementsAre(pocket.revision)) << "no file is fetched";
    }
}

TEST_F(ModelDownloadTest, AVoiceManifestThatNamesAnotherRevisionOrOtherPathsIsNotCompleted)
{
    const ModelAsset pocket = PinnedAssets::pocketVoicePack();
    std::vector<File> files = publishPocketPack();
    files.pop_back(); // no azelma
    publishManifest(pocket, hubAnswer(pocket.revision, files));
    // Both lists lack azelma, and the first also names another revision. The hub's answer lacks
    // azelma too, so a comparison with the hub could not reveal the gap; the bundled manifest has
    // to be checked before any request is made.
    for (const ModelManifest& bundled : { pathsOnly(QString(40, u'8'), files), pathsOnly(pocket.revision, files) }) {
        writeFile(resources_.filePath(QStringLiteral("voice-manifest.json")), bundled.encoded());
        hub_.clear();
        EXPECT_EQ(modelFailure([&] { download(pocket).install(reports_.callback(), {}); }),
            QStringLiteral("The model download information is incomplete. Please try again later."));
        EXPECT_TRUE(requestedPaths(hub_).empty()) << "the hub is not asked";
    }
}

TEST_F(ModelDownloadTest, AnOlderPocketInstallationIsAdoptedAgainstTheHubsManifestWhenTheBundledOneHasNoDigests)
{
    const ModelAsset pocket = PinnedAssets::pocketVoicePack();
    const std::vector<std::pair<QString, QByteArray>> contents { { QStringLiteral("model.safetensors"), randomBytes(7000, 2) },
        { QStringLiteral("tokenizer.model"), randomBytes(300, 3) },
        { QStringLiteral("voices/eponine.safetensors"), randomBytes(5000, 1) },
        { QStringLiteral("voices/azelma.safetensors"), randomBytes(5000, 4) } };
    std::vector<File> files;
    for (const auto& [path, bytes] : contents) {
        files.push_back(publish(pocket, path, bytes, true));
        // Builds the older installation by hand: the files in place and a marker that names the
        // previous revision. The bytes equal those published for the pinned revision, which is
        // what lets the folder be adopted.
        writeFile(pocket.directory() + path, bytes);
    }
    const QString marker = pocket.directory() + QStringLiteral("verified-manifest.json");
    const QByteArray older = ModelManifest { PinnedAssets::previousPocketRevision, files }.encoded();
    writeFile(marker, older);
    const QString bundled = resources_.filePath(QStringLiteral("voice-manifest.json"));
    writeFile(bundled, pathsOnly(pocket.revision, files).encoded());

    // The hub has no manifest of the revision: the adoption fails and the old marker stays.
    EXPECT_EQ(modelFailure([&] { ModelDownload::migratePocketInstallation(pocket.directory(), bundled, {}, QUrl(hub_.origin())); }),
        QStringLiteral("Couldn't reach the model library. Check your connection and try again."));
    // The marker is compared byte for byte. It may be replaced only once the adoption has
    // succeeded, so the same call can be repeated, as happens next.
    EXPECT_EQ(readFile(marker), older);

    publishManifest(pocket, hubAnswer(pocket.revision, files));
    EXPECT_TRUE(ModelDownload::migratePocketInstallation(pocket.directory(), bundled, {}, QUrl(hub_.origin())));
    EXPECT_EQ(ModelManifest::decode(readFile(marker)), (ModelManifest { pocket.revision, files }));
}

TEST_F(ModelDownloadTest, VoicePackWithAFileTheSelectionDropsIsRefused)
{
    const ModelAsset kokoro = PinnedAssets::kokoroVoicePack();
    // Both entries have a size and a digest, but files() keeps model.onnx and drops README.md, one
    // of two siblings. Installing the rest would quietly leave out a file that the bundled list
    // names.
    const ModelManifest manifest { kokoro.revision, {
        publish(kokoro, QStringLiteral("model.onnx"), randomBytes(900), true),
        publish(kokoro, QStringLiteral("README.md"), "read me", false),
    } };
    writeFile(resources_.filePath(QStringLiteral("kokoro-manifest.json")), manifest.encoded());
    EXPECT_EQ(modelFailure([&] { download(kokoro).install(reports_.callback(), {}); }),
        QStringLiteral("The model download information is incomplete. Please try again later."));
}

TEST_F(ModelDownloadTest, BundledManifestsNameTheirRevisionsAndPaths)
{
    // Reads the manifests built into the program as Qt resources, so neither the hub nor the
    // resource folder takes part. EXPECT_TRUE is used because the ASSERT macros need a function
    // that returns void, and this lambda returns a manifest.
    const auto bundled = [](const char* name) {
        QFile file(QStringLiteral(":/Services/") + QString::fromLatin1(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return ModelManifest::decode(file.readAll());
    };
    const ModelManifest pocket = bundled("voice-manifest.json");
    EXPECT_EQ(pocket.sha, PinnedAssets::pocketRevision);
    std::vector<QString> paths;
    for (const File& file : pocket.files())
        paths.push_back(file.rfilename);
    EXPECT_THAT(paths, ElementsAre("model.safetensors", "tokenizer.model", "voices/eponine.safetensors",
                           "voices/azelma.safetensors"));
    const ModelManifest kokoro = bundled("kokoro-manifest.json");
    EXPECT_EQ(kokoro.sha, PinnedAssets::kokoroRevision);
    // Equal counts mean that the selection drops no entry. A bundled list with a dropped entry is
    // refused at install time, as the README.md test above shows.
    EXPECT_EQ(kokoro.files().size(), kokoro.siblings.size());

    // The speech-recognition model's carries every size and digest: it installs without the hub's manifest.
    const ModelManifest whisper = bundled("whisper-manifest.json");
    EXPECT_EQ(whisper.sha, PinnedAssets::speechRecognitionRevision);
    paths.clear();
    for (const File& file : whisper.files()) {
        paths.push_back(file.rfilename);
        EXPECT_GE(file.expectedSize().value_or(0), 1) << file.rfilename.toStdString();
        // Each entry must carry exactly one digest: the .onnx files a SHA-256 in their LFS part,
        // the others a git blob id. Both or neither would fail one of these two checks.
        EXPECT_EQ(file.lfs.has_value(), file.rfilename.endsWith(u".onnx")) << file.rfilename.toStdString();
        EXPECT_NE(file.lfs.has_value(), file.blobId.has_value()) << file.rfilename.toStdString();
    }
    EXPECT_THAT(paths, ElementsAre("onnx/encoder_model_quantized.onnx", "onnx/decoder_model_merged_quantized.onnx",
                           "config.json", "generation_config.json", "preprocessor_config.json", "tokenizer.json",
                           "tokenizer_config.json"));
    EXPECT_EQ(whisper.files().size(), whisper.siblings.size());
    // The sum of the sizes in the bundled list. It has to be updated together with
    // whisper-manifest.json whenever a file or a size in it changes.
    EXPECT_EQ(whisper.totalBytes(), 79'586'556);
}

TEST_F(ModelDownloadTest, RemoveDeletesTheFolderAndNeedsNone)
{
    ModelDownload installer = download(asset_);
    // There is no folder yet, and removing it must still succeed. The same installer then installs
    // and removes again, so remove() must leave it usable.
    EXPECT_NO_THROW(installer.remove());
    publishChatModel();
    installer.install(reports_.callback(), {});
    installer.remove();
    EXPECT_FALSE(QFileInfo::exists(asset_.directory()));
}
