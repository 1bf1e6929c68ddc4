/*
 * Runs the Whisper encoder and merged decoder and turns tokens back into text. The constructor
 * loads settings, tokenizer and both sessions, and its checks record the tensor names that later
 * runs use. start encodes one window and runs the whole prompt once, keeping the last logits and
 * the cache; decode then continues from that result, possibly for several candidates in one batch,
 * one token per step. The order of cache_ ties it together: inputs, outputs and stored tensors are
 * matched by position.
 */
#include "WhisperModel.h"

#include "ModelError.h"

#include "TokenizerLoading.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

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
    // Checked separately so that an absent file is reported as missing and not as one that fails
    // to load.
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
    // Symbolic dimensions appear as negative numbers and are accepted here; the actual sizes show
    // only in a run.
    return declared < 0 || declared == expected;
}

// log of the softmax of `logits` at `index`.
double logSoftmaxAt(std::span<const float> logits, std::size_t index)
{
    float largest = -std::numeric_limits<float>::infinity();
    for (const float value : logits)
        largest = std::max(largest, value);
    // Subtracting the largest logit keeps exp from overflowing: two logits of 1000 give 1 + 1, and
    // the result is -log 2, about -0.69. Logits of minus infinity add 0, so excluded tokens take
    // no share of the probability.
    double sum = 0;
    for (const float value : logits)
        sum += std::exp(double(value) - double(largest));
    return double(logits[index]) - double(largest) - std::log(sum);
}

// Whitespace as the reference's text.strip() takes it: Python's str.isspace.
bool whitespace(UChar32 point)
{
    return (point >= 0x09 && point <= 0x0D) || (point >= 0x1C && point <= 0x20) || point == 0x85 || point == 0xA0
        || point == 0x1680 || (point >= 0x2000 && point <= 0x200A) || point == 0x2028 || point == 0x2029
        || point == 0x202F || point == 0x205F || point == 0x3000;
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
    // Comes after the tokenizer, which is asked for the previous-text token.
    generation_ = readGenerationSettings(folder, *tokenizer_);
    for (const char* name : { "<|nospeech|>", "<|nocaptions|>" }) {
        // The first name the tokenizer knows wins. If it knows neither, the token stays unset and
        // start leaves the no-speech probability at its default.
        if (!noSpeechToken_)
            noSpeechToken_ = tokenizer_->tokenToId(name);
    }
    // text drops this id and all above it, so that control tokens do not show up in a transcript.
    firstSpecialToken_ = std::min({ generation_.endToken, generation_.decoderStartToken, generation_.noTimestampsToken });
    encoder_ = openSession(folder, encoderFile, threads);
    decoder_ = openSession(folder, decoderFile, threads);
    // The checks need the settings read above and fill in the names and cache entries that start
    // and step rely on.
    checkEncoder();
    checkDecoder();
}

WhisperModel::~WhisperModel() = default;

void WhisperModel::checkEncoder()
{
    // start passes exactly one tensor, so an encoder with a second input could not be run.
    if (encoder_->inputs().size() != 1 || encoder_->outputs().empty())
        doesNotFit(encoderFile, "it must take one input and give the hidden states");
    const ort::TensorInfo& input = encoder_->inputs().front();
    if (input.elementType != int(ort::Element::float32) || input.shape.size() != 3
        || !fits(input.shape[1], features_.featureSize) || !fits(input.shape[2], features_.frameCount))
        doesNotFit(encoderFile, "its input " + input.name + " is not a window of log-mel features");
    encoderInput_ = input.name;
    // Prefers the output with the usual name and falls back to the first, so an encoder with extra
    // outputs still works.
    const auto output = std::find_if(encoder_->outputs().begin(), encoder_->outputs().end(),
        [](const ort::TensorInfo& info) { return info.name == "last_hidden_state"; });
    const ort::TensorInfo& hidden = output != encoder_->outputs().end() ? *output : encoder_->outputs().front();
    if (hidden.elementType != int(ort::Element::float32) || hidden.shape.size() != 3)
        doesNotFit(encoderFile, "its output " + hidden.name + " is not a sequence of hidden states");
    encoderOutput_ = hidden.name;
}

