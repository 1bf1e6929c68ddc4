// The audio-session queue: activations wait for the work queued before them and return in order.
#include "AudioSessionGate.h"
#include "VoiceAudioSession.h"

#include <QTest>

#include <gmock/gmock.h>

#include <vector>

using testing::ElementsAre;

namespace {

MainTask activation(std::vector<int>& order, int number)
{
    auto activating = VoiceAudioSession::activate(number % 2 == 0);
    co_await activating;
    AudioSessionGate::arrive();
    order.push_back(number);
}

}

TEST(VoiceAudioSession, ActivationsWaitForEarlierWorkAndReturnInTheOrderMade)
{
    AudioSessionGate gate;
    std::vector<int> order;
    MainTask first = activation(order, 1);
    VoiceAudioSession::deactivate();
    MainTask second = activation(order, 2);
    VoiceAudioSession::deactivate();
    MainTask third = activation(order, 3);
    ASSERT_TRUE(AudioSessionGate::settleMainActor());
    // The queue is held by the gate: no activation can have returned.
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(first.isFinished());

    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished() && third.isFinished(); }, 10'000));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
    EXPECT_THAT(gate.arrivals(), ElementsAre("after", "after", "after"));
}

TEST(VoiceAudioSession, TheQueueIsTheNamedSerialOne)
{
    EXPECT_EQ(VoiceAudioSession::queue().label(), "com.velmio.audio-session");
    EXPECT_EQ(&VoiceAudioSession::queue(), &VoiceAudioSession::queue());
}
