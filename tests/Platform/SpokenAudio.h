#pragma once

// Speech for the recognition tests, made with Debian's espeak-ng, and the PulseAudio microphone
// that hears it (tools/with-pulseaudio makes one).
#include "SpeechRecognizer.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace SpokenAudio {

// The sentences the test grammar knows; a grammar makes recognition of clear speech exact.
QString grammar();

// 16-bit mono samples of `text` spoken by espeak-ng, at their own rate; also written as a WAV
// file to `wavPath` when it is not empty.
struct Speech {
    std::vector<std::int16_t> samples;
    int sampleRate = 0;
};
Speech speak(const QString& text, const QString& wavPath = {});
// The first channel of a 16-bit PCM WAV file; empty when it holds none.
Speech readWav(const QString& path);

// `speech` at its own rate as buffers of `frames` frames with `channels` copies of each sample
// in `sampleFormat`, after and before half a second of silence.
std::vector<CapturedAudio> buffers(const Speech& speech, QAudioFormat::SampleFormat sampleFormat, int channels, int frames);

// Word errors of `heard` against `reference`: the substitutions, insertions and deletions that
// turn one into the other.
int wordErrors(const QStringList& reference, const QStringList& heard);

// Makes the PulseAudio source that hears the feed sink the only and default input; call it
// before Qt Multimedia lists the devices. True on success.
bool selectSpokenMicrophone();
// Plays a WAV file into the feed sink and returns when it has been played.
bool playIntoMicrophone(const QString& wavPath);

}
