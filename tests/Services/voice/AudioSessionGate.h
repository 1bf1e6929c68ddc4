#pragma once

// Holds the audio-session queue with a job until opened, and notes, for each arrival of work that
// must wait for the queue (a player or a microphone made), whether the job was still holding it.
#include "MainActor.h"
#include "SerialExecutor.h"
#include "VoiceAudioSession.h"

#include <QTest>

#include <future>
#include <memory>
#include <string>
#include <vector>

class AudioSessionGate {
public:
    AudioSessionGate()
    {
        // The main actor learns that the held job has run before it hears of any job queued after it.
        VoiceAudioSession::queue().async([holding = holding_, opened = opening_.get_future().share()] {
            opened.wait();
            MainActor::post([holding] { *holding = false; });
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
            gate->arrivals_.push_back(*gate->holding_ ? "while held" : "after");
    }
    const std::vector<std::string>& arrivals() const { return arrivals_; }

    // Runs main-actor work until a job handed to another thread now has come back to it, so that
    // whatever was handed to the main actor before it, from the main thread or from a job that
    // some other queue took up sooner (a session answer that did not wait for this queue), has run.
    static bool settleMainActor()
    {
        static SerialExecutor probe("audio-session-gate.probe");
        auto ran = std::make_shared<bool>(false);
        probe.async([ran] { MainActor::post([ran] { *ran = true; }); });
        return QTest::qWaitFor([&] { return *ran; }, 10'000);
    }

private:
    static AudioSessionGate*& current()
    {
        static AudioSessionGate* gate = nullptr;
        return gate;
    }

    std::shared_ptr<bool> holding_ = std::make_shared<bool>(true);  // main thread only
    std::promise<void> opening_;
    bool opened_ = false;
    std::vector<std::string> arrivals_;
};
