#pragma once

#include "WhisperModel.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace whisper {

// How a window is decoded and when its decoding is taken for no speech or for an invented
// phrase, with the thresholds and temperatures of Whisper's usual conventions. A window is
// decoded greedily first; one that fails a guard other than no speech is decoded again at each
// higher temperature, sampling some candidates and keeping the likeliest, until one passes; the
// last is kept when none does.
struct TranscriptGuards {
    // The no-speech token's probability above this, with an average log-probability not above
    // logProbabilityThreshold: silence.
    double noSpeechThreshold = 0.6;
    double logProbabilityThreshold = -1.0; // an average log-probability below this: not trusted
    double compressionRatioThreshold = 2.4; // text that deflates by more than this: repetition
    std::vector<double> temperatures { 0.0, 0.2, 0.4, 0.6, 0.8, 1.0 };
    int candidates = 5; // sampled at each temperature above 0
    std::uint64_t seed = 0x5eed; // of each window's samples, so that a window gives the same text every time
    // A window decoded above this temperature, or failing a guard, is no prompt for the next.
    double promptTemperatureLimit = 0.5;

    enum class Verdict { speech, noSpeech, unlikely, repetitive };
    [[nodiscard]] Verdict judge(const Decoding& decoding, std::string_view text) const;
    // Which of `candidates` is kept: the first with the highest summed log-probability (the end
    // token's included) over its count of tokens without the end token; one without tokens only
    // when every one is so.
    [[nodiscard]] static std::size_t likeliest(std::span<const Decoding> candidates);
    // Whether the tokens end with a run of one n-gram, short enough to be a loop, said
    // loopRepeats times; a provisional decoding that does so and already fails the compression
    // guard is not worth going on with.
    [[nodiscard]] static bool loops(std::span<const int> tokens);
    static constexpr std::size_t loopLongestNgram = 32;
    static constexpr std::size_t loopRepeats = 3;
};

// The UTF-8 text's length over its length deflated by zlib; 0 for an empty text.
double compressionRatio(std::string_view text);

}
