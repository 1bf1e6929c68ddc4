// The voice service's voice list, Pocket pack download, cancel and removal through the real
// installer and a hub on loopback, the Kokoro removal, the preview guards, reading aloud and
// the adoption of an older Pocket installation; fake synthesis actors and player.
#include "VoiceService.h"

#include "LoopbackHub.h"
#include "ClockSettling.h"
#include "Message.h"
#include "PinnedAssets.h"
#include "TransferFixture.h"
#include "VoiceFakes.h"
#include "VoicePackFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using namespace TransferFixture;
using File = ModelManifest::File;
using testing::Contains;
using testing::ElementsAre;

namespace {

// Qt's wait returns as soon as its condition holds, so this long bound costs time only in a
// failing test.
constexpr int patience = 30'000; // ms
// The preview tests build the expected log entry from this text, so it has to match what the
// service speaks character for character.
const QString greeting = QStringLiteral("Hey, it's nice to meet you. What would you like to talk about?");

// Each test gets its own temporary data folder, hub and packs. A test puts packs on disk first and
// then calls service(), which can be repeated to see what a restarted service makes of the same
// folders.
class VoicePacksTest : public testing::Test {
protected:
    void SetUp() override
    {
        // User data is looked up through this variable, so the packs land in the temporary home
        // and not among the user's own files.
        previousHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        // The hub serves plain files, laid out as repository/resolve/revision/name.
        // pocketFilePath() builds the same path, which lets a test aim a fault at one file or
        // count its requests.
        for (const auto& [name, bytes] : pocket_.files)
            writeFile(hubRoot_.path() + u'/' + pocketAsset_.repository + QStringLiteral("/resolve/")
                    + pocketAsset_.revision + u'/' + name,
                bytes);
        // This manifest already has sizes and digests, so a download using it succeeds without a
        // manifest on the hub.
        writeFile(resources_.path() + QStringLiteral("/voice-manifest.json"), pocket_.manifest.encoded());
        // The flag is static and outlives a test; without this reset, the test that sets it would
        // leave playback failing in the next one.
        FakePlayer::refuseStart = false;
    }
    void TearDown() override
    {
        // The service ends while the temporary data folder is still the one in the environment.
        service_.reset();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    ModelDownload::Options hubOptions(const QString& resources) const
    {
        // The capacity is fixed at 2^40 bytes, one tebibyte, so the result doesn't depend on the
        // free space of the machine running the test.
        return { .hubOrigin = QUrl(hub_.origin()), .resourceFolder = resources,
            .availableCapacity = [](const QString&) { return qint64(1) << 40; } };
    }

    // A service over the loopback hub; `resources` holds the Pocket manifest it installs from.
    VoiceService& service(std::optional<QString> resources = std::nullopt)
    {
        // The old service goes before a new one is made over the same folders. A reference
        // returned by an earlier call is dead from here on.
        service_.reset();
        VoiceService::Parts parts;
        auto pocketActor = std::make_unique<FakeActor>("pocket", log_);
        auto kokoroActor = std::make_unique<FakeActor>("kokoro", log_);
        parts.pocket = std::move(pocketActor);
        parts.kokoro = std::move(kokoroActor);
        // The service owns the players it asks for; the fixture keeps bare pointers so that a test
        // can look at the newest one and run its callbacks.
        parts.makePlayer = [this] {
            auto player = std::make_unique<FakePlayer>(log_);
            players_.push_back(player.get());
            return player;
        };
        parts.clock = &clock_;
        // The fixture shares this download with the service because awaitInstallerJobs() needs its
        // executor. Only the Pocket side follows `resources`; the Kokoro download keeps the
        // temporary folder.
        pocketDownload_ = std::make_shared<ModelDownload>(
            pocketAsset_, std::make_unique<ResumableTransfer>(), hubOptions(resources.value_or(resources_.path())));
        parts.pocketDownload = pocketDownload_;
        parts.kokoroDownload = std::make_unique<KokoroVoiceDownload>(std::make_shared<ModelDownload>(
            kokoroAsset_, std::make_unique<ResumableTransfer>(), hubOptions(resources_.path())));
        parts.voiceManifest = resources_.path() + QStringLiteral("/voice-manifest.json");
        // Pointers from the previous service would dangle, and they would also satisfy the tests'
        // waits for a first player.
        players_.clear();
        service_ = std::make_unique<VoiceService>(pocketAsset_.directory(), kokoroAsset_.directory(), std::move(parts));
        return *service_;
    }

    void awaitIdle()
    {
        // Waiting runs the event loop, through which results reach the service. A timeout is
        // recorded as a failure but leaves only this helper, so the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !service_->isDownloading() && !service_->isRemoving() && !service_->kokoro()->isRemoving();
            },
            patience));
    }

    // Waits until the jobs queued so far on the Pocket installer's executor (the adoption of an
    // older installation first) have run and their results have reached the main thread.
    void awaitInstallerJobs()
    {
        // The empty job returns once the jobs queued ahead of it have run.
        pocketDownload_->executor().sync([] { });
        bool reached = false;
        // Events posted to one thread arrive in posting order, so when this one is delivered, the
        // results posted before it have been handled too.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reached; }, patience));
    }

    bool settle(const std::function<bool()>& done) { return settleOn(clock_, done); }

    bool logged(const std::string& call)
    {
        // The search holds the log's mutex and wants a whole entry to match, wherever it stands;
        // it says nothing about order or repetition.
        std::lock_guard lock(log_.mutex);
        return std::find(log_.calls.begin(), log_.calls.end(), call) != log_.calls.end();
    }

    QString pocketFilePath(const QString& name) const
    {
        return QLatin1Char('/') + pocketAsset_.repository + QStringLiteral("/resolve/") + pocketAsset_.revision + u'/'
            + name;
    }

    // Only the time and the network bytes vary, since the stale-report test tells its reports
    // apart by these.
    static DownloadUpdate report(double timestamp, qint64 networkBytes)
    {
        return { 10, 100, networkBytes, DownloadUpdate::Phase::downloading, QStringLiteral("report"), timestamp };
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    QTemporaryDir resources_;
    // The hub takes the path of hubRoot_ when it is constructed, so it has to be declared after
    // that folder.
    LoopbackHub hub_ { hubRoot_.path() };
    const ModelAsset pocketAsset_ = PinnedAssets::pocketVoicePack();
    const ModelAsset kokoroAsset_ = PinnedAssets::kokoroVoicePack();
    const VoicePackFiles pocket_ = pocketPack();
    const VoicePackFiles kokoro_ = kokoroPack();
    // The log and the clock are lent to the service by reference or pointer. Declared before it,
    // they are destroyed after it.
    CallLog log_;
    ManualClock clock_;
    std::vector<FakePlayer*> players_;
    std::unique_ptr<VoiceService> service_;
    std::shared_ptr<ModelDownload> pocketDownload_;
};

