/*
 * Drives VisionModelService through download, description, removal, cancellation and shutdown, and
 * checks which operations refuse one another. The fixture points the data folder at a temporary
 * directory, serves the tiny model from a local hub and lets a test choose the available memory. A
 * test either downloads the model or installs it directly, builds the service with service(), then
 * starts work and runs the event loop until the state flags or the task say it has ended. State
 * that must change at once is checked before the event loop runs again. The last tests check the
 * engine's static text and parameter rules without a service.
 */
#include "LoopbackHub.h"
#include "PhotoModelFixture.h"

#include "ModelFailure.h"
#include "NativePhotoModel.h"
#include "PinnedAssets.h"
#include "VisionModelService.h"

#include "BufferCache.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using ::testing::HasSubstr;

namespace {

// Upper bound for a wait; a wait ends as soon as its condition holds.
constexpr int patience = 60'000; // ms
const QString memorySentence = QStringLiteral(
    "Not enough available memory to read this photo. Unload the chat model in Settings, attach the photo, then load chat again.");

// Blocks an executor until released, so that work queued after it waits.
class Gate {
public:
    // Returns at once; the wait happens inside the queued job. That job uses this object, so the
    // gate has to be opened and the job finished before the gate is destroyed.
    void block(SerialExecutor& executor)
    {
        executor.async([this] {
            std::unique_lock lock(mutex_);
            // The predicate covers a gate opened before the job starts: it then passes without
            // waiting, and spurious wake-ups don't let it through.
            opened_.wait(lock, [this] { return open_; });
        });
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The photo-model service over the real installer and engine, the tiny photo model served
// by a hub on loopback, and an available-memory figure the test sets.
class VisionModelServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousHome_ = qgetenv("XDG_DATA_HOME");
        // Has to precede the service and any use of the asset's directory, so that installs land
        // in the temporary home.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        PhotoModelFixture::serve(hubRoot_.path(), asset_);
        PhotoModelFixture::writePhoto(photo_);
    }
    void TearDown() override
    {
        // The service goes first, while the data folder still is the temporary one.
        service_.reset();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    // Builds a new downloader, engine and service on each call. A second call destroys the
    // previous service, so references from an earlier call must not be used afterwards.
    VisionModelService& service()
    {
        downloader_ = std::make_shared<ModelDownload>(asset_, std::make_unique<ResumableTransfer>(),
            ModelDownload::Options { .hubOrigin = QUrl(hub_.origin()), .resourceFolder = QStringLiteral(":/Services"),
                .availableCapacity = [](const QString&) { return qint64(1) << 40; } });
        // The figure is read through the lambda when the engine asks, so a test can change it
        // after the service is built. The capacity given above is a fixed 1 TiB, which keeps the
        // machine's free disk space out of the result.
        auto engine = std::make_shared<VisionEngine>([this] { return available_.load(); }, PhotoModelFixture::threads);
        service_ = std::make_unique<VisionModelService>(downloader_, engine);
        return *service_;
    }

    // Starts a description and waits for its end.
    VisionModelService::Description describe(const QString& photo)
    {
        // The outcome is shared with the running task, so it stays valid even if the wait times
        // out; the check then fails and whatever the outcome holds so far is returned.
        auto outcome = std::make_shared<VisionModelService::Description>();
        const MainTask task = service_->describe(photo, outcome);
        EXPECT_TRUE(QTest::qWaitFor([&task] { return task.isFinished(); }, patience));
        return *outcome;
    }

    // Waits on the three flags together, whichever operation is under way. A timeout ends only
    // this helper, not the test.
    void awaitIdle()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !service_->isDownloading() && !service_->isRemoving() && !service_->isAnalyzing(); }, patience));
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    QTemporaryDir photos_;
    // Members are initialised in the order declared: photo_ needs photos_, and hub_ needs
    // hubRoot_, to exist already.
    const QString photo_ = photos_.filePath(QStringLiteral("photo.png"));
    LoopbackHub hub_ { hubRoot_.path() };
    const ModelAsset asset_ = PinnedAssets::photoModel();
    // Starts at 8 GiB. Atomic, so that a read on another thread can't clash with a test's write.
    std::atomic<std::uint64_t> available_ { std::uint64_t(8) << 30 };
    std::shared_ptr<ModelDownload> downloader_;
    std::unique_ptr<VisionModelService> service_;
};

}

