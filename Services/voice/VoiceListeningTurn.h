#pragma once

#include "AudioCapture.h"
#include "MonotonicClock.h"
#include "SpeechRecognizer.h"

#include <memory>

// What one listening turn of a voice conversation holds: the microphone with its tap, the
// recognition request the tap feeds, the running recognition, and the turn's two timers.
struct VoiceListeningTurn {
    std::unique_ptr<AudioCapture> recorder;
    std::shared_ptr<SpeechRecognitionRequest> request;
    std::unique_ptr<SpeechRecognitionTask> recognition;
    ScheduledWork silence;
    ScheduledWork listeningTimeout;

    // Cancels the timers, stops the microphone and removes its tap, ends the request's sound
    // and cancels the recognition, in that order.
    void close()
    {
        silence.cancel();
        listeningTimeout.cancel();
        if (recorder) {
            recorder->stop();
            recorder->removeTap();
        }
        recorder.reset();
        if (request)
            request->endAudio();
        if (recognition)
            recognition->cancel();
        recognition.reset();
        request.reset();
    }
};