void WhisperModel::checkDecoder()
{
    // Sorts each input into a known role by name, type and shape. An unknown one is refused,
    // because step would have no value to give it.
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
            // The names differ only in their prefix: past_key_values.0.decoder.key is fed from
            // present.0.decoder.key.
            const std::string output = std::string(presentPrefix) + input.name.substr(pastPrefix.size());
            // Entries are kept in the decoder's input order. The flag marks those computed from
            // the encoder's output, which do not change from token to token.
            cache_.push_back({ input.name, output, generation_.decoderHeads, generation_.headSize,
                input.name.find(".encoder.") != std::string::npos });
        } else {
            doesNotFit(decoderFile, "its input " + input.name + " is not one of a merged Whisper decoder's");
        }
    }
    // An input of the right name but wrong type or shape has already been refused above, so an
    // empty name here means the decoder does not declare it.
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
    // Each cache input has to be refilled from a matching output; a decoder lacking one is refused
    // at loading instead of in its first run.
    for (const CacheEntry& entry : cache_) {
        const bool given = std::any_of(decoder_->outputs().begin(), decoder_->outputs().end(),
            [&](const ort::TensorInfo& output) { return output.name == entry.output; });
        if (!given)
            doesNotFit(decoderFile, "it takes " + entry.input + " but gives no " + entry.output);
    }
}

WhisperModel::Start WhisperModel::start(
    std::span<const float> features, std::span<const int> previous, const std::stop_token& stop)
{
    // The features are one flat array, and the tensor shape below is only true for exactly this
    // many values.
    if (features.size() != std::size_t(features_.featureSize) * std::size_t(features_.frameCount))
        throw ModelError("A window's features do not have the model's size.");
    Start start;
    if (!previous.empty()) {
        start.prompt.push_back(generation_.previousTextToken);
        start.prompt.insert(start.prompt.end(), previous.begin(), previous.end());
    }
    // The start token's position in the prompt: 0 without previous text, 11 after ten previous
    // tokens and their marker.
    const std::size_t transcriptStart = start.prompt.size();
    start.prompt.push_back(generation_.decoderStartToken);
    // Avoids putting the same token in twice when the settings name one id for both roles.
    if (generation_.noTimestampsToken != generation_.decoderStartToken)
        start.prompt.push_back(generation_.noTimestampsToken);
    if (start.prompt.size() > std::size_t(generation_.maxLength))
        throw ModelError("A window's previous text leaves no room for its own.");

    const std::array<std::int64_t, 3> featureShape { 1, features_.featureSize, features_.frameCount };
    const ort::Tensor featureTensor = ort::Tensor::floats(features, featureShape);
    const std::string encoderInput[] = { encoderInput_ };
    const std::string encoderOutput[] = { encoderOutput_ };
    const ort::Tensor* encoderValues[] = { &featureTensor };
    std::vector<ort::Tensor> encoded = encoder_->run(encoderInput, encoderValues, encoderOutput);
    // Returns with hidden unset, which decode takes as nothing to decode. The encoder run itself
    // is not interrupted.
    if (stop.stop_requested())
        return start;
    start.hidden = std::move(encoded.front());

    std::vector<ort::Tensor> emptyCache;
    std::vector<const ort::Tensor*> cache;
    for (const CacheEntry& entry : cache_) {
        // A past length of 0: the decoder still wants its cache inputs on the first run, though
        // there is nothing to remember yet.
        const std::array<std::int64_t, 4> shape { 1, entry.heads, 0, entry.headSize };
        emptyCache.push_back(ort::Tensor::floats({}, shape));
    }
    // Pointers are taken only after emptyCache is full, since its growth would move the tensors
    // and leave them dangling.
    for (const ort::Tensor& value : emptyCache)
        cache.push_back(&value);
    const std::vector<std::int64_t> ids(start.prompt.begin(), start.prompt.end());
    // Runs the full prompt without the cache branch, so every cache output is requested, those
    // made from the encoder included.
    std::vector<ort::Tensor> outputs = step(ids, 1, start.hidden, cache, false);
    const std::span<const float> logits = outputs.front().floatData();
    // The logits hold one row of this width for each prompt token.
    const std::size_t vocabulary = logits.size() / ids.size();
    // The probability is read from the start token's row, not the last: after ten previous tokens,
    // that is row 11 of 13. The id is checked because the logits may be narrower than the
    // configured vocabulary.
    if (noSpeechToken_ && std::size_t(*noSpeechToken_) < vocabulary)
        start.noSpeechProbability = std::exp(
            logSoftmaxAt(logits.subspan(transcriptStart * vocabulary, vocabulary), std::size_t(*noSpeechToken_)));
    // The last row predicts the first token of the transcript, so decode begins without a decoder
    // run.
    start.logits.assign(logits.end() - std::ptrdiff_t(vocabulary), logits.end());
    // Output 0 is the logits; the rest follow in the order of cache_, which decode and batchCache
    // index by.
    start.cache.assign(std::make_move_iterator(outputs.begin() + 1), std::make_move_iterator(outputs.end()));
    return start;
}

