/*
 * Converts parsed JSON recursively into the template engine's values, so that tests can take
 * messages, tools and contexts straight from JSON.
 */
#pragma once

#include "jinja/Value.h"

#include <nlohmann/json.hpp>

// Template values from JSON, keeping each object's key order.
inline jinja::Value toValue(const nlohmann::ordered_json& json)
{
    switch (json.type()) {
    case nlohmann::ordered_json::value_t::null: return nullptr;
    case nlohmann::ordered_json::value_t::boolean: return json.get<bool>();
    // The parser stores 5 as unsigned and -5 as a signed integer, so both kinds are needed to give
    // templates one integer type.
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return json.get<std::int64_t>();
    case nlohmann::ordered_json::value_t::number_float: return json.get<double>();
    case nlohmann::ordered_json::value_t::string: return json.get<std::string>();
    case nlohmann::ordered_json::value_t::array: {
        jinja::Array items;
        for (const auto& item : json)
            items.push_back(toValue(item));
        return items;
    }
    case nlohmann::ordered_json::value_t::object: {
        jinja::Object entries;
        for (const auto& [key, value] : json.items())
            entries.emplace_back(key, toValue(value));
        return entries;
    }
    // What remains are nlohmann's binary and discarded kinds, which do not come out of
    // successfully parsed JSON text.
    default: return {};
    }
}

// The JSON must be an object, since the converted value is read through asObject.
inline jinja::Object toObject(const nlohmann::ordered_json& json)
{
    return toValue(json).asObject();
}

inline std::vector<jinja::Value> toValues(const nlohmann::ordered_json& json)
{
    return toValue(json).asArray();
}
