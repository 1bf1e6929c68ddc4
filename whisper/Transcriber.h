#pragma once

#include "TranscriptGuards.h"
#include "WhisperModel.h"

#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace whisper {

// One window of an utterance and what was heard in it.
struct WindowTranscript {
    std::size_t begin = 0; // samples at the model's rate
    std::size_t end = 0;
    std::vector<int> prompt; // the earlier windows' tokens it was decoded after
    double loudest = 0; // the utterance's largest log-mel value, which its features' floor is taken from
    Decoding decoding; // the one kept
    double temperature = 0; // of the decoding kept
    std::string text; // the kept decoding's text; empty for no speech
    TranscriptGuards::Verdict verdict = TranscriptGuards::Verdict::speech;
};

// Turns an utterance's sound at the model's rate into text. Sound longer than a window goes
// on in a new window, with the text before it as its prompt. A window's output ends at the end
// token, at half the decoder's text context or once the prompt and output fill the context; a
// provisional window, whose text is replaced later, also ends once it loops and already fails
// the compression guard. Used by one thread at a time.
class Transcriber {
public:
    // Throws ModelError when a file is missing or does not fit.
    Transcriber(const std::filesystem::path& folder, int threads, TranscriptGuards guards = {});

    [[nodiscard]] int sampleRate() const { return model_.featureSettings().samplingRate; }
    [[nodiscard]] const WhisperModel& model() const { return model_; }
    [[nodiscard]] WhisperModel& model() { return model_; }

    // Where the windows of `sound` end: each window's end, the last one at the sound's end. A
    // window that the sound runs past ends at the quietest point of its last seconds rather than
    // at its full length, so that a word is not cut in two.
    [[nodiscard]] std::vector<std::size_t> windowEnds(std::span<const float> sound) const;
    // The largest log-mel value of `sound`, whose windows' features are raised to 8 below it.
    [[nodiscard]] double loudest(std::span<const float> sound) const;
    // The most tokens a window's decoding gives: half the decoder's text context.
    [[nodiscard]] std::size_t outputLimit() const;
    // The prompt of the window after `earlier`: their tokens since the last window that failed
    // a guard or was decoded above the guards' prompt temperature limit, leaving out windows of
    // no speech and windows whose text is blank, at most the last outputLimit() - 1.
    [[nodiscard]] std::vector<int> prompt(std::span<const WindowTranscript> earlier) const;
    // The window of `sound` from `begin` to `end` after `prompt`, its features raised to 8 below
    // `loudest`, recognised and judged, decoded again at higher temperatures while it fails a
    // guard. With `stop` requested it ends early; its result then means nothing. A `provisional`
    // window, whose text is replaced later, may end a loop early, and with `provisional`
    // requested its decoding at higher temperatures ends early and it keeps the last decoding
    // that was complete.
    [[nodiscard]] WindowTranscript transcribeWindow(std::span<const float> sound, std::size_t begin, std::size_t end,
        double loudest, std::span<const int> prompt, const std::stop_token& stop,
        const std::optional<std::stop_token>& provisional = std::nullopt);
    // Every window of `sound`, in order, with the floor of the whole sound.
    [[nodiscard]] std::vector<WindowTranscript> transcribe(std::span<const float> sound, const std::stop_token& stop);
    // The windows' texts joined by a space.
    static std::string join(const std::vector<WindowTranscript>& windows);

private:
    // The decoding of `start` kept at `temperature`: the greedy one at 0, else the likeliest of
    // the guards' candidates, decoded as one batch.
    [[nodiscard]] Decoding attempt(const WhisperModel::Start& start, double temperature, bool provisional,
        std::mt19937_64& random, const std::stop_token& stop);

    WhisperModel model_;
    TranscriptGuards guards_;
};

}