// The order is kept, so the tests check the order of the voice list as well as its contents.
std::vector<std::uint32_t> idsOf(const std::vector<LocalVoice>& voices)
{
    std::vector<std::uint32_t> ids;
    for (const auto& voice : voices)
        ids.push_back(voice.id);
    return ids;
}

}

TEST_F(VoicePacksTest, TheEffectiveVoiceFallsBackToAnInstalledOne)
{
    struct Case {
        bool pocket;
        bool kokoro;
        std::optional<std::uint32_t> stored;
        std::uint32_t expected;
    };
    // Voices 6 and 7 come with Pocket, the ones above 100 with Kokoro. An installed choice stands,
    // as 116 does. Otherwise an installed voice replaces it: with Kokoro alone, 5 becomes 103 but
    // 3 becomes 114. With nothing installed the answer is 6, even for a stored 103.
    const std::vector<Case> cases {
        { false, false, std::nullopt, 6 },
        { false, false, 103, 6 },
        { false, false, 5, 6 },
        { false, true, 5, 103 },
        { false, true, 3, 114 },
        { false, true, 6, 103 },
        { false, true, std::nullopt, 103 },
        { false, true, 116, 116 },
        { true, false, 5, 6 },
        { true, false, 7, 7 },
        { true, false, 103, 6 },
        { true, true, 118, 118 },
        { true, true, 3, 114 },
        { true, true, std::nullopt, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pocket << c.kokoro << " " << c.stored.value_or(0));
        // The folders outlive each turn of the loop, so both are emptied before the case installs
        // its own packs.
        QDir(pocketAsset_.directory()).removeRecursively();
        QDir(kokoroAsset_.directory()).removeRecursively();
        if (c.pocket)
            pocket_.installIn(pocketAsset_.directory());
        if (c.kokoro)
            kokoro_.installIn(kokoroAsset_.directory());
        VoiceService& voice = service();
        EXPECT_EQ(voice.installed(), c.pocket);
        EXPECT_EQ(voice.kokoroInstalled(), c.kokoro);
        EXPECT_EQ(voice.effectiveVoice(c.stored), c.expected);
    }
    // The last case left both packs installed, so the list holds the voices of both, Pocket's
    // first.
    EXPECT_THAT(idsOf(service_->availableVoices()), ElementsAre(6, 7, 103, 102, 116, 118, 114));
    QDir(pocketAsset_.directory()).removeRecursively();
    EXPECT_THAT(idsOf(service().availableVoices()), ElementsAre(103, 102, 116, 118, 114));
    QDir(kokoroAsset_.directory()).removeRecursively();
    EXPECT_TRUE(service().availableVoices().empty());
}

