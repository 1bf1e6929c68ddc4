/*
 * Checks the layer that loads an engine on demand, keeps it and runs it on a worker thread. The
 * verified pack is written once for the suite and copied into a test's own folder by install, so a
 * test can delete or replace files without affecting others. Most checks pair a message from
 * failure() with isLoaded(), which shows whether a refusal came before or after loading.
 */
#include "KokoroFixture.h"
#include "KokoroSynthesis.h"

#include "CancellationError.h"
#include "ModelFailure.h"
#include "VoiceAudio.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stop_token>

using namespace KokoroFixture;

namespace {

const char* const notAKokoroVoice = "Choose a downloaded voice in Models.";
const char* const packMissing = "Download Kokoro in Settings → Models first.";

class KokoroSynthesisTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(packWritten_) << "the suite's shared files could not be written"; }
    static void TearDownTestSuite() { pack_.reset(); }

    // A copy of the verified pack at `folder`.
    static void install(const QString& folder)
    {
        // QFile::copy does not overwrite, so the folder must not already hold these files; a
        // second install needs the first one removed.
        QDir().mkpath(folder);
        for (const QString& name : QDir(pack_.path()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(pack_.path() + u'/' + name, folder + u'/' + name)) << name.toStdString();
    }

    static inline SuiteFolder pack_;
    // Written before `synthesis_` starts its worker thread: writing the model starts a process,
    // and ThreadSanitizer loses track of locks when a process with more than one thread forks.
    const bool packWritten_ = pack_.ready([](const QString& folder) { writeVerifiedPack(folder); });
    QTemporaryDir scratch_;
    const QString folder_ = scratch_.path() + QStringLiteral("/Kokoro-82M");
    std::shared_ptr<StubPhonemizer::Shared> phonemizer_ = std::make_shared<StubPhonemizer::Shared>();
    // Declared last so that it is destroyed first, while the folder and the phonemizer state it
    // uses still exist.
    KokoroSynthesis synthesis_ { StubPhonemizer::factory(phonemizer_) };
};

}

TEST_F(KokoroSynthesisTest, VoicesOutsideTheFiveAreRefusedBeforeAnyLoad)
{
    install(folder_);
    // The pack is installed, so the refusal can only concern the voice number. 101 and 117 lie
    // right beside numbers that other tests render with, 102, 116 and 118.
    for (const std::uint32_t voice : { 6u, 100u, 101u, 117u }) {
        SCOPED_TRACE(voice);
        EXPECT_EQ(failure([&] { (void)synthesis_.render(QStringLiteral("ab"), voice, folder_); }), notAKokoroVoice);
    }
    EXPECT_FALSE(synthesis_.isLoaded());
}

TEST_F(KokoroSynthesisTest, MissingPackIsNamedAndTheNextCallLoadsOnceInstalled)
{
    EXPECT_EQ(failure([&] { (void)synthesis_.render(QStringLiteral("ab"), 103, folder_); }), packMissing);
    EXPECT_EQ(failure([&] { synthesis_.prepare(folder_); }), packMissing);
    EXPECT_FALSE(synthesis_.isLoaded());

    install(folder_);
    const QByteArray samples = synthesis_.render(QStringLiteral("ab"), 103, folder_);
    EXPECT_TRUE(synthesis_.isLoaded());
    // Speaker 3, levelled and faded.
    KokoroONNX engine(folder_, StubPhonemizer::factory(phonemizer_));
    // Voice 103 is speaker 3 of the model. A separate engine renders the same text, and its
    // samples, once prepared, must match byte for byte.
    EXPECT_EQ(samples, VoiceAudio::prepare(engine.render(QStringLiteral("ab"), 3)));
}

TEST_F(KokoroSynthesisTest, LoadedEngineOutlivesItsFilesUntilUnloaded)
{
    install(folder_);
    synthesis_.prepare(folder_);
    ASSERT_TRUE(QDir(folder_).removeRecursively());
    // The files are gone by now, so this render has to work from what prepare loaded.
    EXPECT_FALSE(synthesis_.render(QStringLiteral("ab"), 118, folder_).isEmpty());

    synthesis_.unload();
    EXPECT_FALSE(synthesis_.isLoaded());
    EXPECT_EQ(failure([&] { synthesis_.prepare(folder_); }), packMissing);
    install(folder_);
    synthesis_.prepare(folder_);
    EXPECT_TRUE(synthesis_.isLoaded());
}

TEST_F(KokoroSynthesisTest, CancellationDuringTheRunDropsTheSamples)
{
    install(folder_);
    std::stop_source stop;
    bool onWorker = false;
    // Runs inside the render, when the phonemizer is asked for tokens, so the stop arrives after
    // loading and before the result is returned. The variables captured by reference outlive the
    // call.
    phonemizer_->onTokens = [&] {
        onWorker = synthesis_.executor().isCurrent();
        stop.request_stop();
    };
    EXPECT_EQ(failure([&] { (void)synthesis_.render(QStringLiteral("ab"), 102, folder_, stop.get_token()); }),
        "cancelled");
    EXPECT_TRUE(onWorker);
    // Cancelling discards the result but keeps the engine for the next call.
    EXPECT_TRUE(synthesis_.isLoaded());
}

TEST_F(KokoroSynthesisTest, CancellationBeforehandLoadsNothing)
{
    install(folder_);
    std::stop_source stop;
    // Requested before either call, so both must stop without loading, although the pack is there.
    stop.request_stop();
    EXPECT_EQ(failure([&] { synthesis_.prepare(folder_, stop.get_token()); }), "cancelled");
    EXPECT_EQ(failure([&] { (void)synthesis_.render(QStringLiteral("ab"), 116, folder_, stop.get_token()); }),
        "cancelled");
    EXPECT_FALSE(synthesis_.isLoaded());
}

TEST_F(KokoroSynthesisTest, EngineFailuresPassThrough)
{
    install(folder_);
    // The stub passes the question mark on as a phoneme, and the vocabulary has no entry for it.
    EXPECT_EQ(failure([&] { (void)synthesis_.render(QStringLiteral("?"), 114, folder_); }),
        "This English voice couldn't pronounce part of the message.");
}
