// A spoken reply through the real player into a PulseAudio null sink (tools/with-pulseaudio
// starts one for this test), with fake synthesis actors that render one level per phrase.
#include "AudioPlayerMonitor.h"
#include "MonotonicClock.h"
#include "VoiceFakes.h"
#include "VoiceService.h"

#include <QTest>

#include <gmock/gmock.h>


TEST(VoiceServiceAudioTest, ThreePhrasesPlayInOrderWithTheCaptionOnePhraseAhead)
{
    CallLog log;
    auto pocket = std::make_unique<FakeActor>("pocket", log);
    pocket->samplesPerPhrase = 6000;
    pocket->levelOf = [](const QString& text) { return text == QStringLiteral("One.") ? 0.2f : text == QStringLiteral("Two.") ? 0.4f : 0.6f; };
    VoiceService::Parts parts;
    parts.pocket = std::move(pocket);
    parts.kokoro = std::make_unique<FakeActor>("kokoro", log);
    parts.makePlayer = [] { return std::make_unique<AudioPlayer>(); };
    parts.clock = &MonotonicClock::system();
    VoiceService service(QStringLiteral("/pocket"), QStringLiteral("/kokoro"), std::move(parts));
    AudioPlayerMonitor monitor;

    // What had been heard each time the caption grew.
    std::vector<std::pair<QString, std::vector<float>>> growth;
    QObject::connect(&service, &VoiceService::captionsChanged,
        [&] { growth.emplace_back(service.captions().back().text, monitor.levels()); });
    bool ended = false;
    std::exception_ptr failure;
    service.start();
    service.speak(6, service.sessionID(),
        [left = QStringList { QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.") }]() mutable {
            return left.isEmpty() ? SpokenPhrase {} : SpokenPhrase { SpokenPhrase::Kind::phrase, left.takeFirst() };
        },
        [&](std::exception_ptr error) {
            ended = true;
            failure = error;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 15'000));
    EXPECT_FALSE(failure);
    ASSERT_TRUE(monitor.awaitLevels(3));
    EXPECT_THAT(monitor.levels(), testing::ElementsAre(0.2f, 0.4f, 0.6f));
    ASSERT_EQ(growth.size(), 3u);
    EXPECT_EQ(growth[0].first, QStringLiteral("One."));
    EXPECT_EQ(growth[1].first, QStringLiteral("One. Two."));
    EXPECT_EQ(growth[2].first, QStringLiteral("One. Two. Three."));
    // Each later phrase is queued only after the one before was heard in full.
    EXPECT_THAT(growth[1].second, testing::Contains(0.2f));
    EXPECT_THAT(growth[2].second, testing::Contains(0.4f));
    EXPECT_THAT(growth[2].second, testing::Not(testing::Contains(0.6f)));
}
