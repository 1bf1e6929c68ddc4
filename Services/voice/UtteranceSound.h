#pragma once

#include "SpeechRecognizer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The sound of one utterance as the microphone's tap delivers it. Every buffer is kept and fed
// to the recognition request of the moment, so that a new request can hear the whole utterance
// again; and it tells when the sound goes quiet and when it resumes. Thread-safe.
class UtteranceSound {
public:
    enum class Level { sound, quiet };
    // Called on the capture thread when the level changes: `sound` at the first buffer at or
    // above soundLevel, `quiet` once quietHold has passed below it.
    using LevelChanged = std::function<void(Level level)>;

    // The RMS of a buffer, full scale 1, from which it counts as sound (-40 dBFS).
    static constexpr float soundLevel = 0.01f;
    static constexpr std::chrono::milliseconds quietHold { 250 };

    explicit UtteranceSound(LevelChanged levelChanged);

    // On the capture thread: keeps `audio` and feeds it to the current request, if any.
    void append(CapturedAudio audio);
    // A new request holding everything heard so far, fed from now on in place of the last one.
    std::shared_ptr<SpeechRecognitionRequest> newRequest();
    // Ends the current request's sound, so that its recognition makes its final pass; what is
    // heard from now on is kept for the next request.
    void endRequest();

private:
    std::mutex mutex_;
    std::vector<CapturedAudio> heard_;
    std::shared_ptr<SpeechRecognitionRequest> request_;
    bool speaking_ = false;
    qint64 quietFrames_ = 0;
    const LevelChanged levelChanged_;
};
