#pragma once

// Holds the audio-session queue with a job until opened, and notes, for each arrival of work that
// must wait for the queue (a player or a microphone made), whether the job was still holding it.
#include "MainActor.h"
#include "VoiceAudioSession.h"

#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

class AudioSessionGate {
public:
    AudioSessionGate()
    {
        VoiceAudioSession::queue().async([holding = holding_, opened = opening_.get_future().share()] {
            opened.wait();
            holding->store(false);
        });
        current() = this;
    }
    ~AudioSessionGate()
    {
        current() = nullptr;
        open();
    }
    AudioSessionGate(const AudioSessionGate&) = delete;
    AudioSessionGate& operator=(const AudioSessionGate&) = delete;

    void open()
    {
        if (!opened_) {
            opened_ = true;
            opening_.set_value();
        }
    }

    // On the main thread, from the fakes' factories: notes the arrival against the open gate.
    static void arrive()
    {
        if (AudioSessionGate* gate = current())
            gate->arrivals_.push_back(gate->holding_->load() ? "while held" : "after");
    }
    const std::vector<std::string>& arrivals() const { return arrivals_; }

    // Runs main-actor work until a job posted now has run, so that whatever the main actor was
    // handed before it (a session answer that did not wait for the queue) has run too.
    static bool settleMainActor()
    {
        auto ran = std::make_shared<bool>(false);
        MainActor::post([ran] { *ran = true; });
        return QTest::qWaitFor([&] { return *ran; }, 10'000);
    }

private:
    static AudioSessionGate*& current()
    {
        static AudioSessionGate* gate = nullptr;
        return gate;
    }

    std::shared_ptr<std::atomic<bool>> holding_ = std::make_shared<std::atomic<bool>>(true);
    std::promise<void> opening_;
    bool opened_ = false;
    std::vector<std::string> arrivals_;
};
