#pragma once

#include "G2P.h"
#include "Lexicon.h"
#include "WordTagger.h"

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
// A converter over the generated dictionaries with the word tagger, built once.
const G2P& generatedConverter();

// A sentence and its whole phoneme string, pauses included.
struct Reading {
    const char* text;
    const char* phonemes;
};
// Each text reads as given through generatedConverter(), and its tokens still give back the text
// as written.
void expectReadings(const std::vector<Reading>& readings);

// A tagger that cuts the text at the given words, in order, and gives each its tag.
class StubTagger : public WordTagger {
public:
    using Word = std::pair<std::string, std::optional<std::string>>;
    explicit StubTagger(std::vector<Word> words) : words_(std::move(words)) {}
    std::vector<TaggedWord> tagWords(const icu::UnicodeString& text) const override;

private:
    std::vector<Word> words_;
};

// A converter over the fixture dictionaries with the stub tagger.
std::unique_ptr<G2P> fixtureConverter(std::vector<StubTagger::Word> words, std::optional<std::string> version = {});

MTokenPtr token(const std::string& text, const std::string& tag = "NN", const std::string& whitespace = "");

}  // namespace PhonemizerTest