TEST_F(VoicePacksTest, DownloadInstallsThePocketVoicesAndGuardsItself)
{
    VoiceService& voice = service();
    EXPECT_FALSE(voice.installed());
    QSignalSpy installed(&voice, &VoiceService::installedChanged);
    voice.download();
    EXPECT_TRUE(voice.isDownloading());
    EXPECT_TRUE(voice.downloadTask());
    // Both calls come while the first download runs and are ignored: no removal starts, and the
    // request count below shows no second transfer.
    voice.download();
    voice.remove();
    EXPECT_FALSE(voice.isRemoving());
    awaitIdle();
    EXPECT_TRUE(voice.installed());
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(voice.downloadError(), std::nullopt);
    ASSERT_TRUE(voice.update().has_value());
    // The last progress report stays readable after the download has ended, whereas the task is
    // gone.
    EXPECT_EQ(voice.update()->completed, voice.update()->total);
    EXPECT_FALSE(voice.downloadTask());
    EXPECT_THAT(idsOf(voice.availableVoices()), ElementsAre(6, 7));
    int modelRequests = 0;
    for (const auto& request : hub_.requests())
        modelRequests += request.toObject().value("path").toString() == pocketFilePath("model.safetensors") ? 1 : 0;
    EXPECT_EQ(modelRequests, 1);
}

TEST_F(VoicePacksTest, TheBundledManifestIsCompletedFromTheHubsManifestOfThePinnedRevision)
{
    // The application's own manifest, which names the files without sizes or digests.
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral(":/Services/voice-manifest.json")));
    VoiceService& voice = service(QStringLiteral(":/Services"));
    voice.download();
    awaitIdle();
    EXPECT_FALSE(voice.installed());
    EXPECT_EQ(voice.downloadError(), QStringLiteral("Couldn't reach the model library. Check your connection and try again."))
        << "the hub has no manifest of the revision";

    // With the manifest now at the hub's path for this revision, the same service succeeds on a
    // second try without a restart.
    writeFile(hubRoot_.path() + QStringLiteral("/api/models/") + pocketAsset_.repository + QStringLiteral("/revision/")
            + pocketAsset_.revision,
        pocket_.manifest.encoded());
    voice.download();
    awaitIdle();
    EXPECT_EQ(voice.downloadError(), std::nullopt);
    EXPECT_TRUE(voice.installed());
    // The installed marker holds the hub's completed manifest with its sizes and digests, not the
    // bare list of names from the application.
    EXPECT_EQ(ModelManifest::decode(readFile(pocketAsset_.directory() + QStringLiteral("verified-manifest.json"))),
        pocket_.manifest);
}

