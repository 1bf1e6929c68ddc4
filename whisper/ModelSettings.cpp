/*
 * Turns a model folder's JSON settings into the two settings structs and refuses values that do
 * not fit together. A Reader holds one parsed file, looks up keys, checks type and range, and
 * throws a ModelError naming the file and the key. The two public functions read fields in order
 * of dependence, because a value already checked often bounds the next, and then compare fields
 * that have to agree. The first fault ends the read, so a caller gets a complete struct or an
 * exception.
 */
#include "ModelSettings.h"

#include "ModelError.h"

#include "ModelFile.h"
#include "Tokenizer.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace whisper {
namespace {

// The settings files are small; anything larger is not one.
constexpr std::uintmax_t settingsFileLimit = 1 << 20;

// The error's kind picks the wording: a missing or oversized file gets its own sentence, and any
// other fault passes on the reader's text.
nlohmann::json readJson(const std::filesystem::path& folder, const char* name)
{
    using velmio::modelfile::ModelFileError;
    nlohmann::json json;
    try {
        json = velmio::modelfile::readJson(folder / name, settingsFileLimit);
    } catch (const ModelFileError& error) {
        if (error.kind() == ModelFileError::Kind::missing)
            throw ModelError(std::string("The speech recognition model is incomplete: ") + name + " is missing.");
        if (error.kind() == ModelFileError::Kind::tooLarge)
            throw ModelError(std::string("The speech recognition model's ") + name + " is too large to be its settings.");
        throw ModelError(std::string("The speech recognition model's ") + name + " " + error.what() + ".");
    }
    // A file holding only `[1]` or `3` parses, but the const operator[] used by Reader throws
    // nlohmann's own type error on anything but an object.
    if (!json.is_object())
        throw ModelError(std::string("The speech recognition model's ") + name + " is not valid JSON.");
    return json;
}

class Reader {
public:
    Reader(const std::filesystem::path& folder, const char* name)
        : json_(readJson(folder, name))
        , name_(name)
    {
    }

    // A key written as null counts as absent, so an optional setting may be left out either way.
    [[nodiscard]] bool has(const char* key) const
    {
        const auto found = json_.find(key);
        return found != json_.end() && !found->is_null();
    }

    int integer(const char* key, long low, long high) const
    {
        // The const operator[] below is undefined for an absent key, so this test has to come
        // first; fail does not return.
        if (!has(key))
            fail(key, "is missing");
        const nlohmann::json& value = json_[key];
        // Refuses 80.0 as well as "80": JSON with a decimal point is parsed as a floating-point
        // number.
        if (!value.is_number_integer())
            fail(key, "is not a whole number");
        // Has to precede get<int>, which narrows without complaint: with a 32-bit int, 4294967376
        // would arrive as 80.
        if (!fits(value, low, high))
            fail(key, "is " + value.dump() + ", outside " + std::to_string(low) + " to " + std::to_string(high));
        return value.get<int>();
    }

    float number(const char* key, double low, double high) const
    {
        if (!has(key))
            fail(key, "is missing");
        const nlohmann::json& value = json_[key];
        if (!value.is_number())
            fail(key, "is not a number");
        // Both bounds are allowed. They are printed through json because std::to_string would
        // write -1 as -1.000000.
        if (!(value.get<double>() >= low && value.get<double>() <= high))
            fail(key, "is " + value.dump() + ", outside " + nlohmann::json(low).dump() + " to " + nlohmann::json(high).dump());
        return value.get<float>();
    }

    // Absent or null: none.
    std::vector<int> tokens(const char* key, int vocabularySize) const
    {
        std::vector<int> ids;
        if (!has(key))
            return ids;
        const nlohmann::json& list = json_[key];
        // A list longer than the vocabulary would have to repeat ids, so it is refused before it
        // is walked. Repeats in a shorter list are let through.
        if (!list.is_array() || list.size() > std::size_t(vocabularySize))
            fail(key, "is not a list of token ids");
        for (const nlohmann::json& id : list) {
            // Negative ids are refused here, which lets WhisperModel::decode cast the ids to
            // std::size_t without a check of its own.
            if (!id.is_number_integer() || !fits(id, 0, vocabularySize - 1))
                fail(key, "holds " + describe(id) + ", which is not a token id of the model");
            ids.push_back(id.get<int>());
        }
        return ids;
    }

    [[noreturn]] void fail(const char* key, const std::string& what) const
    {
        throw ModelError("The speech recognition model's " + name_ + " does not fit: " + key + " " + what + ".");
    }

private:
    // A number as written, anything else by its kind: a list may be as long as the file.
    static std::string describe(const nlohmann::json& value)
    {
        if (value.is_number())
            return value.dump();
        // The type names array and object take "an"; string, boolean and null take "a".
        return std::string(value.is_array() || value.is_object() ? "an " : "a ") + value.type_name();
    }

