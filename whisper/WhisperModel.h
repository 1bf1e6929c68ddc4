#pragma once

#include "LogMelSpectrogram.h"
#include "ModelSettings.h"

#include "OrtSession.h"

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

class Tokenizer;

namespace whisper {

// What greedy decoding of one window gave.
struct Decoding {
    std::vector<int> tokens; // after the prompt, without the end token
    double averageLogProbability = 0; // over the tokens and the end token, after suppression
    double noSpeechProbability = 0; // of the no-speech token at the first step, before suppression
    bool finished = false; // ended with the end token rather than at the length limit
};

// A Whisper model folder in the hub's layout: the quantized encoder and merged decoder, the
// settings and the tokenizer. Every input and output the sessions are fed or read is found
// by name in the model files and checked against the settings; the key/value cache inputs
// are every decoder input named past_key_values.*, each fed by the output of the same name
// with "present" in place of "past_key_values". Used by one thread at a time.
class WhisperModel {
public:
    // Throws ModelError when a file is missing or does not fit.
    WhisperModel(const std::filesystem::path& folder, int threads);
    ~WhisperModel();

    [[nodiscard]] const FeatureSettings& featureSettings() const { return features_; }
    [[nodiscard]] const GenerationSettings& generationSettings() const { return generation_; }
    [[nodiscard]] const LogMelSpectrogram& spectrogram() const { return spectrogram_; }

    // The window's log-mel features (featureSize x frameCount), encoded and decoded greedily in
    // English without timestamps. Stops early, with what it has, when `stop` is requested.
    [[nodiscard]] Decoding decode(std::span<const float> features, const std::stop_token& stop);
    // The tokens' text: special and timestamp tokens left out, spaces at both ends trimmed.
    [[nodiscard]] std::string text(std::span<const int> tokens) const;

private:
    struct CacheEntry {
        std::string input;
        std::string output;
        std::int64_t heads = 0;
        std::int64_t headSize = 0;
        bool fromEncoder = false; // computed once at the first step, then passed on unchanged
    };
    void checkEncoder();
    void checkDecoder();

    FeatureSettings features_;
    GenerationSettings generation_;
    LogMelSpectrogram spectrogram_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<ort::Session> encoder_;
    std::unique_ptr<ort::Session> decoder_;
    std::string encoderInput_;
    std::string encoderOutput_;
    std::string idsInput_;
    std::string hiddenInput_;
    std::string cacheBranchInput_; // empty for a decoder without the branch
    std::string logitsOutput_;
    std::vector<CacheEntry> cache_;
    std::optional<int> noSpeechToken_;
    int firstSpecialToken_ = 0; // ids from here on are special or timestamp tokens
};

}
