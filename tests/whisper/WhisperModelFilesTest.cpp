// The settings and tokenizer files of a model folder as a Hugging Face export writes them:
// keys that recognition does not read, nulls where a key does not apply, and a clear message
// naming the file and the key when something that recognition needs is missing, of another
// type or out of range.
#include "WhisperFixture.h"

#include "ModelError.h"
#include "Tokenizer.h"
#include "TokenizerLoading.h"
#include "WhisperModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sys/stat.h>

namespace {

using nlohmann::ordered_json;
using testing::HasSubstr;

// The ordered type keeps the keys in the file's own order, so a file that is read, changed and
// written back differs only in the change and the spacing. Text that is not JSON throws here.
ordered_json readJson(const std::filesystem::path& file)
{
    return ordered_json::parse(std::ifstream(file, std::ios::binary));
}

// The temporary stream is closed when the statement ends, so the file is complete before a model
// is loaded from it.
void writeJson(const std::filesystem::path& file, const ordered_json& json)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << json.dump(2) << '\n';
}

// A copy of the plain test model, written as a Hugging Face export writes one, and its files.
class ModelFiles {
public:
    // Copies the whole model into a temporary folder of its own, so a test can damage its files
    // without touching the shared model. The folder already exists when the copy starts, and the
    // three JSON files are parsed from the copy, before any test has changed them.
    ModelFiles()
        : folder_(temporary_.path().toStdString())
    {
        std::filesystem::copy(whisperFixture::model("plain"), folder_,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        generation = readJson(folder_ / "generation_config.json");
        config = readJson(folder_ / "config.json");
        tokenizer = readJson(folder_ / "tokenizer.json");
    }

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

    // The token the fixture's tokenizer.json gives `content`.
    [[nodiscard]] int id(const std::string& content) const
    {
        for (const ordered_json& token : tokenizer["added_tokens"]) {
            if (token["content"] == content)
                return token["id"].get<int>();
        }
        // Records a failure and goes on with -1, which is no token id, so a comparison that uses
        // it is likely to fail too.
        ADD_FAILURE() << content << " is not an added token";
        return -1;
    }

    // Changes made to the three JSON members stay in memory until this is called, so a test must
    // call it before it loads the model. It replaces the files whole, and would undo changes made
    // to them directly.
    void write() const
    {
        writeJson(folder_ / "generation_config.json", generation);
        writeJson(folder_ / "config.json", config);
        writeJson(folder_ / "tokenizer.json", tokenizer);
    }

    // Public so that tests and the case tables can edit them in place.
    ordered_json generation;
    ordered_json config;
    ordered_json tokenizer;

private:
    // Must stay declared before folder_, whose initialiser reads its path. It removes the folder
    // when the object goes.
    QTemporaryDir temporary_;
    std::filesystem::path folder_;
};

TEST(WhisperModelFilesTest, AHubExportWithEveryKeyItWritesLoadsAndReadsWhatRecognitionNeeds)
{
    ModelFiles files;
    // Checks the test's own premise: without these keys in the file, the load below would not show
    // that they are tolerated. Nothing is written back, so the model reads the files as they were
    // copied.
    for (const char* unused : { "alignment_heads", "forced_decoder_ids", "lang_to_id", "task_to_id", "is_multilingual",
             "max_initial_timestamp_index", "prev_sot_token_id", "return_timestamps", "bos_token_id", "pad_token_id",
             "transformers_version" })
        EXPECT_TRUE(files.generation.contains(unused)) << "a hub export writes " << unused;

    whisper::WhisperModel model(files.folder(), 1);
    const whisper::GenerationSettings& settings = model.generationSettings();
    EXPECT_EQ(settings.decoderStartToken, files.id("<|startoftranscript|>"));
    EXPECT_EQ(settings.endToken, files.id("<|endoftext|>"));
    EXPECT_EQ(settings.noTimestampsToken, files.id("<|notimestamps|>"));
    EXPECT_EQ(settings.previousTextToken, files.id("<|startofprev|>"));
    EXPECT_EQ(settings.suppressTokens, files.generation["suppress_tokens"].get<std::vector<int>>());
    EXPECT_EQ(settings.beginSuppressTokens, files.generation["begin_suppress_tokens"].get<std::vector<int>>());
    EXPECT_EQ(settings.textContext, files.config["max_target_positions"].get<int>());
    EXPECT_EQ(settings.maxLength, files.generation["max_length"].get<int>());
    EXPECT_EQ(settings.vocabularySize, files.config["vocab_size"].get<int>());
    // The two settings are checked by their product, as the heads split d_model evenly between
    // them.
    EXPECT_EQ(settings.decoderHeads * settings.headSize, files.config["d_model"].get<int>());
}

TEST(WhisperModelFilesTest, KeysThatDoNotApplyMayBeNullOrOfAnyShape)
{
    ModelFiles files;
    // a multilingual export's keys and nulls where a key does not apply
    files.generation["forced_decoder_ids"] = { { 1, nullptr }, { 2, files.id("<|transcribe|>") } };
    files.generation["is_multilingual"] = true;
    files.generation["lang_to_id"] = { { "<|en|>", files.id("<|en|>") }, { "<|de|>", files.id("<|de|>") } };
    files.generation["language"] = nullptr;
    files.generation["task"] = nullptr;
    files.generation["max_new_tokens"] = nullptr;
    files.generation["return_timestamps"] = nullptr;
    files.generation["alignment_heads"] = nullptr;
    // With no maximum of its own, the model is expected below to fall back on the length of its
    // text context.
    files.generation["max_length"] = nullptr;
    files.generation["suppress_tokens"] = nullptr;
    files.generation["begin_suppress_tokens"] = nullptr;
    files.generation["prev_sot_token_id"] = nullptr;
    // The lists are cleared in config.json as well, so neither file still holds one when the
    // settings are expected to be empty.
    files.config["forced_decoder_ids"] = nullptr;
    files.config["suppress_tokens"] = nullptr;
    files.config["begin_suppress_tokens"] = nullptr;
    files.config["max_length"] = nullptr;
    // Must come before the text is edited below, since it would write the files again without the
    // added key.
    files.write();
    // and a key of no known meaning, nested deeply (within the bound of every model file)
    const std::filesystem::path generation = files.folder() / "generation_config.json";
    std::ifstream in(generation, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file starts with the object's brace, which substr(1) drops because the new text brings
    // its own, so the key becomes the first of the same object. Thirty arrays inside the object
    // make 31 levels, under the limit of 64 that the bounds test names.
    std::ofstream(generation, std::ios::binary | std::ios::trunc)
        << "{\"a_future_key\": " << std::string(30, '[') << std::string(30, ']') << ", " << text.substr(1);

    whisper::WhisperModel model(files.folder(), 1);
    const whisper::GenerationSettings& settings = model.generationSettings();
    EXPECT_EQ(settings.previousTextToken, files.id("<|startofprev|>")) << "taken from the tokenizer";
    EXPECT_EQ(settings.maxLength, settings.textContext);
    EXPECT_TRUE(settings.suppressTokens.empty());
    EXPECT_TRUE(settings.beginSuppressTokens.empty());
    const std::vector<float> silence(16'000, 0.0f);
    // Loading alone would not show that a model without suppression lists can be used, so a second
    // of silence is also decoded, for at most 8 tokens.
    EXPECT_NO_THROW({
        const whisper::WhisperModel::Start start = model.start(model.spectrogram().compute(silence), {}, {});
        whisper::DecodingOptions options;
        options.tokenLimit = 8;
        (void)model.decode(start, options, 1, {});
    });
}

TEST(WhisperModelFilesTest, AKeyThatRecognitionNeedsIsNamedWithItsFileAndFault)
{
    // Left unchanged, this copy supplies the ids and sizes that the expected messages quote, so
    // the table follows the test model's numbers. One case holds a reference to it, so it must
    // outlive the table.
    const ModelFiles original;
    const int vocabulary = original.config["vocab_size"].get<int>();
    // Ids run from 0, so the vocabulary size itself is the first id out of range and one less is
    // the last that fits.
    const std::string lastId = std::to_string(vocabulary - 1);
    const std::string previous = std::to_string(original.id("<|startofprev|>"));
    const std::string start = std::to_string(original.id("<|startoftranscript|>"));
    const std::string positions = original.config["max_target_positions"].dump();
    struct Case {
        const char* file;
        std::function<void(ModelFiles&)> change;
        std::string fault; // what the message says after "<file> does not fit: "
    };
    // Each case makes one fault. The largest 64-bit value must be printed whole: cut down to an
    // int it would read as -1. The lengths of 2 lie just under the minimum of 3, and 1 << 20 is
    // 1048576, over the maximum of 65536. The case with 3 heads needs a test model whose d_model
    // is not a multiple of 3.
    const Case cases[] = {
        { "generation_config.json", [](ModelFiles& f) { f.generation.erase("decoder_start_token_id"); },
            "decoder_start_token_id is missing." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["eos_token_id"] = nullptr; },
            "eos_token_id is missing." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["eos_token_id"] = "400"; },
            "eos_token_id is not a whole number." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["eos_token_id"] = 400.5; },
            "eos_token_id is not a whole number." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["eos_token_id"] = ordered_json::array({ 400 }); },
            "eos_token_id is not a whole number." },
        { "generation_config.json", [vocabulary](ModelFiles& f) { f.generation["no_timestamps_token_id"] = vocabulary; },
            "no_timestamps_token_id is " + std::to_string(vocabulary) + ", outside 0 to " + lastId + "." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["no_timestamps_token_id"] = -1; },
            "no_timestamps_token_id is -1, outside 0 to " + lastId + "." },
        { "generation_config.json",
            [](ModelFiles& f) { f.generation["decoder_start_token_id"] = std::numeric_limits<std::uint64_t>::max(); },
            "decoder_start_token_id is 18446744073709551615, outside 0 to " + lastId + "." },
        { "generation_config.json", [&original](ModelFiles& f) { f.generation["prev_sot_token_id"] = original.id("<|startoftranscript|>"); },
            "prev_sot_token_id is " + start + ", but the tokenizer's <|startofprev|> is " + previous + "." },
        { "generation_config.json", [vocabulary](ModelFiles& f) { f.generation["prev_sot_token_id"] = vocabulary; },
            "prev_sot_token_id is " + std::to_string(vocabulary) + ", outside 0 to " + lastId + "." },
        { "generation_config.json",
            [](ModelFiles& f) {
                // Both sources of the id have to go, as a model without the key can take it from
                // the tokenizer. Renaming the token leaves its id and the number of tokens as they
                // were.
                f.generation.erase("prev_sot_token_id");
                for (ordered_json& token : f.tokenizer["added_tokens"]) {
                    if (token["content"] == "<|startofprev|>")
                        token["content"] = "<|previous|>";
                }
            },
            "prev_sot_token_id is missing, and the tokenizer has no <|startofprev|>." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["suppress_tokens"] = "all"; },
            "suppress_tokens is not a list of token ids." },
        { "generation_config.json", [vocabulary](ModelFiles& f) { f.generation["suppress_tokens"].push_back(vocabulary); },
            "suppress_tokens holds " + std::to_string(vocabulary) + ", which is not a token id of the model." },
        { "generation_config.json",
            [](ModelFiles& f) { f.generation["begin_suppress_tokens"] = ordered_json::parse("[220, [50256]]"); },
            "begin_suppress_tokens holds an array, which is not a token id of the model." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["max_length"] = 2; },
            "max_length is 2, outside 3 to " + positions + "." },
        { "generation_config.json", [](ModelFiles& f) { f.generation["max_length"] = "448"; },
            "max_length is not a whole number." },
        { "config.json", [](ModelFiles& f) { f.config.erase("vocab_size"); }, "vocab_size is missing." },
        { "config.json", [](ModelFiles& f) { f.config.erase("max_target_positions"); },
            "max_target_positions is missing." },
        { "config.json", [](ModelFiles& f) { f.config["max_target_positions"] = "448"; },
            "max_target_positions is not a whole number." },
        { "config.json", [](ModelFiles& f) { f.config["max_target_positions"] = 2; },
            "max_target_positions is 2, outside 3 to 65536." },
        { "config.json", [](ModelFiles& f) { f.config["max_target_positions"] = 1 << 20; },
            "max_target_positions is 1048576, outside 3 to 65536." },
        { "config.json", [](ModelFiles& f) { f.config["d_model"] = 0; }, "d_model is 0, outside 1 to 65536." },
        { "config.json", [](ModelFiles& f) { f.config["decoder_attention_heads"] = 3; },
            "decoder_attention_heads does not divide d_model." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fresh copy for each case, so one case's fault cannot hide or cause another's.
        ModelFiles files;
        c.change(files);
        files.write();
        try {
            whisper::WhisperModel model(files.folder(), 1);
            // Reached only when the load did not throw. Only ModelError is caught, so an exception
            // of another type fails the test instead of passing for a refusal.
            ADD_FAILURE() << "the folder was accepted";
        } catch (const whisper::ModelError& error) {
            // The whole message is compared, so a change to its wording has to be made in this
            // table too.
            EXPECT_THAT(error.what(),
                testing::StrEq("The speech recognition model's " + std::string(c.file) + " does not fit: " + c.fault));
        }
    }
}


