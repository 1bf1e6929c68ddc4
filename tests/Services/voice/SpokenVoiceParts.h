#pragma once

// The voice service's own engines, player and clock, with a recogniser that listens for the
// sentences of SpokenAudio::grammar(), for tests that speak to it through a PulseAudio
// microphone and hear it through the speaker.
#include "AudioPlayer.h"
#include "KokoroSynthesis.h"
#include "PocketsphinxRecognizer.h"
#include "SpokenAudio.h"
#include "VoiceService.h"
#include "VoiceSynthesis.h"

inline VoiceService::Parts spokenVoiceParts()
{
    VoiceService::Parts parts;
    parts.pocket = std::make_unique<VoiceSynthesisActorOf<VoiceSynthesis>>();
    parts.kokoro = std::make_unique<VoiceSynthesisActorOf<KokoroSynthesis>>();
    parts.makePlayer = [] { return std::make_unique<AudioPlayer>(); };
    parts.clock = &MonotonicClock::system();
    parts.makeRecognizer = [](const QString& locale) {
        PocketsphinxRecognizer::Model grammar = PocketsphinxRecognizer::usEnglish();
        grammar.grammar = SpokenAudio::grammar();
        return PocketsphinxRecognizer::make(locale, grammar);
    };
    return parts;
}