TEST_F(VoicePacksTest, AFailedDownloadShowsItsError)
{
    // The 404 is repeated so that asking again for the same file doesn't get past it.
    hub_.addFault(QJsonObject {
        { "kind", "status" }, { "status", 404 }, { "times", 20 }, { "path", pocketFilePath("tokenizer.model") } });
    VoiceService& voice = service();
    voice.download();
    awaitIdle();
    EXPECT_FALSE(voice.installed());
    ASSERT_TRUE(voice.downloadError().has_value());
    EXPECT_FALSE(voice.downloadError()->isEmpty());
    // The next download clears it.
    voice.download();
    // No events have run since the call, so download() itself clears the old error rather than a
    // later result.
    EXPECT_EQ(voice.downloadError(), std::nullopt);
    awaitIdle();
}

TEST_F(VoicePacksTest, StaleReportsAreDroppedAndCancellingShowsNoError)
{
    // The stalled model file keeps the download open while the test hands in reports of its own.
    hub_.addFault(QJsonObject { { "kind", "stall" }, { "seconds", 20 }, { "path", pocketFilePath("model.safetensors") } });
    VoiceService& voice = service();
    voice.download();
    const QUuid id = voice.downloadID();
    // Far-future times keep the installer's own reports out of the way.
    const double t = 1e9;
    voice.receive(id, report(t, -1));
    ASSERT_TRUE(voice.update().has_value());
    EXPECT_EQ(voice.update()->timestamp, t);
    // The count is taken after the first report, so the next check measures only what the report
    // with 5000 bytes adds.
    const std::size_t samples = voice.rate().samples.size();
    voice.receive(id, report(t + 1, 5000));
    EXPECT_EQ(voice.rate().samples.size(), samples + 1);
    // The id is right but the time, t - 1, lies before the t + 1 already shown, so the report is
    // dropped.
    voice.receive(id, report(t - 1, 6000));
    EXPECT_EQ(voice.update()->timestamp, t + 1);
    // This one is newer, at t + 2, but carries another download's id, so it is dropped as well.
    voice.receive(QUuid::createUuid(), report(t + 2, 7000));
    EXPECT_EQ(voice.update()->timestamp, t + 1);

    voice.cancelDownload();
    // Cancelling changes the id at once, so a late report from the cancelled task no longer
    // matches.
    EXPECT_NE(voice.downloadID(), id);
    voice.receive(id, report(t + 3, 8000));
    EXPECT_EQ(voice.update()->timestamp, t + 1);
    // Until the cancelled task has ended, a new download is refused.
    EXPECT_TRUE(voice.isDownloading());
    const QUuid cancelled = voice.downloadID();
    voice.download();
    // A download that had started would have brought a new id.
    EXPECT_EQ(voice.downloadID(), cancelled);
    awaitIdle();
    EXPECT_EQ(voice.downloadError(), std::nullopt);
    EXPECT_FALSE(voice.installed());
}

TEST_F(VoicePacksTest, RemoveReleasesTheEngineThenDeletesThePack)
{
    pocket_.installIn(pocketAsset_.directory());
    VoiceService& voice = service();
    ASSERT_TRUE(voice.installed());
    voice.remove();
    // The removal counts as running as soon as remove() returns, which is what turns the download
    // below away.
    EXPECT_TRUE(voice.isRemoving());
    voice.download();
    EXPECT_FALSE(voice.isDownloading());
    awaitIdle();
    EXPECT_FALSE(voice.installed());
    EXPECT_FALSE(QFileInfo::exists(pocketAsset_.directory()));
    EXPECT_TRUE(logged("pocket.unload"));
    EXPECT_EQ(voice.downloadError(), std::nullopt);
}