// A settings file that is a FIFO (which would hold the load waiting for a writer), nests without
// bound or carries anything after its object is refused, naming the file.
TEST(WhisperModelFilesTest, ASettingsFileIsReadWithinItsBounds)
{
    // Unlike the cases above, these change the file on disk and not the parsed JSON, since a FIFO
    // or broken text cannot be expressed as a JSON value.
    struct Case {
        const char* file;
        std::function<void(const std::filesystem::path&)> make;
        std::string message;
    };
    const auto fifo = [](const std::filesystem::path& path) {
        // mkfifo fails when the path exists, so the copied file is removed first. The ASSERT
        // leaves only this lambda; the case itself would go on.
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    const auto append = [](const std::string& text) {
        // The inner lambda keeps its own copy of the text, because the argument is gone by the
        // time the case runs.
        return [text](const std::filesystem::path& path) { std::ofstream(path, std::ios::app) << text; };
    };
    const auto nested = [](const std::filesystem::path& path) {
        // The brackets are balanced, so the text is valid JSON and depth is its only fault. At
        // 100,000 levels, a parser that calls itself for each level could run out of stack.
        const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"deep\": " << deep << "}";
    };
    // The two appended texts differ: "}garbage" is not JSON at all, while "{}" is a valid object
    // that merely follows the first one. Both must be refused.
    const Case cases[] = {
        { "generation_config.json", fifo, "generation_config.json is not a regular file." },
        { "config.json", fifo, "config.json is not a regular file." },
        { "config.json", append("}garbage"), "config.json is not valid JSON." },
        { "generation_config.json", append("{}"), "generation_config.json is not valid JSON." },
        { "config.json", nested, "config.json nests deeper than the 64 levels it may have." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ModelFiles files;
        // Comes after the constructor has parsed the intact files, and is not followed by write(),
        // which would replace the damaged text or wait on the FIFO for a reader.
        c.make(files.folder() / c.file);
        try {
            whisper::WhisperModel model(files.folder(), 1);
            ADD_FAILURE() << "the folder was accepted";
        } catch (const whisper::ModelError& error) {
            // These messages name the file and the fault without the "does not fit" of the key
            // errors, so the table holds all that follows the common opening.
            EXPECT_THAT(error.what(), testing::StrEq("The speech recognition model's " + c.message));
        }
    }
}
}
