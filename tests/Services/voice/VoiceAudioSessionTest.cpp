// The audio-session queue: activations wait for the work queued before them and return in order.
#include "VoiceAudioSession.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

MainTask activation(std::vector<int>& order, int number)
{
    auto activating = VoiceAudioSession::activate(number % 2 == 0);
    co_await activating;
    order.push_back(number);
}

}

TEST(VoiceAudioSession, ActivationsWaitForEarlierWorkAndReturnInTheOrderMade)
{
    std::promise<void> gate;
    VoiceAudioSession::queue().async([opened = gate.get_future().share()] { opened.wait(); });
    std::vector<int> order;
    MainTask first = activation(order, 1);
    VoiceAudioSession::deactivate();
    MainTask second = activation(order, 2);
    VoiceAudioSession::deactivate();
    MainTask third = activation(order, 3);
    QCoreApplication::processEvents();
    // The queue is held by the gate: no activation can have returned.
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(first.isFinished());

    gate.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return third.isFinished(); }, 10'000));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE(first.isFinished() && second.isFinished());
}

TEST(VoiceAudioSession, TheQueueIsTheNamedSerialOne)
{
    EXPECT_EQ(VoiceAudioSession::queue().label(), "com.velmio.audio-session");
    EXPECT_EQ(&VoiceAudioSession::queue(), &VoiceAudioSession::queue());
}