TEST_F(VisionModelServiceTest, DownloadedModelDescribesAPhotoAndLeavesTheBufferCacheEmpty)
{
    VisionModelService& vision = service();
    EXPECT_FALSE(vision.installed());
    QSignalSpy downloading(&vision, &VisionModelService::isDownloadingChanged);
    vision.download();
    // The second call must start nothing; the signal count below would show it.
    vision.download();
    EXPECT_TRUE(vision.isDownloading());
    vision.remove(); // refused while downloading
    EXPECT_FALSE(vision.isRemoving());
    awaitIdle();
    ASSERT_TRUE(vision.installed());
    EXPECT_EQ(vision.errorMessage(), std::nullopt);
    ASSERT_TRUE(vision.update().has_value());
    EXPECT_EQ(vision.update()->completed, vision.update()->total);
    // One change to true and one to false. The repeated download and the refused removal add no
    // signal.
    EXPECT_EQ(downloading.count(), 2);

    QSignalSpy analyzing(&vision, &VisionModelService::isAnalyzingChanged);
    const VisionModelService::Description description = describe(photo_);
    ASSERT_TRUE(description.text.has_value()) << description.failure.toStdString();
    EXPECT_FALSE(description.text->trimmed().isEmpty());
    // size() counts UTF-16 units, and a character outside the basic plane takes two of them, hence
    // twice the limit.
    EXPECT_LE(description.text->size(), VisionEngine::descriptionLimit * 2);
    EXPECT_EQ(analyzing.count(), 2);
    EXPECT_FALSE(vision.isAnalyzing());
    EXPECT_EQ(velmio::runtime::BufferCache::shared().cacheBytes(), 0u);
    EXPECT_EQ(vision.errorMessage(), std::nullopt) << "descriptions never touch the error line";
}

TEST_F(VisionModelServiceTest, MemoryGateRefusesAtExactlySevenHundredFiftyMebibytes)
{
    PhotoModelFixture::install(asset_);
    VisionModelService& vision = service();
    ASSERT_TRUE(vision.installed());

    // The bound itself is refused and one byte more is enough, which pins the comparison as
    // strict.
    available_ = VisionEngine::memoryGateBytes;
    const VisionModelService::Description refused = describe(photo_);
    EXPECT_FALSE(refused.text.has_value());
    EXPECT_EQ(refused.failure, memorySentence);
    EXPECT_FALSE(vision.isAnalyzing());

    available_ = VisionEngine::memoryGateBytes + 1;
    const VisionModelService::Description described = describe(photo_);
    EXPECT_TRUE(described.text.has_value()) << described.failure.toStdString();
}