TEST_F(VoicePacksTest, AFailedRemovalKeepsThePackAndShowsWhy)
{
    // The install folder is a link to a pack elsewhere: it reads as installed, and deleting
    // the link's folder fails.
    QTemporaryDir elsewhere;
    pocket_.installIn(elsewhere.path() + QStringLiteral("/pack/"));
    // Making a link doesn't create missing parents. The asset's folder ends in a slash;
    // absolutePath() drops it, so path() yields the parent and not the folder itself.
    QDir().mkpath(QFileInfo(QDir(pocketAsset_.directory()).absolutePath()).path());
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/pack"), QDir(pocketAsset_.directory()).absolutePath()));
    VoiceService& voice = service();
    ASSERT_TRUE(voice.installed());
    voice.remove();
    awaitIdle();
    EXPECT_TRUE(voice.installed());
    // A failed removal reports through the same error as a failed download.
    ASSERT_TRUE(voice.downloadError().has_value());
    EXPECT_FALSE(voice.downloadError()->isEmpty());
}

TEST_F(VoicePacksTest, RemovingTheKokoroVoicesReleasesTheirEngineFirst)
{
    kokoro_.installIn(kokoroAsset_.directory());
    VoiceService& voice = service();
    ASSERT_TRUE(voice.kokoroInstalled());
    QSignalSpy kokoroInstalled(&voice, &VoiceService::kokoroInstalledChanged);
    voice.removeKokoro();
    EXPECT_TRUE(voice.kokoro()->isRemoving());
    awaitIdle();
    EXPECT_FALSE(voice.kokoroInstalled());
    EXPECT_EQ(kokoroInstalled.count(), 1);
    EXPECT_TRUE(logged("kokoro.unload"));
    EXPECT_FALSE(QFileInfo::exists(kokoroAsset_.directory()));
}

TEST_F(VoicePacksTest, PreviewSpeaksTheGreetingInTheEffectiveVoice)
{
    kokoro_.installIn(kokoroAsset_.directory());
    VoiceService& voice = service();
    // Voice 5 isn't installed and only Kokoro is, so 103 speaks, as in the table of effective
    // voices.
    voice.preview(5);
    EXPECT_TRUE(voice.previewing());
    ASSERT_TRUE(settle([&] { return !players_.empty() && players_.back()->scheduled.size() == 1; }));
    EXPECT_TRUE(logged("kokoro.render 103 " + greeting.toStdString()));
    // A download is refused while the preview plays.
    voice.download();
    EXPECT_FALSE(voice.isDownloading());
    // Running the stored callback tells the service that the piece was heard; until then the
    // preview goes on.
    players_.back()->scheduled[0]();
    ASSERT_TRUE(settle([&] { return !voice.previewing(); }));
    EXPECT_EQ(voice.errorMessage(), std::nullopt);
}

TEST_F(VoicePacksTest, AnotherPreviewRestartsAndAFailureIsShown)
{
    kokoro_.installIn(kokoroAsset_.directory());
    VoiceService& voice = service();
    voice.preview(103);
    ASSERT_TRUE(settle([&] { return !players_.empty() && players_.back()->scheduled.size() == 1; }));
    voice.preview(102);
    EXPECT_TRUE(voice.previewing());
    // The first preview's callback was never run, so the second one didn't wait for it: it got a
    // player of its own.
    ASSERT_TRUE(settle([&] { return players_.size() == 2 && players_.back()->scheduled.size() == 1; }));
    EXPECT_TRUE(logged("kokoro.render 102 " + greeting.toStdString()));
    players_.back()->scheduled[0]();
    ASSERT_TRUE(settle([&] { return !voice.previewing(); }));

    FakePlayer::refuseStart = true;
    voice.preview(103);
    ASSERT_TRUE(settle([&] { return !voice.previewing(); }));
    EXPECT_EQ(voice.errorMessage(), QString::fromUtf8(AudioOutputError().what()));
}

