#pragma once

#include "WhisperModel.h"

#include <string_view>

namespace whisper {

// When a window's decoding is taken for no speech or for an invented phrase, with the
// thresholds of Whisper's usual conventions. Greedy decoding has no fallback, so a window
// that fails any one of them gives no text.
struct TranscriptGuards {
    double noSpeechThreshold = 0.6; // the no-speech token's probability at the first step above this: silence
    double logProbabilityThreshold = -1.0; // an average log-probability below this: not trusted
    double compressionRatioThreshold = 2.4; // text that deflates by more than this: repetition

    enum class Verdict { speech, noSpeech, unlikely, repetitive };
    [[nodiscard]] Verdict judge(const Decoding& decoding, std::string_view text) const;
};

// The UTF-8 text's length over its length deflated by zlib; 0 for an empty text.
double compressionRatio(std::string_view text);

}
