// The speech-recognition model installed, resumed and removed through the voice service with
// the real installer and a hub on loopback that serves its files but no revision manifest:
// the bundled manifest's sizes and digests are all the installer needs. And which recogniser
// sessions hear with.
#include "VoiceService.h"

#include "LoopbackHub.h"
#include "ManualClock.h"
#include "ModelFailure.h"
#include "PinnedAssets.h"
#include "PocketsphinxRecognizer.h"
#include "TransferFixture.h"
#include "VoiceFakes.h"
#include "VoicePackFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace TransferFixture;
using File = ModelManifest::File;

namespace {

// Generous because real transfers and hashing are waited for; each wait ends as soon as its
// condition holds.
constexpr int patience = 30'000; // ms

class SpeechRecognitionDownloadTest : public ::testing::Test {
protected:
    // Builds a small model: random files under the real names go into the hub's folder, and a
    // manifest with their sizes and digests goes into the resource folder. The hub never gets the
    // manifest, so an install can succeed only from the bundled one.
    void SetUp() override
    {
        // Kept so that TearDown can put it back; the variable belongs to the whole process and
        // other tests read it.
        previousHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        ModelManifest manifest { asset_.revision, {} };
        const std::pair<QString, qint64> files[] = {
            { QStringLiteral("onnx/encoder_model_quantized.onnx"), 300'000 },
            { QStringLiteral("onnx/decoder_model_merged_quantized.onnx"), 500'000 },
            { QStringLiteral("config.json"), 2'197 },
            { QStringLiteral("generation_config.json"), 1'556 },
            { QStringLiteral("preprocessor_config.json"), 339 },
            { QStringLiteral("tokenizer.json"), 40'000 },
            { QStringLiteral("tokenizer_config.json"), 3'000 },
        };
        // Every file gets its own seed, so no two have the same content and a mix-up would fail
        // the digest check.
        unsigned seed = 7;
        for (const auto& [name, size] : files) {
            const QByteArray bytes = randomBytes(size, seed++);
            writeFile(hubRoot_.path() + filePath(name), bytes);
            File file { .rfilename = name, .size = size };
            // The manifest carries two kinds of digest: the .onnx files have an LFS entry with the
            // SHA-256 of their bytes, the others a Git blob ID.
            if (name.endsWith(u".onnx")) {
                file.lfs = File::LFS {
                    QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), size };
            } else {
                // Git hashes a header before the content, so config.json is hashed as "blob 2197",
                // a zero byte and then its 2,197 bytes.
                const QByteArray blob = "blob " + QByteArray::number(size) + '\0' + bytes;
                file.blobId = QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex());
            }
            manifest.siblings.push_back(file);
        }
        writeFile(resources_.path() + QStringLiteral("/whisper-manifest.json"), manifest.encoded());
    }
    void TearDown() override
    {
        // The service goes first, while the data folder it works in is still the one set for the
        // test.
        service_.reset();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    // Makes a new service on the same folders, as an application restart would. The previous one
    // is destroyed first, so references and AssetDownload pointers taken from it are no longer
    // valid.
    VoiceService& service()
    {
        service_.reset();
        VoiceService::Parts parts;
        parts.pocket = std::make_unique<FakeActor>("pocket", log_);
        parts.kokoro = std::make_unique<FakeActor>("kokoro", log_);
        parts.makePlayer = [this] { return std::make_unique<FakePlayer>(log_); };
        parts.clock = &clock_;
        // Points the installer at the loopback hub and the generated manifest. The reported
        // capacity of 1 TiB keeps the real disk's free space from deciding the outcome.
        const ModelDownload::Options options { .hubOrigin = QUrl(hub_.origin()), .resourceFolder = resources_.path(),
            .availableCapacity = [](const QString&) { return qint64(1) << 40; } };
        parts.recognitionDownload = std::make_unique<AssetDownload>(
            std::make_shared<ModelDownload>(asset_, std::make_unique<ResumableTransfer>(), options));
        service_ = std::make_unique<VoiceService>(PinnedAssets::pocketVoicePack().directory(),
            PinnedAssets::kokoroVoicePack().directory(), std::move(parts));
        return *service_;
    }

    // Waits for a download or a removal to end, whichever way it ends; callers check the result
    // themselves.
    void awaitIdle()
    {
        AssetDownload* model = service_->recognition();
        ASSERT_TRUE(QTest::qWaitFor([model] { return !model->isDownloading() && !model->isRemoving(); }, patience));
    }

    QString filePath(const QString& name) const
    {
        // Serves both as a file's place below the hub's folder and as the path of its request, so
        // the two cannot drift apart.
        return QLatin1Char('/') + asset_.repository + QStringLiteral("/resolve/") + asset_.revision + u'/' + name;
    }

    // The Range start of each request for `name`, in order; -1 for a request without one.
    std::vector<qint64> rangeStarts(const QString& name)
    {
        std::vector<qint64> starts;
        for (const auto& request : hub_.requests()) {
            const QJsonObject fields = request.toObject();
            if (fields.value("path").toString() != filePath(name))
                continue;
            const QString range = fields.value("range").toString();
            // Takes the number between the equals sign and the dash: "bytes=100000-" gives 100000.
            starts.push_back(range.isEmpty() ? -1 : range.section(u'=', 1).section(u'-', 0, 0).toLongLong());
        }
        return starts;
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    QTemporaryDir resources_;
    LoopbackHub hub_ { hubRoot_.path() };
    const ModelAsset asset_ = PinnedAssets::speechRecognitionModel();
    CallLog log_;
    ManualClock clock_;
    // Last of the members, so that it is destroyed before the hub, the clock and the log it uses.
    std::unique_ptr<VoiceService> service_;
};

}

TEST_F(SpeechRecognitionDownloadTest, InstallsFromTheBundledManifestAloneAndRemoves)
{
    VoiceService& voice = service();
    AssetDownload* model = voice.recognition();
    EXPECT_FALSE(model->installed());
    model->download();
    awaitIdle();
    ASSERT_TRUE(model->installed()) << model->errorMessageText().toStdString();
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(asset_.directory() + QStringLiteral("onnx/decoder_model_merged_quantized.onnx")));
    // Checks the files on disk as well, not just the state the service reports.
    EXPECT_TRUE(ModelDownload::verifiedInstallation(asset_.directory(), asset_.revision));
    for (const auto& request : hub_.requests())
        EXPECT_FALSE(request.toObject().value("path").toString().startsWith(u"/api/")) << "no manifest is asked for";

    // Another service finds it installed.
    EXPECT_TRUE(service().recognition()->installed());

    // Goes through service_ because the restart above has destroyed the service that voice and
    // model belong to.
    service_->removeRecognition();
    // The removal is under way as soon as the call returns, which lets the next lines try a
    // download during it.
    EXPECT_TRUE(service_->recognition()->isRemoving());
    service_->recognition()->download();
    EXPECT_FALSE(service_->recognition()->isDownloading()) << "a removal is not interrupted";
    awaitIdle();
    EXPECT_FALSE(service_->recognition()->installed());
    EXPECT_FALSE(QFileInfo::exists(asset_.directory()));
    EXPECT_EQ(service_->recognition()->errorMessage(), std::nullopt);
}

TEST_F(SpeechRecognitionDownloadTest, ACancelShowsNoErrorAndTheNextDownloadResumesThePartialFile)
{
    const QString encoder = QStringLiteral("onnx/encoder_model_quantized.onnx");
    // Holds the encoder's transfer open, so the cancel below meets a download that is still
    // running.
    hub_.addFault(QJsonObject { { "kind", "stall" }, { "seconds", 20 }, { "path", filePath(encoder) } });
    VoiceService& voice = service();
    AssetDownload* model = voice.recognition();
    model->download();
    // Cancelling before the request has reached the hub would not test an interrupted transfer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rangeStarts(encoder).empty(); }, patience));
    model->cancel();
    awaitIdle();
    EXPECT_FALSE(model->installed());
    EXPECT_EQ(model->errorMessage(), std::nullopt) << "a cancel shows no error";

    // What an interrupted transfer kept is asked for no more.
    QFile served(hubRoot_.path() + filePath(encoder));
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    // Plants the first 100,000 of the file's 300,000 bytes. They are the true bytes, because the
    // digest is taken over the whole file once the rest is appended.
    writeFile(asset_.directory() + encoder + QStringLiteral(".partial"), served.read(100'000));
    // Forgets the requests so far, so that the ranges checked below belong to the second download
    // alone.
    hub_.clear();
    model->download();
    awaitIdle();
    ASSERT_TRUE(model->installed()) << model->errorMessageText().toStdString();
    // Exactly one request, starting where the partial file ends; -1 would mean the file was
    // fetched from its beginning.
    EXPECT_EQ(rangeStarts(encoder), std::vector<qint64> { 100'000 });
}

TEST_F(SpeechRecognitionDownloadTest, ADamagedFileIsFetchedAgainAndAFailureShowsItsError)
{
    const QString tokenizer = QStringLiteral("tokenizer.json");
    VoiceService& voice = service();
    AssetDownload* model = voice.recognition();
    model->download();
    awaitIdle();
    ASSERT_TRUE(model->installed());

    // A changed file fails its digest on the next install and is fetched again.
    QFile file(asset_.directory() + tokenizer);
    // ReadWrite keeps the rest of the file, whereas WriteOnly would truncate it. The size stays
    // right and only the digest can show the change.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("x");
    file.close();
    hub_.clear();
    model->download();
    awaitIdle();
    EXPECT_TRUE(model->installed());
    // Asked for once more, while the intact files cause no request at all.
    EXPECT_EQ(rangeStarts(tokenizer).size(), 1u);
    EXPECT_TRUE(rangeStarts(QStringLiteral("config.json")).empty()) << "the intact files are kept";

    // Starts again from nothing, so the tokenizer has to be fetched and meets the fault.
    service_->removeRecognition();
    awaitIdle();
    hub_.addFault(QJsonObject { { "kind", "status" }, { "status", 404 }, { "times", 20 }, { "path", filePath(tokenizer) } });
    service_->recognition()->download();
    awaitIdle();
    // One missing file is enough for the whole model to count as not installed.
    EXPECT_FALSE(service_->recognition()->installed());
    EXPECT_FALSE(service_->recognition()->errorMessageText().isEmpty());
}

// Sessions hear with the model only while it is installed, and a model that cannot be opened
// is reported with its reason.
TEST_F(SpeechRecognitionDownloadTest, TheStandardRecognizerIsTheModelOnlyWhileItIsInstalled)
{
    // The data folder is new for each test, so no model is there yet.
    AssetDownload absent(std::make_shared<ModelDownload>(asset_));
    const auto builtIn = VoiceService::standardRecognizer(QStringLiteral("en-US"), absent);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_NE(dynamic_cast<const PocketsphinxRecognizer*>(builtIn.get()), nullptr);

    // Files of the right names and sizes that are no model.
    speechRecognitionModel().installIn(asset_.directory());
    // Made after the files are in place, so that it finds them.
    AssetDownload broken(std::make_shared<ModelDownload>(asset_));
    // Content is not looked into at this point, so the damage shows only when the recogniser opens
    // the model.
    ASSERT_TRUE(broken.installed());
    try {
        (void)VoiceService::standardRecognizer(QStringLiteral("en-US"), broken);
        // Reached only when no exception came. One of another type passes the handler below and
        // fails the test as well.
        ADD_FAILURE() << "an unreadable model was opened";
    } catch (const ModelFailure& failure) {
        EXPECT_FALSE(failure.description().isEmpty()) << "the reason is shown";
    }
}
