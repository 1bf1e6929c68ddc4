#pragma once

#include "AudioCapture.h"
#include "MonotonicClock.h"
#include "SpeechRecognizer.h"

#include <memory>

// What one listening turn of a voice conversation holds: the microphone with its tap, the
// recognition request the tap feeds, the running recognition, and the turn's timers.
struct VoiceListeningTurn {
    std::unique_ptr<AudioCapture> recorder;
    std::shared_ptr<SpeechRecognitionRequest> request;
    std::unique_ptr<SpeechRecognitionTask> recognition;
    ScheduledWork silence;
    ScheduledWork listeningTimeout;
    // The recognition gave its final result.
    bool recognitionEnded = false;
    // The utterance is complete and its final result is awaited, at most until `finalWait`.
    bool finishing = false;
    ScheduledWork finalWait;

    // Cancels the listening timers, then stops the microphone and removes its tap.
    void closeMicrophone()
    {
        silence.cancel();
        listeningTimeout.cancel();
        if (recorder) {
            recorder->stop();
            recorder->removeTap();
        }
        recorder.reset();
    }

    // Closes the microphone, ends the request's sound and cancels the recognition, in that order.
    void close()
    {
        closeMicrophone();
        finalWait.cancel();
        if (request)
            request->endAudio();
        if (recognition)
            recognition->cancel();
        recognition.reset();
        request.reset();
        recognitionEnded = false;
        finishing = false;
    }
};
