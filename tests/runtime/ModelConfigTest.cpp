#include "LoadError.h"
#include "ModelConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;

std::string readError(const ModelConfig& config, const std::string& key)
{
    try {
        (void)config.count(key);
    } catch (const LoadError& error) {
        return error.what();
    }
    return "(no error)";
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(ModelConfigTest, BadValuesAreEchoedAsAShortPrefix)
{
    struct Case {
        const char* fault;
        std::string json;
        const char* mentions;
    };
    const Case cases[] = {
        {"value nested a million deep", R"({"n": )" + repeated("[", 1'000'000) + repeated("]", 1'000'000) + "}", "[[[[[["},
        {"long string", R"({"n": ")" + std::string(100'000, 'x') + "\"}", "\"xxxxxx"},
        {"long list", R"({"n": [1)" + repeated(",1", 50'000) + "]}", "[1,1,1"},
        {"object of many keys", R"({"n": {"a": 1, "b": [2, 3], "c": "dé", "d": null, "e": true, "f": 0.5, "g": "0123456789012345678901234567890123456789"}})",
            R"({"a":1,"b":[2,3],"c":"dé")"},
        {"short value kept whole", R"({"n": -3})", "\"n\" is -3, not a positive integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const ModelConfig config("config.json", nlohmann::json::parse(c.json));
        const auto message = readError(config, "n");
        EXPECT_THAT(message.substr(0, 300), HasSubstr(c.mentions));
        EXPECT_THAT(message.substr(0, 300), HasSubstr("config.json"));
        EXPECT_LT(message.size(), 200u);
    }
}

} // namespace
} // namespace velmio::runtime
