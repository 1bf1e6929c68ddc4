#include "WhisperModel.h"

#include "ModelError.h"

#include "TokenizerLoading.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace whisper {
namespace {

constexpr const char* encoderFile = "onnx/encoder_model_quantized.onnx";
constexpr const char* decoderFile = "onnx/decoder_model_merged_quantized.onnx";
constexpr std::string_view pastPrefix = "past_key_values.";
constexpr std::string_view presentPrefix = "present.";

[[noreturn]] void doesNotFit(const char* file, const std::string& what)
{
    throw ModelError(std::string("The speech recognition model's ") + file + " does not fit: " + what + ".");
}

std::unique_ptr<ort::Session> openSession(const std::filesystem::path& folder, const char* file, int threads)
{
    if (!std::filesystem::is_regular_file(folder / file))
        throw ModelError(std::string("The speech recognition model is incomplete: ") + file + " is missing.");
    try {
        // A window's encoder run needs hundreds of megabytes for a moment; an arena would keep them.
        return std::make_unique<ort::Session>((folder / file).string(), ort::Session::Options { threads, false });
    } catch (const ort::RuntimeError& error) {
        throw ModelError(std::string("The speech recognition model's ") + file + " cannot be loaded: " + error.what());
    }
}

// A declared dimension agrees with `expected` when it is symbolic or equal.
bool fits(std::int64_t declared, std::int64_t expected)
{
    return declared < 0 || declared == expected;
}

// log of the softmax of `logits` at `index`.
double logSoftmaxAt(std::span<const float> logits, std::size_t index)
{
    float largest = -std::numeric_limits<float>::infinity();
    for (const float value : logits)
        largest = std::max(largest, value);
    double sum = 0;
    for (const float value : logits)
        sum += std::exp(double(value) - double(largest));
    return double(logits[index]) - double(largest) - std::log(sum);
}

}

WhisperModel::WhisperModel(const std::filesystem::path& folder, int threads)
    : features_(readFeatureSettings(folder))
    , spectrogram_(features_)
{
    try {
        tokenizer_ = loadTokenizer(folder);
    } catch (const std::exception& error) {
        throw ModelError(std::string("The speech recognition model's tokenizer cannot be read: ") + error.what());
    }
    generation_ = readGenerationSettings(folder, *tokenizer_);
    for (const char* name : { "<|nospeech|>", "<|nocaptions|>" }) {
        if (!noSpeechToken_)
            noSpeechToken_ = tokenizer_->tokenToId(name);
    }
    firstSpecialToken_ = std::min({ generation_.endToken, generation_.decoderStartToken, generation_.noTimestampsToken });
    encoder_ = openSession(folder, encoderFile, threads);
    decoder_ = openSession(folder, decoderFile, threads);
    checkEncoder();
    checkDecoder();
}

WhisperModel::~WhisperModel() = default;

void WhisperModel::checkEncoder()
{
    if (encoder_->inputs().size() != 1 || encoder_->outputs().empty())
        doesNotFit(encoderFile, "it must take one input and give the hidden states");
    const ort::TensorInfo& input = encoder_->inputs().front();
    if (input.elementType != int(ort::Element::float32) || input.shape.size() != 3
        || !fits(input.shape[1], features_.featureSize) || !fits(input.shape[2], features_.frameCount))
        doesNotFit(encoderFile, "its input " + input.name + " is not a window of log-mel features");
    encoderInput_ = input.name;
    const auto output = std::find_if(encoder_->outputs().begin(), encoder_->outputs().end(),
        [](const ort::TensorInfo& info) { return info.name == "last_hidden_state"; });
    const ort::TensorInfo& hidden = output != encoder_->outputs().end() ? *output : encoder_->outputs().front();
    if (hidden.elementType != int(ort::Element::float32) || hidden.shape.size() != 3)
        doesNotFit(encoderFile, "its output " + hidden.name + " is not a sequence of hidden states");
    encoderOutput_ = hidden.name;
}

void WhisperModel::checkDecoder()
{
    for (const ort::TensorInfo& input : decoder_->inputs()) {
        const auto& shape = input.shape;
        if (input.name == "input_ids" && input.elementType == int(ort::Element::int64) && shape.size() == 2) {
            idsInput_ = input.name;
        } else if (input.name == "encoder_hidden_states" && input.elementType == int(ort::Element::float32)
            && shape.size() == 3) {
            hiddenInput_ = input.name;
        } else if (input.name == "use_cache_branch" && input.elementType == int(ort::Element::boolean)
            && shape.size() <= 1) {
            cacheBranchInput_ = input.name;
        } else if (input.name.starts_with(pastPrefix) && input.elementType == int(ort::Element::float32)
            && shape.size() == 4 && fits(shape[1], generation_.decoderHeads) && fits(shape[3], generation_.headSize)) {
            const std::string output = std::string(presentPrefix) + input.name.substr(pastPrefix.size());
            cache_.push_back({ input.name, output, generation_.decoderHeads, generation_.headSize,
                input.name.find(".encoder.") != std::string::npos });
        } else {
            doesNotFit(decoderFile, "its input " + input.name + " is not one of a merged Whisper decoder's");
        }
    }
    if (idsInput_.empty() || hiddenInput_.empty() || cacheBranchInput_.empty() || cache_.empty())
        doesNotFit(decoderFile, "it lacks the token, hidden-state, cache or cache-branch inputs of a merged decoder");
    for (const ort::TensorInfo& output : decoder_->outputs()) {
        if (output.name == "logits") {
            if (output.elementType != int(ort::Element::float32) || output.shape.size() != 3
                || !fits(output.shape[2], generation_.vocabularySize))
                doesNotFit(decoderFile, "its logits do not cover the vocabulary of config.json");
            logitsOutput_ = output.name;
        }
    }
    if (logitsOutput_.empty())
        doesNotFit(decoderFile, "it gives no logits");
    for (const CacheEntry& entry : cache_) {
        const bool given = std::any_of(decoder_->outputs().begin(), decoder_->outputs().end(),
            [&](const ort::TensorInfo& output) { return output.name == entry.output; });
        if (!given)
            doesNotFit(decoderFile, "it takes " + entry.input + " but gives no " + entry.output);
    }
}

