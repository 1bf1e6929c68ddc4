/*
 * Loads the tiny Qwen3 folder after one of its files has been replaced or edited, and compares the
 * outcome with a table. A row supplies a function that damages the folder and the text the
 * LoadError has to contain; an empty text stands for a folder that must still load. The lambdas
 * ahead of the table build these functions, so that a row states just what differs. Copy, damage
 * and load run in that order in a new temporary folder per row, so no row sees another's damage.
 */
#include "LoadError.h"
#include "ModelRegistry.h"
#include "RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;
using testing::TemporaryFolder;

// Depth 3 gives [[[]]], valid JSON with an empty innermost list. Depth 0 gives an empty string,
// which would leave a key without a value.
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// `json` with a key of no known meaning, nested `depth` lists deep, in front.
std::string withNestedKey(const std::string& json, std::size_t depth)
{
    // substr(1) drops the opening brace, which the new text brings itself. `json` therefore has to
    // start with '{' and hold at least one member, or a comma would stand before the closing
    // brace. {"a": 1} at depth 2 becomes {"a_future_key": [[]], "a": 1}.
    return "{\"a_future_key\": " + nested(depth) + ", " + json.substr(1);
}

// A hostile file in place of one of a model folder's files: each is read only when it is a
// regular file of bounded size whose JSON nests boundedly and ends with its value, and the
// load fails naming the file instead of blocking on a FIFO or taking a gigabyte of memory.
TEST(ModelFolderFilesTest, EveryFileOfTheFolderIsReadWithinItsBounds)
{
    // 16,777,216 bytes. The expected messages are built from this value, so the loader's own limit
    // has to equal it.
    const std::uintmax_t configurationLimit = std::uintmax_t{16} << 20;
    struct Case {
        const char* fault;
        const char* file;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& file)> make;
        std::string mentions; // empty: the folder loads
    };
    const auto makeFifo = [](const auto&, const auto& path) {
        // mkfifo fails on a path that exists, so the regular file has to go first.
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    const auto makeFolder = [](const auto&, const auto& path) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
    };
    const auto editText = [](const std::function<std::string(const std::string&)>& edit) {
        // The edit is captured by value because the returned function runs from the loop below,
        // after editText's argument is gone.
        return [edit](const auto&, const auto& path) { testing::writeFile(path, edit(testing::readFile(path))); };
    };
    const auto writeIndex = [](const std::string& json) {
        return [json](const auto& folder, const auto&) {
            testing::writeFile(folder / "model.safetensors.index.json", json);
        };
    };
    const std::string index = R"({"weight_map": {"model.embed_tokens.weight": "model.safetensors"}})";
    // Rows sit on both sides of a bound: 30 lists load where 100,000 break the limit of 64, and
    // trailing white space loads where trailing text fails.
    const Case cases[] = {
        {"config.json a FIFO", "config.json", makeFifo, "config.json: is not a regular file"},
        {"config.json a folder", "config.json", makeFolder, "config.json: is not a regular file"},
        {"config.json past the cap (sparse)", "config.json",
            [](const auto&, const auto& path) { std::filesystem::resize_file(path, std::uintmax_t{1} << 30); },
            "config.json: is 1073741824 bytes, more than the " + std::to_string(configurationLimit)},
        {"config.json one byte past the cap", "config.json",
            [&](const auto&, const auto& path) { std::filesystem::resize_file(path, configurationLimit + 1); },
            "config.json: is " + std::to_string(configurationLimit + 1) + " bytes"},
        {"config.json nested 30 deep", "config.json", editText([](const auto& json) { return withNestedKey(json, 30); }), ""},
        {"config.json nested 100,000 deep", "config.json",
            editText([](const auto& json) { return withNestedKey(json, 100'000); }), "config.json: nests deeper than the 64"},
        {"config.json followed by garbage", "config.json", editText([](const auto& json) { return json + "\n}garbage"; }),
            "config.json: is not valid JSON"},
        {"config.json followed by a second object", "config.json", editText([](const auto& json) { return json + json; }),
            "config.json: is not valid JSON"},
        {"config.json followed by white space", "config.json", editText([](const auto& json) { return json + " \n\t"; }), ""},
        {"a weight index", "model.safetensors.index.json", writeIndex(index), ""},
        {"a weight index that is a FIFO", "model.safetensors.index.json",
            [&](const auto& folder, const auto& path) { writeIndex(index)(folder, path); makeFifo(folder, path); },
            "model.safetensors.index.json: is not a regular file"},
        {"a weight index nested 100,000 deep", "model.safetensors.index.json", writeIndex(withNestedKey(index, 100'000)),
            "model.safetensors.index.json: nests deeper"},
        {"a weight index followed by garbage", "model.safetensors.index.json", writeIndex(index + "{"),
            "model.safetensors.index.json: is not valid JSON"},
        {"weights that are a FIFO", "model.safetensors", makeFifo, "model.safetensors: is not a regular file"},
        {"a weight header nested 100,000 deep", "model.safetensors",
            [](const auto&, const auto& path) {
                testing::writeFile(path, testing::safetensorsBytes(R"({"__metadata__": )" + nested(100'000) + "}", ""));
            },
            "model.safetensors: header nests deeper than 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const TemporaryFolder folder;
        testing::copyTinyQwen3(folder.path());
        c.make(folder.path(), folder.path() / c.file);
        try {
            (void)loadModel(folder.path());
            EXPECT_EQ(c.mentions, "") << "loaded";
        } catch (const LoadError& error) {
            // An empty text is part of any message, so this line passes for a row that should have
            // loaded; the EXPECT_NE after it catches that case and prints the error.
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
            EXPECT_NE(c.mentions, "") << error.what();
            // The files nested 100,000 deep exceed 200,000 bytes, so a message that quoted its
            // input would break this bound.
            EXPECT_LT(std::string(error.what()).size(), 400u);
        }
    }
}

}
}
