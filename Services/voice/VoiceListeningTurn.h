#pragma once

#include "AudioCapture.h"
#include "MonotonicClock.h"
#include "SpeechRecognizer.h"
#include "UtteranceSound.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// What one listening turn of a voice conversation holds: the microphone with its tap, the
// utterance's sound that the tap feeds, the running recognition, the state of its final pass,
// and the turn's two timers.
struct VoiceListeningTurn {
    std::unique_ptr<AudioCapture> recorder;
    std::shared_ptr<UtteranceSound> sound;
    std::unique_ptr<SpeechRecognitionTask> recognition;
    // The running recognition's token: reports of an earlier one of the turn are dropped.
    QUuid recognitionID;
    // The running recognition's sound has ended: it is making its final pass.
    bool finalPassStarted = false;
    // The final pass's text, once it has come.
    std::optional<QString> finalText;
    // The utterance is complete: the final pass's text is sent as soon as it comes.
    bool sendOnFinal = false;
    ScheduledWork silence;
    ScheduledWork listeningTimeout;

    // Cancels the timers, stops the microphone and removes its tap, ends the sound and cancels
    // the recognition, in that order.
    void close()
    {
        silence.cancel();
        listeningTimeout.cancel();
        if (recorder) {
            recorder->stop();
            recorder->removeTap();
        }
        recorder.reset();
        if (sound)
            sound->endRequest();
        if (recognition)
            recognition->cancel();
        recognition.reset();
        sound.reset();
        finalPassStarted = false;
        finalText.reset();
        sendOnFinal = false;
    }
};