std::vector<ort::Tensor> WhisperModel::step(std::span<const std::int64_t> ids, std::size_t batch,
    const ort::Tensor& hidden, std::span<const ort::Tensor* const> cache, bool withCache)
{
    // Names and values are matched by position: ids, hidden states, branch flag, then the cache in
    // the order of cache_. The inputs built below have to keep this order.
    std::vector<std::string> inputNames { idsInput_, hiddenInput_, cacheBranchInput_ };
    std::vector<std::string> outputNames { logitsOutput_ };
    for (const CacheEntry& entry : cache_) {
        inputNames.push_back(entry.input);
        // With the cache branch, the encoder's entries are not requested, as the caller goes on
        // using those from the first run. Outputs therefore lack these positions, and decode has
        // to skip them when it stores results.
        if (!withCache || !entry.fromEncoder)
            outputNames.push_back(entry.output);
    }
    // ids is a flat array, row after row, so its size has to be a multiple of batch: 5 ids for a
    // batch of 5 make one position each.
    const std::array<std::int64_t, 2> idsShape { std::int64_t(batch), std::int64_t(ids.size() / batch) };
    const ort::Tensor idsTensor = ort::Tensor::int64s(ids, idsShape);
    const bool branch[] = { withCache };
    const std::array<std::int64_t, 1> branchShape { 1 };
    const ort::Tensor branchTensor = ort::Tensor::booleans(branch, branchShape);
    std::vector<const ort::Tensor*> inputs { &idsTensor, &hidden, &branchTensor };
    inputs.insert(inputs.end(), cache.begin(), cache.end());
    std::vector<ort::Tensor> outputs = decoder_->run(inputNames, inputs, outputNames);
    const std::vector<std::int64_t> logitsShape = outputs.front().shape();
    // Callers cut the logits into rows by this shape. A width below the configured vocabulary is
    // allowed, one above it is not.
    if (logitsShape.size() != 3 || logitsShape[0] != idsShape[0] || logitsShape[1] != idsShape[1] || logitsShape[2] < 1
        || logitsShape[2] > generation_.vocabularySize)
        doesNotFit(decoderFile, "its logits do not have the shape of the tokens it was given");
    return outputs;
}