TEST_F(VisionModelServiceTest, AFileThatIsNoPhotoFailsAfterLoadingAndLeavesTheBufferCacheEmpty)
{
    PhotoModelFixture::install(asset_);
    VisionModelService& vision = service();
    const QString notes = photos_.filePath(QStringLiteral("notes.png"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const VisionModelService::Description failed = describe(notes);
    EXPECT_FALSE(failed.text.has_value());
    // The photo's own sentence, not one about memory or a missing model, shows how far the attempt
    // got.
    EXPECT_EQ(failed.failure, NativePhotoModel::Sentences::unreadablePhoto);
    EXPECT_EQ(velmio::runtime::BufferCache::shared().cacheBytes(), 0u);
    EXPECT_FALSE(vision.isAnalyzing());
    EXPECT_EQ(vision.errorMessage(), std::nullopt);
}

TEST_F(VisionModelServiceTest, MissingOrDeletedModelAsksForTheDownload)
{
    (void)service();
    VisionModelService::Description missing = describe(photo_);
    EXPECT_EQ(missing.failure, VisionModelService::notInstalledSentence);

    PhotoModelFixture::install(asset_);
    // A new service takes the place of the first one, which was built before the model was
    // installed. From here on the test goes through service_, never through an old reference.
    service();
    ASSERT_TRUE(service_->installed());
    // The folder vanishes behind the service's back. The next description has to notice, correct
    // installed() and signal that change once.
    ASSERT_TRUE(QDir(asset_.directory()).removeRecursively());
    QSignalSpy installed(service_.get(), &VisionModelService::installedChanged);
    VisionModelService::Description deleted = describe(photo_);
    EXPECT_EQ(deleted.failure, VisionModelService::notInstalledSentence);
    EXPECT_FALSE(service_->installed());
    EXPECT_EQ(installed.count(), 1);
}

TEST_F(VisionModelServiceTest, SecondPhotoWhileOneIsDescribedIsRefusedAndTheFirstCompletes)
{
    PhotoModelFixture::install(asset_);
    VisionModelService& vision = service();
    auto first = std::make_shared<VisionModelService::Description>();
    const MainTask running = vision.describe(photo_, first);
    // No event loop has run yet, so describe() must mark the service busy before it returns.
    ASSERT_TRUE(vision.isAnalyzing());
    EXPECT_EQ(describe(photo_).failure, VisionModelService::busySentence);
    vision.download(); // refused while describing
    vision.remove();
    EXPECT_FALSE(vision.isDownloading());
    EXPECT_FALSE(vision.isRemoving());
    ASSERT_TRUE(QTest::qWaitFor([&running] { return running.isFinished(); }, patience));
    EXPECT_TRUE(first->text.has_value()) << first->failure.toStdString();
}

TEST_F(VisionModelServiceTest, DescriptionDuringADownloadIsBusyEvenWithAnOlderCopyInstalled)
{
    PhotoModelFixture::install(asset_);
    hub_.addFault(QJsonObject { { "kind", "stall" }, { "seconds", 20 } });
    VisionModelService& vision = service();
    // The revision's manifest request stalls: the download runs on beside the installed copy.
    vision.download();
    ASSERT_TRUE(vision.isDownloading());
    EXPECT_EQ(describe(photo_).failure, VisionModelService::busySentence);
    // Ends the stalled download, so that the test doesn't leave it running at teardown.
    vision.cancel();
    awaitIdle();
}

TEST_F(VisionModelServiceTest, CancelledDownloadShowsNoErrorAndDropsLateReports)
{
    hub_.addFault(QJsonObject { { "kind", "stall" }, { "seconds", 20 } });
    VisionModelService& vision = service();
    vision.download();
    // Taken before cancel(), which replaces the id at once. A report carrying the old token can
    // then be told from one of a current download.
    const QUuid token = vision.downloadID();
    const DownloadUpdate late { 1, 2, 1, DownloadUpdate::Phase::downloading, QStringLiteral("late"), 1e12 };
    vision.cancel();
    EXPECT_NE(vision.downloadID(), token);
    // Called by hand to play a report that was already on its way when the download was cancelled.
    vision.receive(token, late);
    awaitIdle();
    EXPECT_FALSE(vision.isDownloading());
    EXPECT_EQ(vision.errorMessage(), std::nullopt);
    // An update may be present or not; only the late one, known by its detail text, must not have
    // been stored.
    EXPECT_FALSE(vision.update() && vision.update()->detail == QStringLiteral("late"));
    EXPECT_FALSE(vision.installed());
}

TEST_F(VisionModelServiceTest, RemovalRefusesEverythingElseUntilItEndsAndIsNeverCancelled)
{
    PhotoModelFixture::install(asset_);
    VisionModelService& vision = service();
    Gate gate;
    // The downloader exists only after service(). Holding its executor keeps the removal pending,
    // so the refusals below are tested while it surely runs.
    gate.block(downloader_->executor());
    QSignalSpy removing(&vision, &VisionModelService::isRemovingChanged);
    vision.remove();
    ASSERT_TRUE(vision.isRemoving());
    vision.remove();
    vision.download();
    EXPECT_FALSE(vision.isDownloading());
    const QUuid token = vision.downloadID();
    vision.cancel();
    EXPECT_EQ(vision.downloadID(), token) << "cancel acts only on a download";
    auto outcome = std::make_shared<VisionModelService::Description>();
    const MainTask refused = vision.describe(photo_, outcome);
    // Read without waiting: a refusal is written to the outcome before describe() returns.
    EXPECT_EQ(outcome->failure, VisionModelService::busySentence);
    // Has to come before awaitIdle(), or the removal would stay behind the gate until the wait
    // times out.
    gate.open();
    awaitIdle();
    EXPECT_FALSE(vision.installed());
    EXPECT_EQ(vision.errorMessage(), std::nullopt);
    // On and off once; the second remove() was refused without a signal.
    EXPECT_EQ(removing.count(), 2);
    EXPECT_FALSE(QDir(asset_.directory()).exists());
}

TEST_F(VisionModelServiceTest, ShutDownStopsARunningDescriptionAndJoinsTheEngine)
{
    PhotoModelFixture::install(asset_);
    VisionModelService& vision = service();
    auto outcome = std::make_shared<VisionModelService::Description>();
    const MainTask running = vision.describe(photo_, outcome);
    vision.shutDown();
    // The task still has to finish after shutDown(), and the event loop must run for that to be
    // seen.
    ASSERT_TRUE(QTest::qWaitFor([&running] { return running.isFinished(); }, patience));
    EXPECT_FALSE(outcome->text.has_value());
    EXPECT_TRUE(outcome->cancelled);
    // After shutdown a new description is turned away with the busy sentence, although nothing is
    // running.
    EXPECT_EQ(describe(photo_).failure, VisionModelService::busySentence);
}

TEST(VisionEngineTest, AnswersAreCutToTwoThousandCharactersAndBlankOnesRefused)
{
    // 1,999 letters and then family emoji of several code points each: the cut counts
    // user-perceived characters.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string longAnswer(1999, 'a');
    longAnswer += family + family + family;
    const QString cut = VisionEngine::finishedDescription(longAnswer);
    // 1,999 letters and one family make 2,000 characters, so the first family stays whole and the
    // other two go. A cut by code unit would have split it.
    EXPECT_EQ(cut, QString(1999, u'a') + QString::fromStdString(family));
    // Surrounding white space is kept in an accepted answer; it matters only when nothing else is
    // there.
    EXPECT_EQ(VisionEngine::finishedDescription("  A cat on a mat.\n"), QStringLiteral("  A cat on a mat.\n"));
    for (const std::string blank : { "\n\n\n", "", " \t\r\n" }) {
        try {
            (void)VisionEngine::finishedDescription(blank);
            ADD_FAILURE() << "accepted a blank answer";
        } catch (const ModelFailure& failure) {
            EXPECT_EQ(failure.description(), QStringLiteral("No photo description was generated. Please try again."));
        }
    }
}

TEST(VisionEngineTest, GenerationIsGreedyAndBounded)
{
    // At temperature 0 the likeliest token is taken at each step, so the result needs no seed.
    const auto p = VisionEngine::parameters();
    EXPECT_EQ(p.maxTokens, 192);
    EXPECT_EQ(p.temperature, 0.0f);
    EXPECT_EQ(p.topP, 1.0f);
    EXPECT_EQ(p.topK, 0);
    EXPECT_EQ(p.prefillStepSize, 128);
    EXPECT_FALSE(p.repetitionPenalty.has_value());
    EXPECT_FALSE(p.kvBits.has_value());
    EXPECT_FALSE(p.seed.has_value());
}
