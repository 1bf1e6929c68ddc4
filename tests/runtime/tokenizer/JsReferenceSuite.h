/*
 * Runs a Node.js script once per suite, parses what it prints as JSON and keeps it, with the case
 * file and a loaded tokenizer, in static members that the suite's tests share. Tests pair case i
 * of a section with answer i, so set-up first checks that both lists have the same length. The
 * tokenizer is loaded last, which makes a null pointer the sign that set-up stopped early.
 */
#pragma once

#include "TokenizerLoading.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

// A suite comparing one tokenizer with the JavaScript reference libraries on the cases of
// reference-cases.json. `Reference` names the tokenizer's folder under tools/npm/node_modules,
// the script under tests/runtime/tokenizer that prints the reference answers afresh each run,
// and the case sections the script answers one for one.
template <typename Reference>
class JsReferenceSuite : public testing::Test {
protected:
    static inline const std::filesystem::path sourceDir = VELMIO_SOURCE_DIR;
    static inline const std::filesystem::path npmDir = sourceDir / "tools/npm";

    static void SetUpTestSuite()
    {
        const std::filesystem::path folder = npmDir / "node_modules" / Reference::tokenizerFolder;
        ASSERT_TRUE(std::filesystem::exists(folder / "tokenizer.json"))
            << "the npm reference packages are missing; run tools/install-deps";
        const std::string output = runReference();
        ASSERT_FALSE(output.empty()) << Reference::script << " failed; is Node.js installed?";
        std::ifstream casesFile(sourceDir / "tests/runtime/tokenizer/reference-cases.json");
        cases_ = nlohmann::ordered_json::parse(casesFile);
        expected_ = nlohmann::ordered_json::parse(output);
        for (const char* section : Reference::sections) {
            // A loop over an empty section would pass without comparing anything. Looking up a
            // missing key inserts null, which also counts as empty, so a misspelt section name
            // fails here too.
            ASSERT_FALSE(cases_[section].empty()) << section;
            ASSERT_EQ(expected_[section].size(), cases_[section].size()) << section;
        }
        tokenizer_ = loadTokenizer(folder);
    }
    static void TearDownTestSuite() { tokenizer_.reset(); }
    void SetUp() override
    {
        if (!tokenizer_)
            GTEST_SKIP() << "set-up failed";
    }

    static inline nlohmann::ordered_json cases_;
    static inline nlohmann::ordered_json expected_;
    static inline std::unique_ptr<Tokenizer> tokenizer_;

private:
    static std::string runReference()
    {
        const std::string command = "node \"" + (sourceDir / "tests/runtime/tokenizer" / Reference::script).string()
            + "\" \"" + npmDir.string() + "\"";
        std::FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return {};
        std::string output;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        // A non-zero exit status discards whatever was printed, so half an answer is never parsed;
        // the caller sees the same empty string as when the pipe could not be opened.
        return pclose(pipe) == 0 ? output : std::string();
    }
};