TEST_F(VoicePacksTest, PreviewIsRefusedWithoutVoicesDuringAConversationOrARemoval)
{
    VoiceService& none = service();
    none.preview(6);
    EXPECT_FALSE(none.previewing());

    kokoro_.installIn(kokoroAsset_.directory());
    pocket_.installIn(pocketAsset_.directory());
    VoiceService& voice = service();
    voice.start();
    voice.preview(103);
    EXPECT_FALSE(voice.previewing());
    // With the conversation ended, only the removal can be what refuses the next preview. That
    // preview asks for a Kokoro voice although it is the Pocket pack being removed.
    voice.end(true);
    voice.remove();
    voice.preview(103);
    EXPECT_FALSE(voice.previewing());
    awaitIdle();
}

TEST_F(VoicePacksTest, ReadingAloudNeedsAnInstalledVoiceAndEndsAConversation)
{
    Message reply;
    reply.role = Message::Role::assistant;
    reply.text = QStringLiteral("A finished reply.");
    const QUuid conversation = QUuid::createUuid();

    VoiceService& none = service();
    none.read(reply, conversation, std::nullopt);
    EXPECT_FALSE(none.readAloud()->active());

    pocket_.installIn(pocketAsset_.directory());
    VoiceService& voice = service();
    voice.start();
    ASSERT_TRUE(voice.active());
    // Emptying the log here leaves only the calls made for the reading in the comparison below.
    log_.take();
    // Voice 114 belongs to Kokoro, which isn't installed, so the reading falls back to voice 6.
    voice.read(reply, conversation, 114);
    EXPECT_FALSE(voice.active());
    EXPECT_TRUE(voice.readAloud()->active());
    EXPECT_EQ(voice.readAloud()->voiceName(), QStringLiteral("Eponine"));
    EXPECT_EQ(voice.readAloud()->messageID(), reply.id);
    ASSERT_TRUE(settle([&] { return !players_.empty() && players_.back()->scheduled.size() == 1; }));
    // The conversation ended without unloading: only the other engine is dropped for the render.
    EXPECT_THAT(log_.take(), ElementsAre("kokoro.unload", "pocket.render 6 A finished reply.", "player.schedule 480"));
    // Ending also stops a reading, even though no conversation is active any more.
    voice.end(true);
    EXPECT_FALSE(voice.readAloud()->active());
}

TEST_F(VoicePacksTest, AnOlderInstallationWhoseFilesMatchIsAdopted)
{
    struct Case {
        bool sameDigests;
        bool adopted;
    };
    for (const Case c : { Case { true, true }, Case { false, false } }) {
        SCOPED_TRACE(c.sameDigests);
        QDir(pocketAsset_.directory()).removeRecursively();
        ModelManifest older = pocket_.manifest;
        older.sha = PinnedAssets::previousPocketRevision;
        // Only the marker's digest for tokenizer.model changes. The files on disk are the right
        // ones in both cases, so the marker alone decides.
        if (!c.sameDigests)
            older.siblings[1].lfs->sha256 = QString(64, u'0');
        pocket_.installIn(pocketAsset_.directory(), older);
        VoiceService& voice = service();
        // The marker names the previous revision, so the pack doesn't count as installed until the
        // adoption job's result has arrived.
        EXPECT_FALSE(voice.installed());
        ASSERT_NO_FATAL_FAILURE(awaitInstallerJobs());
        EXPECT_EQ(voice.installed(), c.adopted);
        // The folder is checked apart from the service's state: after an adoption it passes as an
        // installation of the pinned revision.
        EXPECT_EQ(ModelDownload::verifiedInstallation(pocketAsset_.directory(), PinnedAssets::pocketRevision), c.adopted);
    }
}
