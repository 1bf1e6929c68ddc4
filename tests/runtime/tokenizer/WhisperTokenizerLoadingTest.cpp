// The tokenizer files of a Whisper model in the layouts that a WhisperTokenizerFast export
// writes: they load and read alike, while what this library does not implement stays refused.
#include "ByteLevel.h"
#include "TokenizerErrors.h"
#include "TokenizerLoading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace {

using nlohmann::ordered_json;
using testing::HasSubstr;

// The first id after the 256 byte characters and the five merged tokens: 256 + 5 = 261. The
// vocabulary, the added tokens and the template all have to agree on it.
constexpr int endOfText = 261;

// A step refers to its token by name only; the ids come from the template's "special_tokens" map,
// so each name used in a step needs an entry there.
ordered_json specialTokenStep(const char* name, int typeId)
{
    return {{"SpecialToken", {{"id", name}, {"type_id", typeId}}}};
}

// The template a WhisperTokenizerFast export writes: `prompt` before the text, the end after it.
ordered_json promptTemplate(const std::vector<std::pair<const char*, int>>& prompt)
{
    // "single" is the layout for one text and "pair" the one for two. Both start with the prompt
    // as type 0; in the pair, the second text and the closing token carry type 1.
    ordered_json single = ordered_json::array();
    ordered_json pair = ordered_json::array();
    ordered_json special = ordered_json::object();
    // The order of `prompt` is the order of the tokens in the output, and one pass fills both
    // layouts and the map so that they cannot disagree.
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

// A Whisper tokenizer folder with a tiny vocabulary, field for field as the export writes it:
// the 256 byte characters (ids 0-255), "he" 256, "ll" 257, "hell" 258, "hello" 259, "Ġw" 260,
// <|endoftext|> last in the vocabulary and again among the added tokens, the special tokens,
// and a timestamp, which is an added token that is not special.
struct TinyWhisper {
    // Becomes tokenizer.json. Tests change it after construction and before the fixture writes it.
    ordered_json data;
    // Becomes tokenizer_config.json, from which the loader learns the name of the end token.
    ordered_json config;

    TinyWhisper()
    {
        ordered_json vocab = ordered_json::object();
        // With a token for each of the 256 bytes, text that no merge covers still has ids.
        for (int b = 0; b < 256; ++b)
            vocab[std::string(byteLevel::characterFor(static_cast<unsigned char>(b)))] = b;
        // The results of the merges listed further down: h+e, l+l, he+ll, hell+o. The ids of
        // "hello" are looked up here after merging, so a merge and its entry have to change
        // together.
        vocab["he"] = 256;
        vocab["ll"] = 257;
        vocab["hell"] = 258;
        vocab["hello"] = 259;
        // Ġ is how the byte-level alphabet writes a space, so " w" is split into Ġ and w and
        // merges into this one token.
        vocab["Ġw"] = 260;
        vocab["<|endoftext|>"] = endOfText;
        // "normalized" is the opposite of "special", so the timestamp 267 is the one entry here
        // that is normalised and not special.
        const auto added = [](int id, const char* content, bool special) {
            return ordered_json{{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
                {"rstrip", false}, {"normalized", !special}, {"special", special}};
        };
        // "add_prefix_space" differs on purpose between two sections: it is false in the
        // pre-tokenizer, where true is refused, and true in the decoder, where it must load and
        // add no space to the decoded text.
        data = {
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
        // Four roles share <|endoftext|>. Only the end token is read back by these tests, through
        // eosToken().
        config = {{"add_bos_token", false}, {"add_prefix_space", false}, {"bos_token", "<|endoftext|>"},
            {"clean_up_tokenization_spaces", true}, {"eos_token", "<|endoftext|>"}, {"errors", "replace"},
            {"model_max_length", 1024}, {"pad_token", "<|endoftext|>"}, {"processor_class", "WhisperProcessor"},
            {"return_attention_mask", false}, {"tokenizer_class", "WhisperTokenizer"}, {"unk_token", "<|endoftext|>"}};
    }
};

// Gives each test a folder of its own that lasts until the test ends. A test may call write()
// several times; each call replaces both files, so the next load sees only the latest model.
class WhisperTokenizerLoading : public testing::Test {
protected:
    void SetUp() override
    {
        // The random number keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = std::filesystem::temp_directory_path() / ("velmio-whisper-tokenizer-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before a test calls loadTokenizer().
    void write(const TinyWhisper& model) const
    {
        std::ofstream(folder_ / "tokenizer.json", std::ios::binary) << model.data.dump(2);
        std::ofstream(folder_ / "tokenizer_config.json", std::ios::binary) << model.config.dump(2) << '\n';
    }

    std::filesystem::path folder_;
};

TEST_F(WhisperTokenizerLoading, ExportReadsAsTheReferenceTokenizerDoes)
{
    write(TinyWhisper());
    const auto tokenizer = loadTokenizer(folder_);
    // In the order of the text below: two special tokens, "hello" 259, " w" 260, the timestamp 267
    // and the end token 261.
    const std::vector<int> ids{262, 266, 259, 260, 267, endOfText};
    // Special tokens spelled out in the text become their single ids even with false as the second
    // argument. The next check passes true and still gets no prompt ids, although the file has a
    // template with 262 and 266.
    EXPECT_EQ(tokenizer->encode("<|startoftranscript|><|notimestamps|>hello w<|0.00|><|endoftext|>", false), ids);
    EXPECT_EQ(tokenizer->encode("hello w", true), (std::vector<int>{259, 260})) << "the prompt comes from the generation settings";
    EXPECT_EQ(tokenizer->decode(ids, true), "hello w<|0.00|>") << "a timestamp is not a special token";
    EXPECT_EQ(tokenizer->decode(ids, false), "<|startoftranscript|><|notimestamps|>hello w<|0.00|><|endoftext|>");
    EXPECT_EQ(tokenizer->tokenToId("<|endoftext|>"), endOfText);
    // This token is missing from the model's vocabulary, so the lookup has to cover the added
    // tokens as well.
    EXPECT_EQ(tokenizer->tokenToId("<|startofprev|>"), 265);
    // The raw vocabulary form comes back, with Ġ; only decode() turns it into a space.
    EXPECT_EQ(tokenizer->idToToken(260), "Ġw");
    EXPECT_EQ(tokenizer->eosToken(), "<|endoftext|>");
}

TEST_F(WhisperTokenizerLoading, EveryLayoutOfAnExportLoads)
{
    struct Case {
        const char* layout;
        std::function<void(TinyWhisper&)> change;
    };
    // Each entry changes one part of a fresh model and leaves the meaning of the tokenizer alone,
    // which is why a single set of expected ids after the table serves them all.
    const Case cases[] = {
        {"the multilingual prompt", [](TinyWhisper& m) {
             // Four prompt tokens in place of two. The encoded text still has to come out without
             // them.
             m.data["post_processor"] = promptTemplate(
                 {{"<|startoftranscript|>", 262}, {"<|en|>", 263}, {"<|transcribe|>", 264}, {"<|notimestamps|>", 266}});
         }},
        {"the prompt with timestamps", [](TinyWhisper& m) { m.data["post_processor"] = promptTemplate({{"<|startoftranscript|>", 262}}); }},
        {"the ByteLevel post-processor of an older conversion", [](TinyWhisper& m) {
             m.data["post_processor"] = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", false}, {"use_regex", true}};
         }},
        {"no post-processor", [](TinyWhisper& m) { m.data["post_processor"] = nullptr; }},
        {"merges as pairs, as newer versions write them", [](TinyWhisper& m) {
             // The same five merges in the same order as the string form, so "hello" must still
             // end as 259.
             m.data["model"]["ignore_merges"] = false;
             m.data["model"]["merges"] = ordered_json::parse(R"([["h", "e"], ["l", "l"], ["he", "ll"], ["hell", "o"], ["Ġ", "w"]])");
         }},
        {"special tokens of the configuration as added-token objects", [](TinyWhisper& m) {
             // The token's text now sits in "content", and eosToken() has to return that text as
             // it does for a plain string.
             for (const char* key : {"bos_token", "eos_token", "unk_token", "pad_token"})
                 m.config[key] = {{"__type", "AddedToken"}, {"content", "<|endoftext|>"}, {"lstrip", false},
                     {"normalized", true}, {"rstrip", false}, {"single_word", false}};
         }},
        {"the fast class", [](TinyWhisper& m) { m.config["tokenizer_class"] = "WhisperTokenizerFast"; }},
        {"<|endoftext|> only among the added tokens", [](TinyWhisper& m) { m.data["model"]["vocab"].erase("<|endoftext|>"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        // Built anew for each case so that the changes do not add up.
        TinyWhisper model;
        c.change(model);
        write(model);
        const auto tokenizer = loadTokenizer(folder_);
        // <|endoftext|> must give 261 also in the case that removes it from the vocabulary, where
        // only the added token is left to supply the id.
        EXPECT_EQ(tokenizer->encode("hello w<|endoftext|>"), (std::vector<int>{259, 260, endOfText}));
        // Of the four ids, 262 and 261 are special and are skipped, which leaves 259 and 260.
        EXPECT_EQ(tokenizer->decode(std::vector<int>{262, 259, 260, endOfText}, true), "hello w");
        EXPECT_EQ(tokenizer->eosToken(), "<|endoftext|>");
    }
}

TEST_F(WhisperTokenizerLoading, WhatTheLibraryDoesNotImplementStaysRefused)
{
    struct Case {
        const char* fault;
        std::function<void(TinyWhisper&)> change;
        const char* mentions;
    };
    // The message has to lead the user to the cause: a component of an unsupported type is quoted
    // by that type, an unsupported flag is named by its key.
    const Case cases[] = {
        {"a normaliser", [](TinyWhisper& m) { m.data["normalizer"] = {{"type", "Lowercase"}}; }, "\"Lowercase\""},
        {"a prefix space", [](TinyWhisper& m) { m.data["pre_tokenizer"]["add_prefix_space"] = true; }, "add_prefix_space"},
        {"another pre-tokenizer", [](TinyWhisper& m) { m.data["pre_tokenizer"] = {{"type", "Whitespace"}}; }, "\"Whitespace\""},
        {"another decoder", [](TinyWhisper& m) { m.data["decoder"] = {{"type", "WordPiece"}}; }, "\"WordPiece\""},
        {"another post-processor", [](TinyWhisper& m) { m.data["post_processor"] = {{"type", "BertProcessing"}}; }, "\"BertProcessing\""},
        {"byte fallback", [](TinyWhisper& m) { m.data["model"]["byte_fallback"] = true; }, "byte_fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        TinyWhisper model;
        c.change(model);
        write(model);
        try {
            loadTokenizer(folder_);
            // Reached only if the load returned. An exception of another type is not caught below
            // and fails the test too.
            ADD_FAILURE() << "loaded";
        } catch (const UnsupportedTokenizerError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        }
    }
}

} // namespace