// Extends the prompt held in start by up to tokenLimit tokens for count decodings side by side.
// start is left unchanged, so it can be decoded again at another temperature.
std::vector<Decoding> WhisperModel::decode(
    const Start& start, const DecodingOptions& options, std::size_t count, const std::stop_token& stop)
{
    std::vector<Decoding> results(count);
    for (Decoding& result : results)
        result.noSpeechProbability = start.noSpeechProbability;
    // True after a stop during start. The results then have no tokens but still carry the
    // no-speech probability.
    if (start.hidden.empty() || start.logits.empty() || count == 0)
        return results;
    // Every decoding starts from the prompt's cache; a batch needs a copy of the decoder's part of
    // it per decoding, and of the encoder's part unless the decoder reads one copy for all.
    std::vector<ort::Tensor> batched;
    // Until the decoder has been tried, one shared encoder copy is assumed; the probe further down
    // corrects this before the first batched step.
    if (count > 1)
        batched = batchCache(start, count, sharedEncoderCache_.value_or(true));
    // Filled from each step's outputs. Encoder entries stay empty here, which is how the choice of
    // cache below keeps returning to the original ones.
    std::vector<ort::Tensor> own(cache_.size());
    std::vector<const ort::Tensor*> cache(cache_.size());
    std::vector<ort::Tensor> outputs;
    std::vector<bool> going(count, true);
    std::vector<std::int64_t> ids(count);
    std::vector<float> scores;
    std::vector<double> weights;
    constexpr float excluded = -std::numeric_limits<float>::infinity();
    const std::size_t vocabulary = start.logits.size();
    // length counts prompt and output together, generated only the output. Both grow once per
    // round, since every running decoding adds one token.
    for (std::size_t length = start.prompt.size(), generated = 0;;) {
        for (std::size_t b = 0; b < count; ++b) {
            if (!going[b])
                continue;
            // The first round reads the prompt's logits, shared by all decodings. Later ones read
            // row b, as each decoding was fed a single token.
            const std::span<const float> logits = generated == 0
                ? std::span<const float>(start.logits)
                : outputs.front().floatData().subspan(b * vocabulary, vocabulary);
            // Works on a copy, because start.logits serves the other decodings and later attempts
            // too.
            scores.assign(logits.begin(), logits.end());
            for (const int token : generation_.suppressTokens) {
                if (std::size_t(token) < vocabulary)
                    scores[std::size_t(token)] = excluded;
            }
            // These tokens are barred only as the very first token of the output.
            if (generated == 0) {
                for (const int token : generation_.beginSuppressTokens) {
                    if (std::size_t(token) < vocabulary)
                        scores[std::size_t(token)] = excluded;
                }
            }
            // At 0 the highest score wins, and the first of equals. Suppressed tokens stand at
            // minus infinity and lose to any finite score.
            const std::size_t chosen = options.temperature > 0
                ? sample(scores, options, weights)
                : std::size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
            Decoding& result = results[b];
            // Measured after suppression but without the temperature, so decodings made at
            // different temperatures are judged on one scale.
            result.logProbabilitySum += logSoftmaxAt(scores, chosen);
            // The end token counts in the log-probability sum but is not stored among the tokens.
            if (int(chosen) == generation_.endToken) {
                result.finished = true;
                going[b] = false;
                continue;
            }
            result.tokens.push_back(int(chosen));
            // Ends the decoding without marking it finished; the tokens so far are kept.
            if (options.abandon && options.abandon(result.tokens))
                going[b] = false;
        }
        ++generated;
        ++length;
        // The token that takes length past maxLength is kept but not fed back, so the decoder is
        // given at most maxLength positions.
        if (std::none_of(going.begin(), going.end(), [](bool on) { return on; }) || generated >= options.tokenLimit
            || length > std::size_t(generation_.maxLength) || stop.stop_requested())
            break;
        // a decoding that has ended is fed its end token, whose logits go unread
        for (std::size_t b = 0; b < count; ++b)
            ids[b] = going[b] ? results[b].tokens.back() : generation_.endToken;
        // Tried at the first batched step and remembered in the model, so later windows skip the
        // probe. If sharing fails, the batch is rebuilt with a full encoder copy per decoding.
        if (count > 1 && !sharedEncoderCache_) {
            sharedEncoderCache_ = readsSharedEncoderCache(start, count, ids.front());
            if (!*sharedEncoderCache_)
                batched = batchCache(start, count, false);
        }
        // Uses the newest tensor of the running decodings if there is one, else the batched copy,
        // else the prompt's own cache for a single decoding.
        for (std::size_t i = 0; i < cache_.size(); ++i)
            cache[i] = !own[i].empty() ? &own[i] : count > 1 ? &batched[i] : &start.cache[i];
        outputs = step(ids, count, start.hidden, cache, true);
        // Starts behind the logits and advances only for decoder entries, matching the outputs
        // step asked for.
        std::size_t output = 1;
        for (std::size_t i = 0; i < cache_.size(); ++i) {
            if (!cache_[i].fromEncoder)
                own[i] = std::move(outputs[output++]);
        }
    }
    for (Decoding& result : results)
        result.averageLogProbability = result.logProbabilitySum / double(result.tokens.size() + 1);
    return results;
}

// Repeats each tensor of the prompt's cache along the batch dimension, leaving the encoder's at
// one copy when shareEncoder is set.
std::vector<ort::Tensor> WhisperModel::batchCache(const Start& start, std::size_t count, bool shareEncoder) const
{
    std::vector<ort::Tensor> batched;
    for (std::size_t i = 0; i < start.cache.size(); ++i) {
        const ort::Tensor& entry = start.cache[i];
        std::vector<std::int64_t> shape = entry.shape();
        const std::span<const float> one = entry.floatData();
        const std::size_t copies = shareEncoder && cache_[i].fromEncoder ? 1 : count;
        std::vector<float> values;
        values.reserve(one.size() * copies);
        // The batch is the outermost dimension, so whole copies laid end to end form the larger
        // tensor: 1 x 6 x 4 x 64 becomes 5 x 6 x 4 x 64 for five decodings.
        for (std::size_t copy = 0; copy < copies; ++copy)
            values.insert(values.end(), one.begin(), one.end());
        shape.front() *= std::int64_t(copies);
        batched.push_back(ort::Tensor::floats(values, shape));
    }
    return batched;
}

