/*
 * Runs downloads and removals of the voice pack against a hub on loopback, with random file
 * contents and a manifest built from them. pack() creates the object under test, a test starts an
 * operation, and awaitIdle turns the event loop until neither a download nor a removal is running.
 * State that must change at once is checked before that wait, and the outcome after it. Server
 * faults make a download fail or hold it open long enough to feed it reports by hand.
 */
#include "KokoroVoiceDownload.h"
#include "LoopbackHub.h"
#include "TransferFixture.h"

#include "PinnedAssets.h"

#include <gmock/gmock.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TransferFixture;
using File = ModelManifest::File;

namespace {

constexpr int patience = 30'000; // ms

// A clean-up that notes whether `path` still exists when it runs.
MainTask noteExistence(bool* existed, QString path)
{
    // The path is a by-value parameter and so is copied into the coroutine, which may run after
    // the caller's temporary is gone. The flag is written through a pointer and must live until
    // the removal has ended.
    co_await MainTask::checkCancellation();
    *existed = QFileInfo::exists(path);
}

MainTask nothingToCleanUp()
{
    // Makes this a coroutine, so it yields a finished task even though it has no work.
    co_return;
}

// The Kokoro pack served by a hub on loopback with the real installer; its bundled
// manifest names the three files with their sizes and digests.
class KokoroVoiceDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousHome_ = qgetenv("XDG_DATA_HOME");
        // Data paths derived from this variable stay inside the temporary folder during a test.
        // The old value is kept for TearDown.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        ModelManifest manifest { asset_.revision, {} };
        const std::pair<QString, qint64> files[] = {
            { QStringLiteral("model.onnx"), 300'000 },
            { QStringLiteral("voices.bin"), 4'000'000 },
            { QStringLiteral("tokens.txt"), 700 },
        };
        unsigned seed = 1;
        for (const auto& [name, size] : files) {
            const QByteArray bytes = randomBytes(size, seed++);
            // The folders mirror the request path, repository/resolve/revision/name, which is also
            // the form the fault rules below match.
            writeFile(hubRoot_.path() + u'/' + asset_.repository + QStringLiteral("/resolve/") + asset_.revision + u'/'
                    + name,
                bytes);
            // Size and digest come from the very bytes that are served, so a complete transfer
            // agrees with the manifest.
            manifest.siblings.push_back(File { .rfilename = name,
                .lfs = File::LFS { QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                    size } });
        }
        writeFile(resources_.path() + QStringLiteral("/kokoro-manifest.json"), manifest.encoded());
    }
    void TearDown() override
    {
        // The object under test goes first, while the variable still points to the temporary
        // folder.
        pack_.reset();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    KokoroVoiceDownload& pack()
    {
        // Replaces any earlier object, so a reference from a previous call is no longer valid. The
        // capacity is fixed at 1 TiB, which keeps the result independent of the free space on the
        // machine.
        pack_ = std::make_unique<KokoroVoiceDownload>(std::make_shared<ModelDownload>(asset_,
            std::make_unique<ResumableTransfer>(),
            ModelDownload::Options { .hubOrigin = QUrl(hub_.origin()), .resourceFolder = resources_.path(),
                .availableCapacity = [](const QString&) { return qint64(1) << 40; } }));
        return *pack_;
    }

    void awaitIdle()
    {
        // Waiting this way processes events on the test's thread; a plain sleep would block work
        // that has to run there. It gives up after 30 seconds.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !pack_->isDownloading() && !pack_->isRemoving(); }, patience));
    }

    int requestsFor(const QString& name)
    {
        int count = 0;
        // The slash before the name makes it match a whole last path component, not the tail of a
        // longer file name.
        for (const auto& request : hub_.requests())
            count += request.toObject().value("path").toString().endsWith(u'/' + name) ? 1 : 0;
        return count;
    }

    static DownloadUpdate report(double timestamp, qint64 networkBytes)
    {
        // The progress figures are the same in every report, so tests tell reports apart by their
        // time and vary the network bytes to affect the rate.
        return { 10, 100, networkBytes, DownloadUpdate::Phase::downloading, QStringLiteral("report"), timestamp };
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    QTemporaryDir resources_;
    LoopbackHub hub_ { hubRoot_.path() };
    const ModelAsset asset_ = PinnedAssets::kokoroVoicePack();
    std::unique_ptr<KokoroVoiceDownload> pack_;
};

}

TEST_F(KokoroVoiceDownloadTest, DownloadInstallsThePackOnceAndKeepsTheLastReport)
{
    KokoroVoiceDownload& kokoro = pack();
    EXPECT_FALSE(kokoro.installed());
    QSignalSpy downloading(&kokoro, &KokoroVoiceDownload::isDownloadingChanged);
    kokoro.download();
    // The second call must not start another transfer. The single request for voices.bin and the
    // two signal changes, on and off, confirm this further down.
    kokoro.download();
    EXPECT_TRUE(kokoro.isDownloading());
    bool cleanedUp = false;
    // A removal asked for during a download is ignored, and its clean-up must not run, which the
    // flag shows after the wait.
    kokoro.remove([&] { return noteExistence(&cleanedUp, home_.path()); });
    EXPECT_FALSE(kokoro.isRemoving());
    awaitIdle();

    EXPECT_FALSE(cleanedUp);
    EXPECT_TRUE(kokoro.installed());
    EXPECT_EQ(kokoro.errorMessage(), std::nullopt);
    ASSERT_TRUE(kokoro.update().has_value());
    EXPECT_EQ(kokoro.update()->completed, kokoro.update()->total);
    EXPECT_FALSE(kokoro.task());
    EXPECT_EQ(downloading.count(), 2);
    EXPECT_EQ(requestsFor(QStringLiteral("voices.bin")), 1);
    EXPECT_TRUE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
}

TEST_F(KokoroVoiceDownloadTest, FailedDownloadShowsItsError)
{
    // One of the three files is answered with 404, which is enough for the pack not to count as
    // installed.
    hub_.addFault(QJsonObject { { "kind", "status" }, { "status", 404 }, { "times", 20 },
        { "path", QLatin1Char('/') + asset_.repository + QStringLiteral("/resolve/") + asset_.revision + QStringLiteral("/tokens.txt") } });
    KokoroVoiceDownload& kokoro = pack();
    kokoro.download();
    awaitIdle();
    EXPECT_FALSE(kokoro.installed());
    ASSERT_TRUE(kokoro.errorMessage().has_value());
    EXPECT_FALSE(kokoro.errorMessage()->isEmpty());
}

TEST_F(KokoroVoiceDownloadTest, ReportsAreDroppedWhenStaleOrOutOfOrderAndCancelShowsNoError)
{
    // Holds model.onnx back for 20 seconds, so the download is still running while the reports
    // below are passed in.
    hub_.addFault(QJsonObject { { "kind", "stall" }, { "seconds", 20 },
        { "path", QLatin1Char('/') + asset_.repository + QStringLiteral("/resolve/") + asset_.revision + QStringLiteral("/model.onnx") } });
    KokoroVoiceDownload& kokoro = pack();
    kokoro.download();
    // The token identifies this download; a report is accepted only with the token that is
    // current.
    const QUuid token = kokoro.token();
    // Far-future times keep the installer's own reports out of the way.
    const double t = 1e9;

    // A network count of -1 updates the progress but adds no sample to the rate. The installer may
    // have added samples of its own, so the check is that none carries the time t.
    kokoro.receive(token, report(t, -1));
    ASSERT_TRUE(kokoro.update().has_value());
    EXPECT_EQ(kokoro.update()->timestamp, t);
    const std::size_t samples = kokoro.rate().samples.size();
    EXPECT_TRUE(kokoro.rate().samples.empty() || kokoro.rate().samples.back().time < t);

    kokoro.receive(token, report(t + 1, 5000));
    EXPECT_EQ(kokoro.rate().samples.size(), samples + 1);
    // Older than the report at t + 1 that is already held, so it is dropped and the time does not
    // move back.
    kokoro.receive(token, report(t - 1, 6000));
    EXPECT_EQ(kokoro.update()->timestamp, t + 1);
    kokoro.receive(QUuid::createUuid(), report(t + 2, 7000));
    EXPECT_EQ(kokoro.update()->timestamp, t + 1);

    kokoro.cancel();
    // The token changes as soon as cancel is called, before the transfer has wound down, so late
    // reports with the old one are dropped.
    EXPECT_NE(kokoro.token(), token);
    kokoro.receive(token, report(t + 3, 8000));
    EXPECT_EQ(kokoro.update()->timestamp, t + 1);
    awaitIdle();
    EXPECT_EQ(kokoro.errorMessage(), std::nullopt);
    EXPECT_FALSE(kokoro.installed());
    // After the end, even a report with the current token is ignored.
    kokoro.receive(kokoro.token(), report(t + 4, 9000));
    EXPECT_EQ(kokoro.update()->timestamp, t + 1);
}

TEST_F(KokoroVoiceDownloadTest, RemoveRunsItsCleanUpThenDeletes)
{
    KokoroVoiceDownload& kokoro = pack();
    kokoro.download();
    awaitIdle();
    ASSERT_TRUE(kokoro.installed());

    bool folderAtCleanUp = false;
    // The clean-up looks at the install folder itself: true means that it ran before the deletion.
    kokoro.remove([&] { return noteExistence(&folderAtCleanUp, asset_.directory()); });
    EXPECT_TRUE(kokoro.isRemoving());
    // The removal is already under way when remove returns, so a download asked for now is
    // ignored.
    kokoro.download();
    EXPECT_FALSE(kokoro.isDownloading());
    awaitIdle();
    EXPECT_TRUE(folderAtCleanUp);
    EXPECT_FALSE(QFileInfo::exists(asset_.directory()));
    EXPECT_FALSE(kokoro.installed());
    // Removal also clears the last report, which a finished download would otherwise keep.
    EXPECT_EQ(kokoro.update(), std::nullopt);
    EXPECT_EQ(kokoro.errorMessage(), std::nullopt);

    // Already gone: still a success.
    kokoro.remove(&nothingToCleanUp);
    awaitIdle();
    EXPECT_EQ(kokoro.errorMessage(), std::nullopt);
}

TEST_F(KokoroVoiceDownloadTest, FailedRemoveKeepsInstalled)
{
    // The install folder is a link to a verified pack elsewhere: it reads as installed, and
    // deleting the link's folder fails.
    QTemporaryDir elsewhere;
    {
        // The reference stays in its own block because the next pack() call destroys the object.
        KokoroVoiceDownload& first = pack();
        first.download();
        awaitIdle();
        ASSERT_TRUE(first.installed());
    }
    // absolutePath gives no trailing slash, so the link can be created under exactly this name
    // after the folder has moved.
    const QString folder = QDir(asset_.directory()).absolutePath();
    ASSERT_TRUE(QDir().rename(folder, elsewhere.path() + QStringLiteral("/pack")));
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/pack"), folder));
    // A new object has no memory of the first download and must find the pack through the link.
    KokoroVoiceDownload& kokoro = pack();
    ASSERT_TRUE(kokoro.installed());

    kokoro.remove(&nothingToCleanUp);
    awaitIdle();
    EXPECT_TRUE(kokoro.errorMessage().has_value());
    // The failed deletion leaves the pack readable, so it still counts as installed while the
    // error is shown.
    EXPECT_TRUE(kokoro.installed());
}
