/*
 * Writes small tokenizer folders to a temporary directory, loads them and checks the ids, text and
 * rendered templates, or the error that refuses the folder. TinyModel and whisperExport supply two
 * JSON layouts that load as they stand. A test edits a copy of one, writes it through the fixture
 * and calls loadTokenizer, so a failure points to that edit. The expected numbers follow from the
 * fixture vocabulary, so a change to its ids or merges has to be carried through the tests.
 */
#include "ByteLevel.h"
#include "JsonValues.h"
#include "TokenizerErrors.h"
#include "TokenizerLoading.h"
#include "jinja/TemplateError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>

#include <sys/stat.h>

namespace {

using nlohmann::ordered_json;
using testing::HasSubstr;

// Digits are split one by one, so "42" gives "4" and "2". The lookahead in \s+(?!\S) leaves the
// last space of a run to the word after it: "a  b" with two spaces gives "a", " " and " b".
constexpr const char* qwenPattern = "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

// A tokenizer folder of the Qwen layout with a tiny vocabulary: the 256 byte characters
// (ids 0-255), merges up to "hello" (259) and "Ġw" (260), and three added tokens.
struct TinyModel {
    // Both documents stay editable until they are written, so a test can change or erase a single
    // field and leave the rest valid.
    ordered_json data;
    ordered_json config;

    TinyModel()
    {
        // The id of a byte's token equals the byte, which lets the tests predict ids: "a" is 97,
        // and a second token with id 5 collides with the token of byte 5.
        ordered_json vocab = ordered_json::object();
        for (int b = 0; b < 256; ++b)
            vocab[std::string(byteLevel::characterFor(static_cast<unsigned char>(b)))] = b;
        vocab["he"] = 256;
        vocab["ll"] = 257;
        vocab["hell"] = 258;
        vocab["hello"] = 259;
        // Ġ is the byte-level character for a space, so this is the token for " w".
        vocab["Ġw"] = 260;
        const auto added = [](int id, const char* content, bool special) {
            return ordered_json{{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                {"normalized", false}, {"special", special}};
        };
        // Each use below gets its own copy, so a test that edits the pre-tokenizer's step leaves
        // the post-processor and decoder as they were. use_regex is false because the Split step
        // before it has already cut the text.
        const ordered_json byteLevelStep = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}};
        // Tests reach into this by position: pretokenizers[0] is Split, pretokenizers[1] is
        // ByteLevel and added_tokens[2] is <think>. The merges mix pairs with the string "l l" to
        // cover both spellings. That string also keeps the list an array, since nlohmann turns a
        // braced list made up solely of two-element lists starting with a string into an object.
        data = {
            {"version", "1.0"},
            {"added_tokens", {added(261, "<|im_start|>", true), added(262, "<|im_end|>", true), added(263, "<think>", false)}},
            {"normalizer", {{"type", "NFC"}}},
            {"pre_tokenizer", {{"type", "Sequence"}, {"pretokenizers", {
                {{"type", "Split"}, {"pattern", {{"Regex", qwenPattern}}}, {"behavior", "Isolated"}, {"invert", false}},
                byteLevelStep}}}},
            {"post_processor", byteLevelStep},
            {"decoder", byteLevelStep},
            {"model", {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"continuing_subword_prefix", ""},
                {"end_of_word_suffix", ""}, {"fuse_unk", false}, {"byte_fallback", false}, {"ignore_merges", false},
                {"vocab", vocab}, {"merges", {{"h", "e"}, "l l", {"he", "ll"}, {"hell", "o"}, {"Ġ", "w"}}}}},
        };
        // The pad token has no entry in the vocabulary or the added tokens, yet templates are
        // expected to see its text. The null bos_token stands for a token that is not set.
        config = {{"tokenizer_class", "Qwen2Tokenizer"}, {"bos_token", nullptr}, {"eos_token", "<|im_end|>"},
            {"pad_token", "<|endoftext|>"}, {"unk_token", nullptr},
            {"chat_template", "{% for m in messages %}[{{ m.role }}]{{ m.content }}{% endfor %}{% if add_generation_prompt %}[assistant]{% endif %}"}};
    }
};