// Finds out by trial whether the decoder accepts one encoder cache for a whole batch. It runs one
// step as a batch with the shared copy and once alone, then compares the logits.
bool WhisperModel::readsSharedEncoderCache(const Start& start, std::size_t count, std::int64_t token)
{
    const std::vector<ort::Tensor> shared = batchCache(start, count, true);
    std::vector<const ort::Tensor*> batchInputs;
    std::vector<const ort::Tensor*> oneInputs;
    for (std::size_t i = 0; i < cache_.size(); ++i) {
        batchInputs.push_back(&shared[i]);
        oneInputs.push_back(&start.cache[i]);
    }
    // Each row gets the same token, so each row of the batch should equal the single run's only
    // row.
    const std::vector<std::int64_t> ids(count, token);
    try {
        const std::vector<ort::Tensor> batch = step(ids, count, start.hidden, batchInputs, true);
        const std::vector<ort::Tensor> one = step(std::span(ids).first(1), 1, start.hidden, oneInputs, true);
        const std::span<const float> expected = one.front().floatData();
        const std::span<const float> given = batch.front().floatData();
        for (std::size_t i = 0; i < given.size(); ++i) {
            // The modulo sets every batch row against the same single row.
            const float want = expected[i % expected.size()];
            // The tolerance grows with the value: 0.001 near 0, 0.01 at 9. Written negated so that
            // a NaN counts as a mismatch.
            if (!(std::abs(given[i] - want) <= 1e-3f * (1.0f + std::abs(want))))
                return false;
        }
        return true;
    } catch (const ort::RuntimeError&) {
        return false;
    } catch (const ModelError&) {
        return false;
    }
}

// Draws a token with probability proportional to exp(score / temperature). weights is the caller's
// buffer, reused between steps to save allocations.
std::size_t WhisperModel::sample(std::span<const float> scores, const DecodingOptions& options, std::vector<double>& weights)
{
    if (!options.random)
        throw ModelError("Sampling a window's tokens needs a random generator.");
    const float largest = *std::max_element(scores.begin(), scores.end());
    weights.resize(scores.size());
    double sum = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // Taking off the largest score first makes the top weight 1, so nothing overflows. At
        // temperature 0.5, a score 1 below the largest weighs exp(-2), about 0.135; a suppressed
        // token weighs 0.
        weights[i] = std::exp((double(scores[i]) - double(largest)) / options.temperature);
        sum += weights[i];
    }
    // 53 random bits as a fraction of the sum, so that a seed gives the same tokens everywhere
    double remaining = double((*options.random)() >> 11) * 0x1p-53 * sum;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // Walks the weights until the drawn amount is used up: with weights 1 and 0.135, a draw of
        // 1.05 leaves 0.05, then falls below 0 at index 1. Zero weights are passed over, so a
        // suppressed token is not drawn.
        if (weights[i] > 0 && (remaining -= weights[i]) < 0)
            return i;
    }
    // Reached when rounding leaves a small remainder after the last weight, or when the scores
    // gave no usable weights; the highest score is taken.
    return std::size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

// Decodes the ordinary tokens to UTF-8 and trims whitespace at both ends. A result of blanks alone
// becomes empty, which prompt and join treat as nothing said.
std::string WhisperModel::text(std::span<const int> tokens) const
{
    std::vector<int> ordinary;
    for (const int token : tokens) {
        if (token >= 0 && token < firstSpecialToken_)
            ordinary.push_back(token);
    }
    const std::string text = tokenizer_->decode(ordinary, true);
    const auto length = std::int32_t(text.size());
    std::int32_t begin = 0;
    for (std::int32_t next = 0; next < length;) {
        UChar32 point;
        U8_NEXT(text.data(), next, length, point);
        if (!whitespace(point))
            break;
        // U8_NEXT has already moved next past the character, so begin follows only once that
        // character proved to be whitespace. Malformed bytes yield a negative value and stop the
        // trimming.
        begin = next;
    }
    std::int32_t end = length;
    // Stops at begin, so in a text of whitespace alone the two ends meet and the substring is
    // empty.
    for (std::int32_t previous = length; previous > begin;) {
        UChar32 point;
        U8_PREV(text.data(), begin, previous, point);
        if (!whitespace(point))
            break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

}
