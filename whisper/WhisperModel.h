#pragma once

#include "LogMelSpectrogram.h"
#include "ModelSettings.h"

#include "OrtSession.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

class Tokenizer;

namespace whisper {

// What one decoding of a window gave.
struct Decoding {
    std::vector<int> tokens; // after the prompt, without the end token
    // Of every token chosen, the end token's included, after suppression, at temperature 1.
    double logProbabilitySum = 0;
    double averageLogProbability = 0; // the sum over the tokens and one more, whether the end token came or not
    double noSpeechProbability = 0; // of the no-speech token after <|startoftranscript|>, before suppression
    bool finished = false; // ended with the end token rather than at a limit or abandoned
};

// How one decoding chooses its tokens and when it ends without the end token.
struct DecodingOptions {
    double temperature = 0; // 0: the likeliest token; above: sampled from the softmax of the logits over this
    std::mt19937_64* random = nullptr; // draws the samples; needed above temperature 0
    // Generated tokens at most; the decoding also ends once the prompt and its tokens are more than
    // the generation's maximum length, whose last token is then never fed.
    std::size_t tokenLimit = 0;
    // Asked with the tokens so far after each one; true ends that decoding there.
    std::function<bool(std::span<const int>)> abandon;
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

    // What every decoding of one window starts from: the encoder's output and the decoder's step
    // over the prompt.
    struct Start {
        std::vector<int> prompt; // the tokens fed
        ort::Tensor hidden;
        std::vector<ort::Tensor> cache; // after the prompt
        std::vector<float> logits; // for the token after the prompt
        double noSpeechProbability = 0;
    };
    // The window's log-mel features (featureSize x frameCount) encoded, and the prompt read: the
    // previous text `previous` after <|startofprev|> when there is any, then the start of an
    // English transcript without timestamps. Throws ModelError when `previous` leaves no room.
    // With `stop` requested it ends early; its result then means nothing.
    [[nodiscard]] Start start(std::span<const float> features, std::span<const int> previous, const std::stop_token& stop);
    // `count` decodings of the tokens after `start`'s prompt, stepped through the decoder together
    // as one batch with a cache each; samples are drawn in the order of the decodings at each
    // step. Stops early, with what they have, when `stop` is requested.
    [[nodiscard]] std::vector<Decoding> decode(
        const Start& start, const DecodingOptions& options, std::size_t count, const std::stop_token& stop);
    // The tokens' text: special and timestamp tokens left out, whitespace at both ends trimmed as
    // Python's str.strip() trims it.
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
    // One decoder run over `ids`, `batch` rows of them: the logits, then the cache outputs in the
    // order of cache_, those of the encoder left out when `withCache`.
    std::vector<ort::Tensor> step(std::span<const std::int64_t> ids, std::size_t batch, const ort::Tensor& hidden,
        std::span<const ort::Tensor* const> cache, bool withCache);
    // `start`'s cache for a batch of `count`: a copy per decoding of each entry, but for those of
    // the encoder when `shareEncoder`, which the batch reads as they are.
    [[nodiscard]] std::vector<ort::Tensor> batchCache(const Start& start, std::size_t count, bool shareEncoder) const;
    // Whether a cached step of a batch over one copy of the encoder's cache gives, for `token`
    // fed to every decoding, the logits that one decoding alone is given.
    [[nodiscard]] bool readsSharedEncoderCache(const Start& start, std::size_t count, std::int64_t token);
    // A token drawn from the softmax of `scores` at the options' temperature.
    static std::size_t sample(std::span<const float> scores, const DecodingOptions& options, std::vector<double>& weights);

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
    std::optional<bool> sharedEncoderCache_; // found out at the first batch
    std::optional<int> noSpeechToken_;
    int firstSpecialToken_ = 0; // ids from here on are special or timestamp tokens
};

}