    // As a double, so that no whole number of JSON wraps around; the bounds are far below 2^53.
    static bool fits(const nlohmann::json& value, long low, long high)
    {
        const double number = value.get<double>();
        return number >= double(low) && number <= double(high);
    }

    nlohmann::json json_;
    std::string name_;
};

// The token written before the previous window's text: generation_config.json's
// prev_sot_token_id, which must agree with the tokenizer's <|startofprev|>, or that token.
int readPreviousTextToken(const Reader& generation, const Tokenizer& tokenizer, int limit)
{
    constexpr const char* key = "prev_sot_token_id";
    const std::optional<int> written = tokenizer.tokenToId("<|startofprev|>");
    if (generation.has(key)) {
        // The file's value is range-checked before it is compared. If the tokenizer does not know
        // the token, that value stands alone.
        const int token = generation.integer(key, 0, limit);
        if (written && *written != token)
            generation.fail(key, "is " + std::to_string(token) + ", but the tokenizer's <|startofprev|> is " + std::to_string(*written));
        return token;
    }
    if (!written)
        generation.fail(key, "is missing, and the tokenizer has no <|startofprev|>");
    // The tokenizer's id has not been through Reader::integer, so it gets the same range check
    // here.
    if (*written < 0 || *written > limit)
        generation.fail(key, "is missing, and the tokenizer's <|startofprev|> is " + std::to_string(*written)
                + ", outside 0 to " + std::to_string(limit));
    return *written;
}

}

FeatureSettings readFeatureSettings(const std::filesystem::path& folder)
{
    const Reader file(folder, "preprocessor_config.json");
    FeatureSettings settings;
    settings.featureSize = file.integer("feature_size", 1, 512);
    settings.samplingRate = file.integer("sampling_rate", 1000, 192'000);
    settings.fftSize = file.integer("n_fft", 16, 8192);
    // A hop no longer than the transform leaves no samples between neighbouring frames unused.
    settings.hopLength = file.integer("hop_length", 1, settings.fftSize);
    // A window holds at least one transform and at most 60 s. The largest product, 60 * 192000 =
    // 11520000, fits an int.
    settings.sampleCount = file.integer("n_samples", settings.fftSize, 60 * settings.samplingRate);
    settings.frameCount = file.integer("nb_max_frames", 1, settings.sampleCount);
    settings.paddingValue = file.has("padding_value") ? file.number("padding_value", -1, 1) : 0.0f;
    // chunk_length is optional and only cross-checked: 30 s at 16000 Hz has to match an n_samples
    // of 480000.
    if (file.has("chunk_length")
        && long(file.integer("chunk_length", 1, 60)) * settings.samplingRate != settings.sampleCount)
        file.fail("n_samples", "is not chunk_length seconds of sound");
    // The division drops a remainder: 480000 samples at a hop of 160 need exactly 3000 frames. The
    // encoder's input size is later checked against this count.
    if (settings.frameCount != settings.sampleCount / settings.hopLength)
        file.fail("nb_max_frames", "is not the number of hops in n_samples");
    return settings;
}

// The vocabulary size comes first because it bounds the token ids read after it, whichever of the
// two files they come from.
GenerationSettings readGenerationSettings(const std::filesystem::path& folder, const Tokenizer& tokenizer)
{
    const Reader model(folder, "config.json");
    const Reader generation(folder, "generation_config.json");
    GenerationSettings settings;
    settings.vocabularySize = model.integer("vocab_size", 1, 1 << 20);
    // The highest valid token id, not the count: a vocabulary of 100 allows ids 0 to 99.
    const int limit = settings.vocabularySize - 1;
    settings.decoderStartToken = generation.integer("decoder_start_token_id", 0, limit);
    settings.endToken = generation.integer("eos_token_id", 0, limit);
    settings.noTimestampsToken = generation.integer("no_timestamps_token_id", 0, limit);
    settings.previousTextToken = readPreviousTextToken(generation, tokenizer, limit);
    settings.suppressTokens = generation.tokens("suppress_tokens", settings.vocabularySize);
    settings.beginSuppressTokens = generation.tokens("begin_suppress_tokens", settings.vocabularySize);
    const int width = model.integer("d_model", 1, 1 << 16);
    settings.decoderHeads = model.integer("decoder_attention_heads", 1, width);
    // headSize is an integer quotient, so a remainder would give the cache tensors a wrong last
    // dimension. A width of 384 with 6 heads gives 64.
    if (width % settings.decoderHeads != 0)
        model.fail("decoder_attention_heads", "does not divide d_model");
    settings.headSize = width / settings.decoderHeads;
    // The minimum of 3 leaves room for the tokens WhisperModel::start adds itself: the
    // previous-text token, the start token and the no-timestamps token.
    settings.textContext = model.integer("max_target_positions", 3, 1 << 16);
    // Without max_length the whole text context may be used; one larger than the context is
    // refused, not clipped.
    settings.maxLength = generation.has("max_length") ? generation.integer("max_length", 3, settings.textContext)
                                                      : settings.textContext;
    return settings;
}

}
