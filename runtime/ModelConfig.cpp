/*
 * Reads a model folder's JSON and turns its values into checked C++ types, reporting failures as
 * LoadError. The typed readers fetch a key through has or value, test its JSON type and range, and
 * only then convert it. Failures go through fail, which adds the path and key, with the offending
 * value shortened by excerpt.
 */
#include "ModelConfig.h"

#include "LoadError.h"
#include "ModelFile.h"

namespace velmio::runtime {

namespace {

constexpr std::size_t excerptBytes = 64;

// Writes `value` into `out` until it holds `excerptBytes`; every level of nesting adds a
// byte, so the recursion ends within that many levels.
void appendExcerpt(std::string& out, const nlohmann::json& value)
{
    // Checked on entry as well as in the loop, so a nested value adds nothing once the text is
    // long enough.
    if (out.size() >= excerptBytes)
        return;
    if (value.is_array() || value.is_object()) {
        out += value.is_array() ? '[' : '{';
        bool first = true;
        for (auto item = value.begin(); item != value.end() && out.size() < excerptBytes; ++item) {
            if (!first)
                out += ',';
            first = false;
            if (value.is_object())
                out += nlohmann::json(item.key()).dump() + ':';
            appendExcerpt(out, item.value());
        }
        // The bracket is added even when items were left out. The text then exceeds excerptBytes,
        // so excerpt cuts it and the result never looks like a complete list.
        out += value.is_array() ? ']' : '}';
        return;
    }
    out += value.dump();
}

}

std::string ModelConfig::excerpt(const nlohmann::json& value)
{
    std::string out;
    appendExcerpt(out, value);
    return shortened(out, excerptBytes);
}

std::string ModelConfig::shortened(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return std::string(text);
    // Reading text[cut] is in range because the text is longer than the limit. If a three-byte
    // character starts at byte 62 and the limit is 64, the cut moves back from 64 to 62 and drops
    // that character whole.
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // whole UTF-8 characters only
    return std::string(text.substr(0, cut)) + "…";
}

nlohmann::json ModelConfig::readJson(const std::filesystem::path& file)
{
    // Translates the reader's own error type, so callers can handle a bad file like a bad value,
    // and adds the path.
    try {
        return modelfile::readJson(file);
    } catch (const modelfile::ModelFileError& error) {
        throw LoadError(file.string() + ": " + error.what());
    }
}

ModelConfig ModelConfig::read(const std::filesystem::path& file)
{
    nlohmann::json json = readJson(file);
    if (!json.is_object())
        throw LoadError(file.string() + ": not a JSON object");
    return ModelConfig(file, std::move(json));
}

ModelConfig::ModelConfig(std::filesystem::path file, nlohmann::json json)
    : path_(std::move(file))
    , json_(std::move(json))
{
}

void ModelConfig::fail(const std::string& key, const std::string& what) const
{
    throw LoadError(path_.string() + ": \"" + key + "\" " + what);
}

bool ModelConfig::has(const std::string& key) const
{
    // A null value counts as absent, so the overloads with a fallback use it for null too.
    auto found = json_.find(key);
    return found != json_.end() && !found->is_null();
}

const nlohmann::json& ModelConfig::value(const std::string& key) const
{
    if (!has(key))
        fail(key, "is missing");
    return json_.at(key);
}

std::string ModelConfig::string(const std::string& key) const
{
    const auto& found = value(key);
    if (!found.is_string())
        fail(key, "is " + excerpt(found) + ", not a string");
    return found.get<std::string>();
}

std::int64_t ModelConfig::count(const std::string& key) const
{
    const auto& found = value(key);
    // The JSON parser stores non-negative integers as unsigned, so -1, 32.0 and "32" all fail
    // here, as does 0. Testing the unsigned value against the limit first means the conversion to
    // a signed type cannot overflow: 16777216 passes and 16777217 is refused.
    if (!found.is_number_unsigned() || found.get<std::uint64_t>() == 0)
        fail(key, "is " + excerpt(found) + ", not a positive integer");
    if (found.get<std::uint64_t>() > static_cast<std::uint64_t>(countLimit))
        fail(key, "is " + excerpt(found) + ", larger than any model size (" + std::to_string(countLimit) + ")");
    return found.get<std::int64_t>();
}

std::int64_t ModelConfig::count(const std::string& key, std::int64_t fallback) const
{
    // The fallback is returned unchecked, but a present value of the wrong type still throws.
    return has(key) ? count(key) : fallback;
}

double ModelConfig::number(const std::string& key) const
{
    const auto& found = value(key);
    // Integers are accepted as well, so 10000 is read as 10000.0.
    if (!found.is_number())
        fail(key, "is " + excerpt(found) + ", not a number");
    return found.get<double>();
}

double ModelConfig::number(const std::string& key, double fallback) const
{
    return has(key) ? number(key) : fallback;
}

bool ModelConfig::boolean(const std::string& key, bool fallback) const
{
    if (!has(key))
        return fallback;
    const auto& found = json_.at(key);
    // No conversion is attempted: 0, 1 and "true" are errors.
    if (!found.is_boolean())
        fail(key, "is " + excerpt(found) + ", not a boolean");
    return found.get<bool>();
}

std::vector<std::int32_t> ModelConfig::integers(const std::string& key) const
{
    if (!has(key))
        return {};
    const auto& found = json_.at(key);
    std::vector<std::int32_t> values;
    auto add = [&](const nlohmann::json& item) {
        // A lone 2 gives {2} and [1, 106] gives {1, 106}, in file order with duplicates kept. A
        // nested list fails because its items must themselves be unsigned integers.
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX))
            fail(key, "holds " + excerpt(item) + ", not a token id");
        values.push_back(item.get<std::int32_t>());
    };
    if (found.is_array()) {
        for (const auto& item : found)
            add(item);
    } else {
        add(found);
    }
    return values;
}

}
