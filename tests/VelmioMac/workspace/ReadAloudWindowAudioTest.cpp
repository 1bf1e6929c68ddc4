// A reply read aloud from its row in the main window, through the real player into a
// PulseAudio null sink (tools/with-pulseaudio starts one for this test), driven by the bar.
#include "AudioPlayerMonitor.h"
#include "ReadAloudFakes.h"
#include "VoiceWindowFixture.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using ReadAloudWindowAudioTest = VoiceWindowFixture;

TEST_F(ReadAloudWindowAudioTest, AReplyReadFromItsRowPlaysPausesSeeksAndCloses)
{
    ASSERT_NE(load(true, false, std::nullopt, true), nullptr);
    // Three phrases of a quarter second, one level each.
    pocket->samplesPerPhrase = 6'000;
    pocket->levelOf = [](const QString& phrase) {
        return phrase.contains(QStringLiteral("number 1")) ? 0.2f : phrase.contains(QStringLiteral("number 2")) ? 0.4f : 0.6f;
    };
    app->store().newConversation();
    app->store().editData([](AppData& data) {
        Message reply;
        reply.role = Message::Role::assistant;
        reply.text = sentences(3);
        data.conversations.front().messages.push_back(reply);
    });
    QQuickItem* readAloud = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (readAloud = find("readAloud")) && readAloud->isVisible(); }, 5'000));
    ReadAloudPlayback& playback = *app->voice().readAloud();

    AudioPlayerMonitor monitor;
    click(readAloud);
    ASSERT_TRUE(find("playbackBar")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.finished(); }, 15'000));
    EXPECT_EQ(find("playbackPosition")->property("text").toString(), QStringLiteral("1s"));
    ASSERT_TRUE(monitor.awaitLevels(3));
    EXPECT_THAT(monitor.levels(), ElementsAre(0.2f, 0.4f, 0.6f));

    // Back ten seconds on the finished reading plays it again from the start, at once.
    click(find("playbackBack"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.position() > 0.3; }, 15'000));
    click(find("playbackPause"));
    EXPECT_TRUE(playback.paused());
    EXPECT_EQ(find("playbackPause")->property("iconName").toString(), QStringLiteral("play.fill"));
    const double held = playback.position();
    QTest::qWait(300);
    EXPECT_EQ(playback.position(), held);
    click(find("playbackPause"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.finished(); }, 15'000));
    ASSERT_TRUE(monitor.awaitLevels(6));
    EXPECT_THAT(monitor.levels(), ElementsAre(0.2f, 0.4f, 0.6f, 0.2f, 0.4f, 0.6f));

    // Forward from the end stays at the end; closing hides the bar.
    click(find("playbackForward"));
    EXPECT_DOUBLE_EQ(playback.position(), playback.duration());
    click(find("playbackClose"));
    EXPECT_FALSE(playback.active());
    EXPECT_FALSE(find("playbackBar")->isVisible());
}
