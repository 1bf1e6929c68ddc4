#include "ModelSettings.h"

#include "ModelError.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace whisper {
namespace {

// The settings files are small; anything larger is not one.
constexpr std::uintmax_t settingsFileLimit = 1 << 20;

nlohmann::json readJson(const std::filesystem::path& folder, const char* name)
{
    const std::filesystem::path path = folder / name;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        throw ModelError(std::string("The speech recognition model is incomplete: ") + name + " is missing.");
    if (size > settingsFileLimit)
        throw ModelError(std::string("The speech recognition model's ") + name + " is too large to be its settings.");
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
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

    [[nodiscard]] bool has(const char* key) const { return json_.contains(key) && !json_[key].is_null(); }

    int integer(const char* key, long low, long high) const
    {
        const auto found = json_.find(key);
        if (found == json_.end() || !found->is_number_integer())
            fail(key, "is missing or not a whole number");
        const long value = found->get<long>();
        if (value < low || value > high)
            fail(key, "is " + std::to_string(value) + ", outside " + std::to_string(low) + " to " + std::to_string(high));
        return int(value);
    }

    float number(const char* key, double low, double high) const
    {
        const auto found = json_.find(key);
        if (found == json_.end() || !found->is_number())
            fail(key, "is missing or not a number");
        const double value = found->get<double>();
        if (!(value >= low && value <= high))
            fail(key, "is out of range");
        return float(value);
    }

    std::vector<int> tokens(const char* key, int vocabularySize) const
    {
        std::vector<int> ids;
        if (!has(key))
            return ids;
        const nlohmann::json& list = json_[key];
        if (!list.is_array() || list.size() > std::size_t(vocabularySize))
            fail(key, "is not a list of token ids");
        for (const nlohmann::json& id : list) {
            if (!id.is_number_integer() || id.get<long>() < 0 || id.get<long>() >= vocabularySize)
                fail(key, "holds something that is not a token id of the model");
            ids.push_back(id.get<int>());
        }
        return ids;
    }

    [[noreturn]] void fail(const char* key, const std::string& what) const
    {
        throw ModelError("The speech recognition model's " + name_ + " does not fit: " + key + " " + what + ".");
    }

private:
    nlohmann::json json_;
    std::string name_;
};

}

FeatureSettings readFeatureSettings(const std::filesystem::path& folder)
{
    const Reader file(folder, "preprocessor_config.json");
    FeatureSettings settings;
    settings.featureSize = file.integer("feature_size", 1, 512);
    settings.samplingRate = file.integer("sampling_rate", 1000, 192'000);
    settings.fftSize = file.integer("n_fft", 16, 8192);
    settings.hopLength = file.integer("hop_length", 1, settings.fftSize);
    settings.sampleCount = file.integer("n_samples", settings.fftSize, 60 * settings.samplingRate);
    settings.frameCount = file.integer("nb_max_frames", 1, settings.sampleCount);
    settings.paddingValue = file.has("padding_value") ? file.number("padding_value", -1, 1) : 0.0f;
    if (file.has("chunk_length")
        && long(file.integer("chunk_length", 1, 60)) * settings.samplingRate != settings.sampleCount)
        file.fail("n_samples", "is not chunk_length seconds of sound");
    if (settings.frameCount != settings.sampleCount / settings.hopLength)
        file.fail("nb_max_frames", "is not the number of hops in n_samples");
    return settings;
}

GenerationSettings readGenerationSettings(const std::filesystem::path& folder)
{
    const Reader model(folder, "config.json");
    const Reader generation(folder, "generation_config.json");
    GenerationSettings settings;
    settings.vocabularySize = model.integer("vocab_size", 1, 1 << 20);
    const int limit = settings.vocabularySize - 1;
    settings.decoderStartToken = generation.integer("decoder_start_token_id", 0, limit);
    settings.endToken = generation.integer("eos_token_id", 0, limit);
    settings.noTimestampsToken = generation.integer("no_timestamps_token_id", 0, limit);
    settings.suppressTokens = generation.tokens("suppress_tokens", settings.vocabularySize);
    settings.beginSuppressTokens = generation.tokens("begin_suppress_tokens", settings.vocabularySize);
    const int width = model.integer("d_model", 1, 1 << 16);
    settings.decoderHeads = model.integer("decoder_attention_heads", 1, width);
    if (width % settings.decoderHeads != 0)
        model.fail("decoder_attention_heads", "does not divide d_model");
    settings.headSize = width / settings.decoderHeads;
    settings.maxTargetPositions = model.integer("max_target_positions", 3, 1 << 16);
    settings.maxLength = generation.has("max_length")
        ? generation.integer("max_length", 3, settings.maxTargetPositions)
        : settings.maxTargetPositions;
    return settings;
}

}