class TokenizerLoading : public testing::Test {
protected:
    void SetUp() override
    {
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() / ("velmio-tokenizer-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& name, const std::string& text) const
    {
        // The temporary stream is flushed and closed at the end of the statement, so a load that
        // follows sees the whole text. An existing file of that name is replaced.
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    // Replaces these two files and leaves others alone; a chat_template.jinja from an earlier step
    // stays until the test removes it.
    void write(const TinyModel& model) const
    {
        write("tokenizer.json", model.data.dump());
        write("tokenizer_config.json", model.config.dump());
    }

    std::filesystem::path folder_;
};

// The Whisper export below: <|endoftext|> follows the tiny vocabulary.
constexpr int endOfText = 261;

// The name refers to an entry under special_tokens, where promptTemplate records the id for each
// name it uses.
ordered_json specialTokenStep(const char* name, int typeId)
{
    return {{"SpecialToken", {{"id", name}, {"type_id", typeId}}}};
}

// The template a WhisperTokenizerFast export writes: `prompt` before the text, the end after it.
ordered_json promptTemplate(const std::vector<std::pair<const char*, int>>& prompt)
{
    // For the prompt 262, 266 the single form is 262, 266, text A, 261. The pair form has the same
    // start, then adds text B, and gives B and the end token type id 1.
    ordered_json single = ordered_json::array();
    ordered_json pair = ordered_json::array();
    ordered_json special = ordered_json::object();
    for (const auto& [name, id] : prompt) {
        single.push_back(specialTokenStep(name, 0));
        pair.push_back(specialTokenStep(name, 0));
        special[name] = {{"id", name}, {"ids", {id}}, {"tokens", {name}}};
    }
    single.push_back({{"Sequence", {{"id", "A"}, {"type_id", 0}}}});
    single.push_back(specialTokenStep("<|endoftext|>", 0));
    pair.push_back({{"Sequence", {{"id", "A"}, {"type_id", 0}}}});
    pair.push_back({{"Sequence", {{"id", "B"}, {"type_id", 1}}}});
    pair.push_back(specialTokenStep("<|endoftext|>", 1));
    special["<|endoftext|>"] = {{"id", "<|endoftext|>"}, {"ids", {endOfText}}, {"tokens", {"<|endoftext|>"}}};
    return {{"type", "TemplateProcessing"}, {"single", single}, {"pair", pair}, {"special_tokens", special}};
}

// The tiny vocabulary in a Whisper tokenizer folder, field for field as a WhisperTokenizerFast
// export writes it: <|endoftext|> last in the vocabulary (261) and again among the added
// tokens, the special tokens (262-266), and a timestamp (267), which is an added token that
// is not special.
TinyModel whisperExport()
{
    TinyModel model;
    // Copied out first, because the assignment to model.data below replaces the whole document,
    // vocabulary included. It also drops TinyModel's added tokens, so id 261 is free for
    // <|endoftext|> here.
    ordered_json vocab = model.data["model"]["vocab"];
    vocab["<|endoftext|>"] = endOfText;
    const auto added = [](int id, const char* content, bool special) {
        return ordered_json{{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
            {"rstrip", false}, {"normalized", !special}, {"special", special}};
    };
    // The pre-tokenizer is a single ByteLevel step that does its own splitting, with no Sequence
    // or Split, so edits that index pretokenizers fit TinyModel alone. add_prefix_space is true in
    // the decoder and has to load that way; it is the pre-tokenizer's flag that the refusal test
    // turns on.
    model.data = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", {added(endOfText, "<|endoftext|>", true), added(262, "<|startoftranscript|>", true),
            added(263, "<|en|>", true), added(264, "<|transcribe|>", true), added(265, "<|startofprev|>", true),
            added(266, "<|notimestamps|>", true), added(267, "<|0.00|>", false)}},
        {"normalizer", nullptr},
        {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
        {"post_processor", promptTemplate({{"<|startoftranscript|>", 262}, {"<|notimestamps|>", 266}})},
        {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
        {"model", {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"continuing_subword_prefix", ""},
            {"end_of_word_suffix", ""}, {"fuse_unk", false}, {"byte_fallback", false}, {"vocab", vocab},
            {"merges", {"h e", "l l", "he ll", "hell o", "Ġ w"}}}},
    };
    // There is no chat_template here, so loading this folder also shows that a template is
    // optional.
    model.config = {{"add_bos_token", false}, {"add_prefix_space", false}, {"bos_token", "<|endoftext|>"},
        {"clean_up_tokenization_spaces", true}, {"eos_token", "<|endoftext|>"}, {"errors", "replace"},
        {"model_max_length", 1024}, {"pad_token", "<|endoftext|>"}, {"processor_class", "WhisperProcessor"},
        {"return_attention_mask", false}, {"tokenizer_class", "WhisperTokenizer"}, {"unk_token", "<|endoftext|>"}};
    return model;
}

TEST_F(TokenizerLoading, TinyModelEncodesWithMergesAndAddedTokens)
{
    write(TinyModel());
    const auto tokenizer = loadTokenizer(folder_);
    // "hello" merges step by step: he (256), ll (257), hell (258), hello (259). The added tokens
    // are cut out of the text before that, so " w" after <|im_end|> still becomes 260.
    EXPECT_EQ(tokenizer->encode("hello<|im_end|> w<think>"), (std::vector<int>{259, 262, 260, 263}));
    // Dropping special tokens removes <|im_end|> but keeps <think>, which is an added token with
    // special set to false.
    EXPECT_EQ(tokenizer->decode(std::vector<int>{259, 262, 260, 263}, true), "hello w<think>");
    EXPECT_EQ(tokenizer->decode(std::vector<int>{259, 262, 260, 263}, false), "hello<|im_end|> w<think>");
    // Lookups use the vocabulary's own spelling, with Ġ for the space, not the decoded text.
    EXPECT_EQ(tokenizer->tokenToId("Ġw"), 260);
    EXPECT_EQ(tokenizer->tokenToId("<|im_start|>"), 261);
    EXPECT_EQ(tokenizer->tokenToId("nope"), std::nullopt);
    EXPECT_EQ(tokenizer->idToToken(258), "hell");
    EXPECT_EQ(tokenizer->idToToken(100000), std::nullopt);
    EXPECT_EQ(tokenizer->bosToken(), std::nullopt);
    EXPECT_EQ(tokenizer->eosToken(), "<|im_end|>");
    EXPECT_EQ(tokenizer->unknownToken(), std::nullopt);
}

// Each case makes one change to a model that otherwise loads, so the refusal can be put down to
// that change. The error must be of the right type and its message must name the offending field,
// value or id.
TEST_F(TokenizerLoading, RefusesWhatItDoesNotImplementOrCannotRead)
{
    struct Case {
        const char* fault;
        std::function<void(TinyModel&)> change;
        bool unsupported; // UnsupportedTokenizerError rather than a plain TokenizerError
        const char* mentions;
    };
    // The fixture has five merges, so one pushed to the end is model.merges[5]. Byte 97 is "a",
    // whose token that case erases.
    const Case cases[] = {
        {"unsupported tokenizer class", [](TinyModel& m) { m.config["tokenizer_class"] = "BertTokenizer"; }, true, "\"BertTokenizer\""},
        {"no tokenizer class", [](TinyModel& m) { m.config.erase("tokenizer_class"); }, true, "tokenizer_class"},
        {"another model type", [](TinyModel& m) { m.data["model"]["type"] = "WordPiece"; }, true, "\"WordPiece\""},
        {"byte fallback", [](TinyModel& m) { m.data["model"]["byte_fallback"] = true; }, true, "byte_fallback"},
        {"another normaliser", [](TinyModel& m) { m.data["normalizer"]["type"] = "NFKC"; }, true, "\"NFKC\""},
        {"GPT-2 split inside ByteLevel", [](TinyModel& m) { m.data["pre_tokenizer"]["pretokenizers"][1]["use_regex"] = true; }, true, "use_regex"},
        {"single-word added token", [](TinyModel& m) { m.data["added_tokens"][2]["single_word"] = true; }, true, "single_word"},
        {"merge outside the vocabulary", [](TinyModel& m) { m.data["model"]["merges"].push_back("x yz"); }, false, "model.merges[5]"},
        {"merge without a space", [](TinyModel& m) { m.data["model"]["merges"].push_back("xy"); }, false, "model.merges[5]"},
        {"a byte without a token", [](TinyModel& m) { m.data["model"]["vocab"].erase("a"); }, false, "byte 97"},
        {"two tokens with one id", [](TinyModel& m) { m.data["model"]["vocab"]["dup"] = 5; }, false, "id 5"},
        {"id out of range", [](TinyModel& m) { m.data["model"]["vocab"]["neg"] = -3; }, false, "\"neg\""},
        {"one id of 16777216, which would size every table by it",
            [](TinyModel& m) { m.data["model"]["vocab"]["far"] = 16777216; }, false, "id 16777216, far past the"},
        {"added token id far past the entries", [](TinyModel& m) { m.data["added_tokens"][0]["id"] = 5000; }, false,
            "added_tokens[0].id"},
        {"added token of a megabyte", [](TinyModel& m) { m.data["added_tokens"][2]["content"] = std::string(1 << 20, 'a'); }, false,
            "added_tokens[2].content is longer than 1024 bytes"},
        {"split pattern that backtracks without bound",
            [](TinyModel& m) { m.data["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(a+)+$"; }, false,
            "backtracks without bound"},
    };
    // a Whisper export with a component that its exports never write
    const Case whisperCases[] = {
        {"a normaliser", [](TinyModel& m) { m.data["normalizer"] = {{"type", "Lowercase"}}; }, true, "\"Lowercase\""},
        {"a prefix space", [](TinyModel& m) { m.data["pre_tokenizer"]["add_prefix_space"] = true; }, true, "add_prefix_space"},
        {"another pre-tokenizer", [](TinyModel& m) { m.data["pre_tokenizer"] = {{"type", "Whitespace"}}; }, true, "\"Whitespace\""},
        {"another decoder", [](TinyModel& m) { m.data["decoder"] = {{"type", "WordPiece"}}; }, true, "\"WordPiece\""},
        {"another post-processor", [](TinyModel& m) { m.data["post_processor"] = {{"type", "BertProcessing"}}; }, true,
            "\"BertProcessing\""},
        {"byte fallback", [](TinyModel& m) { m.data["model"]["byte_fallback"] = true; }, true, "byte_fallback"},
    };
    // The spans point into the two arrays above, which therefore have to outlive the loop.
    const std::pair<TinyModel, std::span<const Case>> tables[] = {{TinyModel(), cases}, {whisperExport(), whisperCases}};
    for (const auto& [start, table] : tables) {
        for (const auto& c : table) {
            SCOPED_TRACE(c.fault);
            // A fresh copy for each case keeps the changes from piling up.
            TinyModel model = start;
            c.change(model);
            write(model);
            // The narrower error type has to be caught first, or the TokenizerError handler would
            // take it as well. An exception of another type escapes both handlers and fails the
            // test.
            try {
                loadTokenizer(folder_);
                ADD_FAILURE() << "loaded";
            } catch (const UnsupportedTokenizerError& error) {
                EXPECT_TRUE(c.unsupported) << error.what();
                EXPECT_THAT(error.what(), HasSubstr(c.mentions));
            } catch (const TokenizerError& error) {
                EXPECT_FALSE(c.unsupported) << error.what();
                EXPECT_THAT(error.what(), HasSubstr(c.mentions));
            }
        }
    }
}

// Unlike the (a+)+$ pattern in the refusal cases, this one passes the load, so the limit has to
// hold at encode time too: the error belongs to the one text that triggers it.
TEST_F(TokenizerLoading, PatternThatBacktracksOnSomeTextFailsThatEncode)
{
    TinyModel model;
    // A run of x can be divided between the nested repeats in exponentially many ways, and without
    // a closing y none of them matches. "hello" has no x and goes straight to the last
    // alternative.
    model.data["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(x+x+)+y|\\s+|[^x\\s]+";
    write(model);
    const auto tokenizer = loadTokenizer(folder_);
    EXPECT_EQ(tokenizer->encode("hello"), std::vector<int>{259});
    try {
        (void)tokenizer->encode(std::string(5000, 'x'));
        ADD_FAILURE() << "encoded";
    } catch (const TokenizerError& error) {
        EXPECT_THAT(error.what(), HasSubstr("backtracks without bound"));
    }
}

TEST_F(TokenizerLoading, MissingOrBrokenFilesAreNamed)
{
    write(TinyModel());
    std::filesystem::remove(folder_ / "tokenizer.json");
    // The inner handler checks the message and rethrows, so EXPECT_THROW can still check the type.
    // If nothing is thrown, EXPECT_THROW fails.
    EXPECT_THROW(
        try { loadTokenizer(folder_); } catch (const TokenizerError& e) {
            EXPECT_THAT(e.what(), HasSubstr("tokenizer.json: file not found"));
            throw;
        },
        TokenizerError);
    // The text stops after a key, so the file exists but cannot be parsed, which must give a
    // different message from a missing file.
    write("tokenizer.json", "{\"model\": ");
    EXPECT_THROW(
        try { loadTokenizer(folder_); } catch (const TokenizerError& e) {
            EXPECT_THAT(e.what(), HasSubstr("tokenizer.json: not valid JSON"));
            throw;
        },
        TokenizerError);
}

// A JSON object's text with a key of no known meaning nested `depth` lists deep in front.
std::string withNestedKey(const ordered_json& object, std::size_t depth)
{
    // Dropping the first character of the dump removes its opening brace, so the new key can go in
    // front: {"a":1} at depth 2 becomes {"a_future_key": [[]], "a":1}. The object must have at
    // least one key, or the comma would be left dangling.
    return "{\"a_future_key\": " + std::string(depth, '[') + std::string(depth, ']') + ", " + object.dump().substr(1);
}

TEST_F(TokenizerLoading, HostileFilesAreRefusedBeforeTheyCostMemoryOrTime)
{
    // 128 MiB is 134217728 bytes. The oversized files are one byte longer, so they test the exact
    // edge, and the expected message quotes both numbers.
    const std::uintmax_t limit = std::uintmax_t{128} << 20;
    const std::string tooLarge = "is " + std::to_string(limit + 1) + " bytes, more than the " + std::to_string(limit);
    struct Case {
        const char* file;
        std::function<void(const std::filesystem::path&)> make; // makes `file` in the folder
        std::string mentions; // empty: the folder loads
    };
    const TinyModel model;
    // An unknown key nested 30 deep must still load, while 100000 levels must be refused with an
    // error and not exhaust the stack. std::ofstream{path} creates an empty file; with parentheses
    // that statement would declare a variable called path. resize_file then sets the length
    // without writing the content.
    const Case cases[] = {
        {"tokenizer.json", [&](const auto& path) { std::ofstream(path) << withNestedKey(model.data, 30); }, ""},
        {"tokenizer.json", [&](const auto& path) { std::ofstream(path) << withNestedKey(model.data, 100'000); },
            "tokenizer.json: not valid JSON"},
        {"tokenizer_config.json", [&](const auto& path) { std::ofstream(path) << withNestedKey(model.config, 100'000); },
            "tokenizer_config.json: not valid JSON"},
        {"tokenizer.json", [&](const auto& path) { std::ofstream{path}; std::filesystem::resize_file(path, limit + 1); },
            "tokenizer.json: " + tooLarge},
        {"chat_template.jinja", [&](const auto& path) { std::ofstream{path}; std::filesystem::resize_file(path, limit + 1); },
            "chat_template.jinja: " + tooLarge},
        {"tokenizer.json", [](const auto& path) { std::filesystem::create_directory(path); }, "tokenizer.json: is not a regular file"},
        {"tokenizer.json", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, // opening it would wait for a writer
            "tokenizer.json: is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentions);
        // An earlier case may have left a directory, a FIFO or a chat_template.jinja behind, which
        // would spoil the next one.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        write(model);
        // mkfifo and create_directory need the name to be free. For a chat_template.jinja that was
        // never written, remove does nothing.
        std::filesystem::remove(folder_ / c.file);
        c.make(folder_ / c.file);
        try {
            loadTokenizer(folder_);
            EXPECT_EQ(c.mentions, "") << "loaded";
        } catch (const TokenizerError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
            // Every message contains the empty string, so the check above cannot catch an error in
            // the case that should load; this one does.
            EXPECT_NE(c.mentions, "") << error.what();
        }
    }
}

TEST_F(TokenizerLoading, ChatTemplateContextHoldsMessagesSpecialTokensAndExtraEntries)
{
    TinyModel model;
    // One field for each source of the context, separated by bars so that an empty result still
    // shows up in its place.
    model.config["chat_template"] = "{{ messages | length }}|{{ eos_token }}|{{ pad_token }}|{{ bos_token is defined }}|"
                                    "{{ add_generation_prompt }}|{{ enable_thinking }}|{{ tools[0].name if tools }}";
    write(model);
    const auto tokenizer = loadTokenizer(folder_);
    const std::vector<jinja::Value> messages{jinja::Value::object({{"role", "user"}, {"content", "hi"}})};
    // The null bos_token counts as undefined. add_generation_prompt defaults to true, while
    // enable_thinking and tools were not given and render as nothing, which leaves the two bars at
    // the end.
    EXPECT_EQ(tokenizer->renderChatTemplate(messages), "1|<|im_end|>|<|endoftext|>|False|True||");
    // Extra entries add new names and also override defaults: add_generation_prompt changes from
    // True to False.
    EXPECT_EQ(tokenizer->renderChatTemplate(messages, std::vector<jinja::Value>{jinja::Value::object({{"name", "search"}})},
                  jinja::Object{{"enable_thinking", false}, {"add_generation_prompt", false}}),
        "1|<|im_end|>|<|endoftext|>|False|False|False|search");
}

TEST_F(TokenizerLoading, ChatTemplateComesFromTheStandaloneFileFirst)
{
    TinyModel model;
    write(model);
    // The configuration still holds its own chat_template, so this shows which of the two wins.
    write("chat_template.jinja", "from the file: {{ messages[0].content }}");
    const std::vector<jinja::Value> messages{jinja::Value::object({{"role", "user"}, {"content", "hi"}})};
    EXPECT_EQ(loadTokenizer(folder_)->renderChatTemplate(messages), "from the file: hi");

    // Writing the model again would not remove this file, and it would go on hiding the
    // configuration's templates.
    std::filesystem::remove(folder_ / "chat_template.jinja");
    // A configuration may hold a list of named templates. "default" comes second here, so picking
    // the first entry would fail the test.
    model.config["chat_template"] = ordered_json::array({{{"name", "tool_use"}, {"template", "tools"}}, {{"name", "default"}, {"template", "default: {{ messages[0].role }}"}}});
    write(model);
    EXPECT_EQ(loadTokenizer(folder_)->renderChatTemplate(messages), "default: user");
}

TEST_F(TokenizerLoading, FolderWithoutTemplateReportsTheMissingTemplate)
{
    TinyModel model;
    model.config.erase("chat_template");
    write(model);
    const auto tokenizer = loadTokenizer(folder_);
    const std::vector<jinja::Value> messages{jinja::Value::object({{"role", "user"}, {"content", "hi"}})};
    // A missing template is an error for the call that needs it and not for the load, so models
    // without chat support stay usable.
    EXPECT_THROW((void)tokenizer->applyChatTemplate(messages), MissingChatTemplateError);
    EXPECT_EQ(tokenizer->encode("hello"), std::vector<int>{259}); // the rest of the tokenizer works
}

TEST_F(TokenizerLoading, TemplateThatDoesNotParseNamesItsFile)
{
    write(TinyModel());
    write("chat_template.jinja", "{% for m in messages %}\n{{ m.content }\n");
    // The template is parsed during the load, so the mistake surfaces here and not at the first
    // render. It arrives as a jinja::TemplateError.
    try {
        loadTokenizer(folder_);
        ADD_FAILURE() << "loaded";
    } catch (const jinja::TemplateError& error) {
        EXPECT_THAT(error.what(), testing::StartsWith("chat_template.jinja:2:"));
    }
}

TEST_F(TokenizerLoading, WhisperExportReadsAsTheReferenceTokenizerDoes)
{
    write(whisperExport());
    const auto tokenizer = loadTokenizer(folder_);
    // In order: start, no timestamps, "hello", " w", the timestamp <|0.00|> and the end token.
    const std::vector<int> ids{262, 266, 259, 260, 267, endOfText};
    EXPECT_EQ(tokenizer->encode("<|startoftranscript|><|notimestamps|>hello w<|0.00|><|endoftext|>", false), ids);
    // Had the export's post-processor template been applied, the result would be 262, 266, 259,
    // 260, 261.
    EXPECT_EQ(tokenizer->encode("hello w", true), (std::vector<int>{259, 260})) << "the prompt comes from the generation settings";
    EXPECT_EQ(tokenizer->decode(ids, true), "hello w<|0.00|>") << "a timestamp is not a special token";
    EXPECT_EQ(tokenizer->decode(ids, false), "<|startoftranscript|><|notimestamps|>hello w<|0.00|><|endoftext|>");
    EXPECT_EQ(tokenizer->tokenToId("<|endoftext|>"), endOfText);
    EXPECT_EQ(tokenizer->tokenToId("<|startofprev|>"), 265);
    EXPECT_EQ(tokenizer->idToToken(260), "Ġw");
    EXPECT_EQ(tokenizer->eosToken(), "<|endoftext|>");
}

// The layouts differ in how they are written and not in what they mean, so each must give the same
// ids, text and end token.
TEST_F(TokenizerLoading, EveryLayoutOfAWhisperExportLoads)
{
    struct Case {
        const char* layout;
        std::function<void(TinyModel&)> change;
    };
    const Case cases[] = {
        {"the multilingual prompt", [](TinyModel& m) {
             // The longer prompt must not show up in the encoded ids, which the shared checks
             // below expect to hold the text's own tokens alone.
             m.data["post_processor"] = promptTemplate(
                 {{"<|startoftranscript|>", 262}, {"<|en|>", 263}, {"<|transcribe|>", 264}, {"<|notimestamps|>", 266}});
         }},
        {"the prompt with timestamps", [](TinyModel& m) { m.data["post_processor"] = promptTemplate({{"<|startoftranscript|>", 262}}); }},
        {"the ByteLevel post-processor of an older conversion", [](TinyModel& m) {
             m.data["post_processor"] = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", false}, {"use_regex", true}};
         }},
        {"no post-processor", [](TinyModel& m) { m.data["post_processor"] = nullptr; }},
        {"merges as pairs, as newer versions write them", [](TinyModel& m) {
             m.data["model"]["ignore_merges"] = false;
             // Parsed from text because nlohmann would read these pairs, written as a braced list,
             // as an object with the keys "h", "l" and so on.
             m.data["model"]["merges"] = ordered_json::parse(R"([["h", "e"], ["l", "l"], ["he", "ll"], ["hell", "o"], ["Ġ", "w"]])");
         }},
        {"special tokens of the configuration as added-token objects", [](TinyModel& m) {
             // Here each token is an object whose content field holds the text, so eosToken() has
             // to return that field.
             for (const char* key : {"bos_token", "eos_token", "unk_token", "pad_token"})
                 m.config[key] = {{"__type", "AddedToken"}, {"content", "<|endoftext|>"}, {"lstrip", false},
                     {"normalized", true}, {"rstrip", false}, {"single_word", false}};
         }},
        {"the fast class", [](TinyModel& m) { m.config["tokenizer_class"] = "WhisperTokenizerFast"; }},
        {"<|endoftext|> only among the added tokens", [](TinyModel& m) { m.data["model"]["vocab"].erase("<|endoftext|>"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        TinyModel model = whisperExport();
        c.change(model);
        write(model);
        const auto tokenizer = loadTokenizer(folder_);
        // The end token must be found as 261 even in the layout that erases it from the vocabulary
        // and leaves it among the added tokens.
        EXPECT_EQ(tokenizer->encode("hello w<|endoftext|>"), (std::vector<int>{259, 260, endOfText}));
        // 262 and 261 are both special and drop out, leaving the text of 259 and 260.
        EXPECT_EQ(tokenizer->decode(std::vector<int>{262, 259, 260, endOfText}, true), "hello w");
        EXPECT_EQ(tokenizer->eosToken(), "<|endoftext|>");
    }
}

} // namespace
