#pragma once

#include "TranscriptGuards.h"
#include "WhisperModel.h"

#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace whisper {

// One window of an utterance and what was heard in it.
struct WindowTranscript {
    std::size_t begin = 0; // samples at the model's rate
    std::size_t end = 0;
    Decoding decoding;
    std::string text; // empty when a guard rejected the window
    TranscriptGuards::Verdict verdict = TranscriptGuards::Verdict::speech;
};

// Turns an utterance's sound at the model's rate into text. Sound longer than a window goes
// on in a new window that starts at the quietest point of the last seconds of the one before.
// Used by one thread at a time.
class Transcriber {
public:
    // Throws ModelError when a file is missing or does not fit.
    Transcriber(const std::filesystem::path& folder, int threads, TranscriptGuards guards = {});

    [[nodiscard]] int sampleRate() const { return model_.featureSettings().samplingRate; }
    [[nodiscard]] const WhisperModel& model() const { return model_; }
    [[nodiscard]] WhisperModel& model() { return model_; }

    // Where the windows of `sound` end: each window's end, the last one at the sound's end.
    [[nodiscard]] std::vector<std::size_t> windowEnds(std::span<const float> sound) const;
    // The window of `sound` from `begin` to `end`, recognised and judged. With `stop`
    // requested it ends early; its result then means nothing.
    [[nodiscard]] WindowTranscript transcribeWindow(
        std::span<const float> sound, std::size_t begin, std::size_t end, const std::stop_token& stop);
    // Every window of `sound`, in order.
    [[nodiscard]] std::vector<WindowTranscript> transcribe(std::span<const float> sound, const std::stop_token& stop);
    // The windows' texts joined by a space.
    static std::string join(const std::vector<WindowTranscript>& windows);

private:
    WhisperModel model_;
    TranscriptGuards guards_;
};

}
