#pragma once

#include "Lexicon.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace PhonemizerTest {

// A folder removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

// The fixture phonemes of a word: its letters spelled in phoneme symbols behind a primary mark
// ("five" is "ˈfivɛ"), so that every expected reading follows from the words alone.
std::string fake(const std::string& word);
// Fixture phonemes of several words joined with spaces, as number reading joins them.
std::string fakes(const std::vector<std::string>& words);

// The fixture dictionaries: every number word, the letters, and the words the lookup rules need,
// each with its fake phonemes; tag maps for "used", "record" and "read".
std::string fixtureGold();
std::string fixtureSilver();

// A lexicon over the fixture dictionaries, built once.
const Lexicon& fixtureLexicon();

// The generated American dictionaries of the build.
std::filesystem::path generatedResources();
const Lexicon& generatedLexicon();

MTokenPtr token(const std::string& text, const std::string& tag = "NN", const std::string& whitespace = "");

}  // namespace PhonemizerTest
