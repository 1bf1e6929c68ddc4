#pragma once

#include "Transcriber.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The Whisper test models written at build time, and sound for them.
namespace whisperFixture {

// A test model's folder: "plain", or one of the script's forcings ("nospeech", "silence",
// "repeat", "flat", "endfirst", "suppressfirst", "runaway", "fallback", "loopgoeson", "ranking",
// "blank"), or "phrase", which says "Hello world.", or "batchrows", a plain model whose
// cross-attention runs over batch x heads rows.
std::filesystem::path model(const std::string& variant);

// All of `sound` as one window, with its own floor.
whisper::WindowTranscript transcribed(whisper::Transcriber& transcriber, const std::vector<float>& sound,
    const std::vector<int>& prompt = {}, const std::stop_token& stop = {},
    const std::optional<std::stop_token>& provisional = std::nullopt);

// Raw 32-bit float mono samples.
std::vector<float> readSamples(const std::filesystem::path& file);
void writeSamples(const std::filesystem::path& file, const std::vector<float>& samples);

// A clip made by running `command` (a shell pipeline that writes mono 32-bit float raw
// samples at `rate` to the file given as $OUT); fails the test when the command fails.
std::vector<float> makeClip(const std::string& command, int rate, const std::filesystem::path& folder);

// Speech spoken by espeak-ng, at `rate`.
std::vector<float> speech(const std::string& text, int rate, const std::filesystem::path& folder);

// The reference pipeline's results for windows at the model's rate.
struct ReferenceWindow {
    std::vector<float> sound;
    std::vector<int> prompt; // the decoder's first tokens; empty for the model's own
    int tokenLimit = 0; // generated tokens at most; 0 for the model's own limit
};
struct ReferenceResult {
    std::vector<float> features;
    std::vector<int> tokens; // prompt, generated tokens and the end token when generated
};
std::vector<ReferenceResult> reference(const std::filesystem::path& model, const std::vector<ReferenceWindow>& windows,
    const std::filesystem::path& folder, std::size_t featureCount);

}
