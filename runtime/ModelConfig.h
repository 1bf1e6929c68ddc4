#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::runtime {

// config.json of a model folder with typed, checked reads: a missing key or a value of
// the wrong type or range throws LoadError naming the file, the key and the value.
class ModelConfig {
public:
    static ModelConfig read(const std::filesystem::path& file);
    // Any JSON file of a model folder, read within the bounds of ModelFile.h; throws LoadError.
    static nlohmann::json readJson(const std::filesystem::path& file);
    ModelConfig(std::filesystem::path file, nlohmann::json json);

    const std::filesystem::path& path() const { return path_; }
    const nlohmann::json& json() const { return json_; }
    bool has(const std::string& key) const;  // present and not null

    // No size of a model we run comes near this: a count above it is refused before anything
    // of that size is built.
    static constexpr std::int64_t countLimit = std::int64_t{1} << 24;

    std::string string(const std::string& key) const;
    // A positive integer up to countLimit.
    std::int64_t count(const std::string& key) const;
    std::int64_t count(const std::string& key, std::int64_t fallback) const;
    double number(const std::string& key) const;
    double number(const std::string& key, double fallback) const;
    bool boolean(const std::string& key, bool fallback) const;
    // A single integer or a list of them (as eos_token_id is written); empty when absent.
    std::vector<std::int32_t> integers(const std::string& key) const;

    [[noreturn]] void fail(const std::string& key, const std::string& what) const;

    // `value` as JSON for an error message, cut to a short prefix ending in "…": a file's
    // bad value may be huge or nested a million deep.
    static std::string excerpt(const nlohmann::json& value);
    // `text` cut the same way (a parser's message may quote a whole token).
    static std::string shortened(std::string_view text, std::size_t bytes = 160);

private:
    const nlohmann::json& value(const std::string& key) const;

    std::filesystem::path path_;
    nlohmann::json json_;
};

}