Decoding WhisperModel::decode(std::span<const float> features, const std::stop_token& stop)
{
    if (features.size() != std::size_t(features_.featureSize) * std::size_t(features_.frameCount))
        throw ModelError("A window's features do not have the model's size.");
    Decoding result;
    const std::array<std::int64_t, 3> featureShape { 1, features_.featureSize, features_.frameCount };
    const ort::Tensor featureTensor = ort::Tensor::floats(features, featureShape);
    const std::string encoderInput[] = { encoderInput_ };
    const std::string encoderOutput[] = { encoderOutput_ };
    const ort::Tensor* encoderValues[] = { &featureTensor };
    std::vector<ort::Tensor> encoded = encoder_->run(encoderInput, encoderValues, encoderOutput);
    if (stop.stop_requested())
        return result;
    const ort::Tensor hidden = std::move(encoded.front());

    std::vector<std::string> inputNames { idsInput_, hiddenInput_, cacheBranchInput_ };
    std::vector<std::string> outputNames { logitsOutput_ };
    for (const CacheEntry& entry : cache_) {
        inputNames.push_back(entry.input);
        outputNames.push_back(entry.output);
    }
    std::vector<ort::Tensor> cache;
    for (const CacheEntry& entry : cache_) {
        const std::array<std::int64_t, 4> shape { 1, entry.heads, 0, entry.headSize };
        cache.push_back(ort::Tensor::floats({}, shape));
    }

    std::vector<std::int64_t> ids { generation_.decoderStartToken };
    if (generation_.noTimestampsToken != generation_.decoderStartToken)
        ids.push_back(generation_.noTimestampsToken);
    std::size_t length = ids.size();
    double logProbabilitySum = 0;
    std::size_t scored = 0;
    std::vector<float> scores;
    for (bool first = true; !stop.stop_requested(); first = false) {
        const std::array<std::int64_t, 2> idsShape { 1, std::int64_t(ids.size()) };
        const ort::Tensor idsTensor = ort::Tensor::int64s(ids, idsShape);
        const bool branch[] = { !first };
        const std::array<std::int64_t, 1> branchShape { 1 };
        const ort::Tensor branchTensor = ort::Tensor::booleans(branch, branchShape);
        std::vector<const ort::Tensor*> inputs { &idsTensor, &hidden, &branchTensor };
        for (const ort::Tensor& value : cache)
            inputs.push_back(&value);
        std::vector<ort::Tensor> outputs = decoder_->run(inputNames, inputs, outputNames);

        const std::vector<std::int64_t> logitsShape = outputs.front().shape();
        const std::span<const float> logits = outputs.front().floatData();
        if (logitsShape.size() != 3 || logitsShape[1] != std::int64_t(ids.size()) || logitsShape[2] < 1
            || logitsShape[2] > generation_.vocabularySize)
            doesNotFit(decoderFile, "its logits do not have the shape of the tokens it was given");
        const std::size_t vocabulary = std::size_t(logitsShape[2]);
        if (first && noSpeechToken_ && std::size_t(*noSpeechToken_) < vocabulary)
            result.noSpeechProbability = std::exp(logSoftmaxAt(logits.first(vocabulary), std::size_t(*noSpeechToken_)));

        scores.assign(logits.end() - std::ptrdiff_t(vocabulary), logits.end());
        constexpr float excluded = -std::numeric_limits<float>::infinity();
        for (const int token : generation_.suppressTokens) {
            if (std::size_t(token) < vocabulary)
                scores[std::size_t(token)] = excluded;
        }
        if (first) {
            for (const int token : generation_.beginSuppressTokens) {
                if (std::size_t(token) < vocabulary)
                    scores[std::size_t(token)] = excluded;
            }
        }
        const std::size_t chosen = std::size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
        logProbabilitySum += logSoftmaxAt(scores, chosen);
        ++scored;
        ++length;
        for (std::size_t i = 0; i < cache_.size(); ++i) {
            if (first || !cache_[i].fromEncoder)
                cache[i] = std::move(outputs[i + 1]);
        }
        if (int(chosen) == generation_.endToken) {
            result.finished = true;
            break;
        }
        result.tokens.push_back(int(chosen));
        if (length >= std::size_t(generation_.maxLength))
            break;
        ids.assign(1, std::int64_t(chosen));
    }
    result.averageLogProbability = scored > 0 ? logProbabilitySum / double(scored) : 0.0;
    return result;
}

std::string WhisperModel::text(std::span<const int> tokens) const
{
    std::vector<int> ordinary;
    for (const int token : tokens) {
        if (token >= 0 && token < firstSpecialToken_)
            ordinary.push_back(token);
    }
    std::string text = tokenizer_->decode(ordinary, true);
    const auto begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\n") - begin + 1);
}

}
