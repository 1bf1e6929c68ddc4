// What a successful removal clears, for each service's behaviour, after a failed download that
// left its report and its error.
#include "AssetDownload.h"

#include "PinnedAssets.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int patience = 30'000; // ms

// Each test gets its own data folder through XDG_DATA_HOME, so nothing installed on the machine
// can make an asset look present and no removal can touch real files.
class AssetDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", previousHome_); }

    // The Kokoro pack with no bundled manifest: every download fails before fetching anything.
    std::shared_ptr<ModelDownload> failingDownloader() const
    {
        // An empty resource folder makes the failure certain and independent of the network.
        ModelDownload::Options options;
        options.resourceFolder = emptyResources_.path();
        return std::make_shared<ModelDownload>(
            PinnedAssets::kokoroVoicePack(), std::make_unique<ResumableTransfer>(), std::move(options));
    }

    // Runs the event loop while waiting, which lets queued results arrive; returns false if work
    // is still going on after `patience`.
    static bool awaitIdle(const AssetDownload& download)
    {
        return QTest::qWaitFor([&] { return !download.isDownloading() && !download.isRemoving(); }, patience);
    }

    QTemporaryDir home_;
    QTemporaryDir emptyResources_;
    QByteArray previousHome_;
};

}

TEST_F(AssetDownloadTest, ASuccessfulRemovalClearsWhatItsBehaviourNames)
{
    struct Case {
        const char* service;
        bool clearsUpdate;
        bool clearsError;
    };
    const Case cases[] = {
        { "Kokoro pack: report and error cleared", true, true },
        { "Pocket pack: the error stays shown", true, false },
        { "photo model: the last report stays", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        // A fresh object per case keeps the report and error of one case out of the next.
        AssetDownload download(failingDownloader(),
            { .activityReason = std::nullopt, .removalClearsUpdate = c.clearsUpdate, .removalClearsError = c.clearsError });
        download.download();
        ASSERT_TRUE(download.isDownloading());
        // The report is handed in by the test, since this download fails before it could produce
        // one. It has to carry the current token and come before the wait, while the download
        // still runs.
        download.receive(download.token(), { 1, 10, 1, DownloadUpdate::Phase::downloading, QStringLiteral("report"), 1e9 });
        ASSERT_TRUE(awaitIdle(download));
        ASSERT_TRUE(download.errorMessage().has_value());
        EXPECT_THAT(download.errorMessageText().toStdString(), ::testing::HasSubstr("Voice download information"));
        // Both the report and the error must exist before the removal; otherwise finding them gone
        // afterwards would prove nothing.
        ASSERT_TRUE(download.update().has_value());
        EXPECT_FALSE(download.installed());

        download.remove();
        EXPECT_TRUE(download.isRemoving());
        ASSERT_TRUE(awaitIdle(download));
        EXPECT_FALSE(download.installed());
        // A flag set to true means the value is gone. The Pocket row (true, false) thus ends
        // without a report but with its error.
        EXPECT_EQ(download.update().has_value(), !c.clearsUpdate);
        EXPECT_EQ(download.errorMessage().has_value(), !c.clearsError);
    }
}

TEST_F(AssetDownloadTest, CancelActsOnlyOnARunningDownload)
{
    AssetDownload download(failingDownloader());
    const QUuid idle = download.token();
    download.cancel();
    // With nothing running, cancel must leave the token as it was.
    EXPECT_EQ(download.token(), idle);

    download.download();
    const QUuid running = download.token();
    EXPECT_NE(running, idle);
    download.cancel();
    // The token changes twice here: once when the download starts and again when it is cancelled.
    EXPECT_NE(download.token(), running);
    // Cancelling only asks the work to stop, so the end state is read after it has wound down.
    ASSERT_TRUE(awaitIdle(download));
    EXPECT_EQ(download.errorMessage(), std::nullopt) << "a cancelled download shows no error";
    EXPECT_FALSE(download.task());
}
