/*
 * Builds what the phonemizer tests run on: small JSON dictionaries with predictable phonemes, a
 * tagger that hands back scripted tags, and converters over these fixtures or over the
 * dictionaries of the build. Fixture text is made in memory, written to a temporary folder and
 * read by the constructor of the lexicon or converter before the folder goes. The lexicons and the
 * generated converter are function-local statics, built on first use and handed out as const. A
 * fixture converter is built anew for each call, because it carries its own scripted words.
 */
#include "PhonemizerTestSupport.h"

#include "NumberWords.h"
#include "PoslexTagger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace PhonemizerTest {

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp overwrites the X's in this buffer with the name it chose, so the string must be
    // writable and is the real path only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmio-phonemizer-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // Given an error code, remove_all reports a failed removal there instead of throwing, which in
    // a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TemporaryFolder::write(const std::string& name, const std::string& text) const
{
    std::ofstream out(path_ / name, std::ios::binary);
    out << text;
}

// Capitals are folded first, so "Polish" and "polish" get the same phonemes. "box" becomes "ˈbɔks"
// and "can't" becomes "ˈkænt"; an empty word gives the mark alone.
std::string fake(const std::string& word)
{
    std::string out = "ˈ";
    for (char c : word) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        switch (c) {
        case 'a': out += "æ"; break;
        case 'c': case 'q': out += "k"; break;
        case 'e': out += "ɛ"; break;
        case 'g': out += "ɡ"; break;
        case 'o': out += "ɔ"; break;
        case 'r': out += "ɹ"; break;
        case 'x': out += "ks"; break;
        case 'y': out += "j"; break;
        case '-': case '\'': break;
        default: out += c;
        }
    }
    return out;
}

std::string fakes(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words)
        out += (out.empty() ? "" : " ") + fake(word);
    return out;
}

namespace {

// The value goes in as raw JSON, so it can be a quoted string or an object of tags. Nothing is
// escaped: a double quote or backslash in a word would break the dictionary.
std::string entry(const std::string& word, const std::string& value)
{
    return "\"" + word + "\":" + value;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string fixtureGold()
{
    std::vector<std::string> words;
    for (auto word : NumberWords::allWords())
        words.emplace_back(word);
    for (const char* word : {"cat", "bus", "city", "want", "need", "agree", "get", "run", "make", "class",
                             "versus", "percent", "plus", "at", "dot", "slash", "am", "box", "paris", "Polish",
                             "polish", "US", "hello", "book", "camel", "case", "can't", "don't", "do", "abc",
                             "new", "york", "xml", "file", "quoted", "off", "law", "century"})
        words.emplace_back(word);
    // A has its own entry below, since fake("A") would give "ˈæ" and not "ˈA".
    for (char letter = 'B'; letter <= 'Z'; ++letter)
        if (letter != 'O')
            words.emplace_back(1, letter);
    std::string json = "{";
    for (const auto& word : words)
        json += entry(word, quoted(fake(word))) + ",\n";
    json += entry("A", quoted("ˈA")) + ",\n";
    json += entry("a", quoted("ə")) + ",\n";
    json += entry("to", quoted("tˈu")) + ",\n";
    json += entry("the", quoted("ðə")) + ",\n";
    json += entry("nasa", quoted("næsə")) + ",\n";  // no primary mark: an all-capital NNP is spelled
    json += entry("used", R"({"DEFAULT":"jˈuzd","VBD":"jˈust"})") + ",\n";
    json += entry("record", R"({"DEFAULT":"ɹˈɛkəɹd","NOUN":"ɹˈɛkəɹd","VERB":"ɹəkˈɔɹd"})") + ",\n";
    json += entry("read", R"({"DEFAULT":"ɹˈid","VBD":"ɹˈɛd","VERB":"ɹˈid"})") + ",\n";
    json += entry("lead", R"({"DEFAULT":"lˈɛd","NN":null,"VBD":"lˈɛd"})") + ",\n";
    // The last entry takes no comma, as JSON allows none before the closing brace; new entries
    // belong above it.
    json += entry("wind", R"({"DEFAULT":"wˈɪnd","None":"wˈɪndi"})") + "\n}";
    return json;
}

std::string fixtureSilver()
{
    return R"({"zebra":"zˈibɹə","Ghent":"ɡˈɛnt"})";
}

const Lexicon& fixtureLexicon()
{
    // The folder is deleted when the lambda returns, so the lexicon must have read both files by
    // the end of its constructor.
    static const auto lexicon = [] {
        TemporaryFolder folder;
        folder.write("us_gold.json", fixtureGold());
        folder.write("us_silver.json", fixtureSilver());
        return std::make_unique<Lexicon>(false, folder.path());
    }();
    return *lexicon;
}

std::filesystem::path generatedResources()
{
    return VELMIO_PHONEMIZER_RESOURCES;
}

const Lexicon& generatedLexicon()
{
    static const Lexicon lexicon(false, generatedResources());
    return lexicon;
}

const G2P& generatedConverter()
{
    static const G2P g2p(std::nullopt, false, "❓", generatedResources(), std::make_shared<const PoslexTagger>());
    return g2p;
}

void expectReadings(const std::vector<Reading>& readings)
{
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.text);
        G2P::Output output = generatedConverter()(r.text, false);
        EXPECT_EQ(output.phonemes, r.phonemes);
        // Joining the tokens catches text that was dropped, doubled or respaced even where the
        // phonemes come out right.
        std::string joined;
        for (const auto& token : output.tokens)
            joined += token->text + token->whitespace;
        EXPECT_EQ(joined, r.text);
    }
}

// Each search starts where the last word ended, so a repeated word finds its next occurrence:
// "the", "record", "the" in "the record the" give 0-3, 4-10 and 11-14. Offsets count UTF-16 units,
// not bytes. The match is by substring, so a short word can land inside a longer one.
std::vector<TaggedWord> StubTagger::tagWords(const icu::UnicodeString& text) const
{
    std::vector<TaggedWord> tagged;
    std::int32_t from = 0;
    for (const auto& [word, tag] : words_) {
        icu::UnicodeString piece = icu::UnicodeString::fromUTF8(word);
        std::int32_t at = text.indexOf(piece, from);
        // Words listed out of order end up here too, since the search never goes back.
        if (at < 0)
            throw std::logic_error("stub tagger: \"" + word + "\" is not in the text");
        tagged.push_back({at, at + piece.length(), tag});
        from = at + piece.length();
    }
    return tagged;
}

std::unique_ptr<G2P> fixtureConverter(std::vector<StubTagger::Word> words, std::optional<std::string> version)
{
    TemporaryFolder folder;
    folder.write("us_gold.json", fixtureGold());
    folder.write("us_silver.json", fixtureSilver());
    return std::make_unique<G2P>(std::move(version), false, "❓", folder.path(),
                                 std::make_shared<StubTagger>(std::move(words)));
}

MTokenPtr token(const std::string& text, const std::string& tag, const std::string& whitespace)
{
    return std::make_shared<MToken>(
        text, tag, whitespace, std::nullopt, std::nullopt, std::nullopt,
        std::make_shared<MToken::Underscore>(true, std::nullopt, std::nullopt, std::nullopt, "", false, std::nullopt));
}

}  // namespace PhonemizerTest
