// A reply that the chat service streams into the store is spoken phrase by phrase while it is
// still being written: the chat service over the fake chat engine, the voice service over the
// Pocket front end with the speech engine tests' tiny model, and a player the test drives.
#include "ServiceFixture.h"
#include "SpeechTestSupport.h"
#include "VoiceFakes.h"
#include "VoiceService.h"
#include "VoiceSynthesis.h"

#include <QDeadlineTimer>
#include <QTest>

#include <gmock/gmock.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace {

class VoiceReplyTest : public ServiceFixture {
protected:
    // Runs main-actor work and moves the clock on until `done` holds. The bound is wall time:
    // the tiny model renders far slower in a sanitizer build on a loaded machine (several
    // minutes under ThreadSanitizer).
    bool pump(const std::function<bool()>& done)
    {
        for (const QDeadlineTimer patience(600'000); !patience.hasExpired();) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            clock.advance(5ms);
            QTest::qWait(2);
        }
        return done();
    }
};

}

TEST_F(VoiceReplyTest, TheFirstSentenceIsSpokenWhileTheReplyIsStillWritten)
{
    const std::filesystem::path model
        = velmio::speech_engine::testing::referenceFolder("make_engine_references.py") / "model";
    velmio::speech_engine::testing::TemporaryFolder install;
    std::filesystem::create_directories(install.path() / "voices");
    for (const char* name : { "model.safetensors", "tokenizer.model", "voices/eponine.safetensors", "voices/azelma.safetensors" })
        std::filesystem::copy_file(model / name, install.path() / name);

    CallLog log;
    std::vector<FakePlayer*> players;
    VoiceService::Parts parts;
    parts.pocket = std::make_unique<VoiceSynthesisActorOf<VoiceSynthesis>>();
    parts.kokoro = std::make_unique<FakeActor>("kokoro", log);
    parts.makePlayer = [&] {
        auto player = std::make_unique<FakePlayer>(log);
        players.push_back(player.get());
        return player;
    };
    parts.clock = &clock;
    VoiceService voice(QString::fromStdString(install.path().string()), QString(), std::move(parts));

    LocalModelService& chat = readyService();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Tell me two things."), .voiceMode = true }));
    const QUuid conversation = *store->data().selectedConversation;
    const QUuid reply = lastMessage().id;
    auto source = std::make_shared<SpokenReplySource>(SpokenReplySource::of(*store, chat, conversation, reply));
    bool ended = false;
    std::exception_ptr failure;
    voice.start();
    voice.speak(6, voice.sessionID(), [source] { return source->next(); }, [&](std::exception_ptr error) {
        ended = true;
        failure = error;
    });

    deliver(QStringLiteral("Here is the first thing to know. "));
    deliver(QStringLiteral("And then"));
    // The phrase is queued from its first piece on, while the engine still makes the rest.
    ASSERT_TRUE(pump([&] { return !players.empty() && !players[0]->scheduled.empty(); }));
    EXPECT_TRUE(chat.isGenerating());
    const QString first = QStringLiteral("Here is the first thing to know.");
    ASSERT_EQ(voice.captions().size(), 1u);
    EXPECT_EQ(voice.captions()[0].text, first);
    EXPECT_EQ(voice.phase(), VoiceService::Phase::speaking);

    deliver(QStringLiteral(" the second one."));
    engine.end();
    settle();
    // Every piece queued is heard at once; the second phrase is queued only once the first was heard.
    std::size_t heard = 0;
    const auto hearAll = [&] {
        while (heard < players[0]->scheduled.size())
            players[0]->scheduled[heard++]();
    };
    std::size_t firstPieces = 0;
    ASSERT_TRUE(pump([&] {
        if (voice.captions()[0].text != first)
            return true;
        hearAll();
        firstPieces = heard;
        return false;
    }));
    EXPECT_EQ(voice.captions()[0].text, QStringLiteral("Here is the first thing to know. And then the second one."));
    EXPECT_GT(players[0]->scheduled.size(), firstPieces);
    ASSERT_TRUE(pump([&] {
        if (ended)
            return true;
        hearAll();
        return false;
    }));
    EXPECT_FALSE(failure);
}
