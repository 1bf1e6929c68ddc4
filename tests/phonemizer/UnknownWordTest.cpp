// Words no dictionary holds: one that looks pronounceable is read by the letter-to-sound rules,
// one that looks like an initialism is left to be spelled letter by letter. The rules themselves
// on small hand-written trees, and their file read as outside input.

#include "G2P.h"
#include "JsonReader.h"
#include "LetterRules.h"
#include "Lexicon.h"
#include "NumberWords.h"
#include "PhonemizerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using PhonemizerTest::TemporaryFolder;

// One leaf per letter, with questions where the tests need them: "c" before "h" is "ʧ" and the
// "h" after it silent; a final "e" is silent; an "a" after the word's edge is stressed; an "o"
// whose second letter back is beyond the edge (the first letter) is "O".
std::string fixtureRules()
{
    const std::vector<std::pair<char, std::string>> leaves = {
        {'b', "b"}, {'d', "d"}, {'f', "f"}, {'g', "ɡ"}, {'i', "ɪ"}, {'j', "ʤ"}, {'k', "k"},
        {'l', "l"}, {'m', "m"}, {'n', "n"}, {'p', "p"}, {'q', "k"}, {'r', "ɹ"}, {'s', "s"},
        {'t', "t"}, {'u', "ʌ"}, {'v', "v"}, {'w', "w"}, {'x', "ks"}, {'y', "i"}, {'z', "z"}};
    std::string json = "{";
    for (const auto& [letter, phonemes] : leaves)
        json += "\"" + std::string(1, letter) + "\":[\"=" + phonemes + "\"],";
    json += R"("a":["?#-1 1 2","=ˈæ","=æ"],)";
    json += R"("c":["?h1 1 2","=ʧ","=k"],)";
    json += R"("h":["?c-1 1 2","=","=h"],)";
    json += R"("e":["?#1 1 2","=","=ɛ"],)";
    json += R"("o":["?0-2 1 2","=O","=ɑ"]})";
    return json;
}

// A lexicon over the fixture dictionaries with the given letter rules file, or none.
std::unique_ptr<Lexicon> lexiconWithRules(const std::optional<std::string>& rules)
{
    TemporaryFolder folder;
    folder.write("us_gold.json", PhonemizerTest::fixtureGold());
    folder.write("us_silver.json", PhonemizerTest::fixtureSilver());
    if (rules)
        folder.write("us_letter_rules.json", *rules);
    return std::make_unique<Lexicon>(false, folder.path());
}

const Lexicon& fixtureLexicon()
{
    static const std::unique_ptr<Lexicon> lexicon = lexiconWithRules(fixtureRules());
    return *lexicon;
}

// Runs the dictionary generator on sources that hold the words its checks ask for and on the given
// letter-to-sound rules; returns its exit status and what it wrote to stderr.
std::pair<int, std::string> generateWithRules(const TemporaryFolder& folder, const std::string& rules)
{
    std::string cmudict = "MNCL\n";
    for (std::string_view word : NumberWords::allWords())
        cmudict += "(\"" + std::string(word) + "\" nil (((w ah n) 1)))\n";
    folder.write("cmudict.out", cmudict);
    folder.write("cmulex.scm", "");
    folder.write("sphinx.dict", "");
    folder.write("rules.scm", rules);
    auto path = [&](const char* name) { return (folder.path() / name).string(); };
    std::string command = std::string(VELMIO_DICTIONARY_GENERATOR) + " " + path("cmudict.out") + " " +
                          path("cmulex.scm") + " " + path("sphinx.dict") + " " + path("out") + " " +
                          path("rules.scm") + " 2>" + path("errors");
    int status = std::system(command.c_str());
    std::ifstream errors(folder.path() / "errors");
    return {status, std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>())};
}

}  // namespace

TEST(UnknownWordTest, TreesAskAboutNeighbouringLettersAndTheWordsEdges)
{
    LetterRules rules(fixtureRules(), "rules");
    struct Case {
        const char* word;
        std::optional<std::string> phonemes;
    };
    const Case cases[] = {
        {"chase", "ʧæs"},   // "c" before "h", the "h" silent, the final "e" silent
        {"each", "ɛæʧ"},    // the "e" is not final, the "a" not first
        {"abba", "ˈæbæ"},   // the doubled "b" is one sound; the first "a" after the edge
        {"oslo", "Oslɑ"},   // only the first "o" has the edge's far side two letters back
        {"o", "O"},
        {"taxi", "tæksɪ"},  // a leaf of two sounds
        {"", std::nullopt},
        {"Chase", std::nullopt},  // only lower-case letters are read
        {"o'k", std::nullopt},
        {"café", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(rules.phonemes(c.word), c.phonemes);
    }
    EXPECT_EQ(LetterRules(R"({"a":["=æ"]})", "rules").phonemes("ab"), std::nullopt);  // "b" has no tree
}

TEST(UnknownWordTest, AMalformedRulesFileFailsTheLexicon)
{
    using Kind = Lexicon::LexiconError::Kind;
    struct Case {
        const char* what;
        const char* json;
        Kind kind;
    };
    const Case cases[] = {
        {"a branch back to the node itself", R"({"a":["?b1 0 1","=æ"]})", Kind::malformedResource},
        {"a branch back to an earlier node", R"({"a":["?b1 1 2","?b2 0 2","=æ"]})", Kind::malformedResource},
        {"a branch past the last node", R"({"a":["?b1 1 5","=æ"]})", Kind::malformedResource},
        {"an offset beyond three letters", R"({"a":["?b4 1 2","=æ","=ɑ"]})", Kind::malformedResource},
        {"a question about a character no word has", R"({"a":["?-1 1 2","=æ","=ɑ"]})", Kind::malformedResource},
        {"a question without its branches", R"({"a":["?b1","=æ"]})", Kind::malformedResource},
        {"text after the branches", R"({"a":["?b1 1 2 3","=æ","=ɑ"]})", Kind::malformedResource},
        {"a key that is no lower-case letter", R"({"A":["=æ"]})", Kind::malformedResource},
        {"a node that is no string", R"({"a":[1]})", Kind::malformedResource},
        {"a leaf outside the phoneme symbols", R"({"a":["=g"]})", Kind::invalidPhoneme},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            lexiconWithRules(c.json);
            ADD_FAILURE() << "the lexicon loaded";
        } catch (const Lexicon::LexiconError& error) {
            EXPECT_EQ(error.kind, c.kind);
        }
    }
    EXPECT_THROW(lexiconWithRules(R"({"a":["=æ"])"), JsonError);
}

TEST(UnknownWordTest, OnlyWordsThatLookPronounceableAreReadByTheRules)
{
    struct Case {
        const char* word;
        std::optional<std::string> phonemes;
    };
    const Case cases[] = {
        {"Chase", "ʧˈæs"},            // no stress from the rules: the first full vowel takes it
        {"Abba", "ˈæbæ"},             // the rules' stress stays
        {"Lynn", "lˈin"},             // a y after the first letter is a vowel
        {"Strand", "stɹˈænd"},        // three consonants at the start
        {"Schmidt", "sʧmˈɪdt"},       // "ch" counts as one of the three
        {"Pappstrand", "pˈæpstɹænd"}, // a doubled letter counts as one: p, s, t, r inside
        {"Zoë", "zˈɑ"},               // read without its accent
        {"Bjørn", "bʤˈɑɹn"},          // letters without accents written in ASCII
        {"Łódź", "lˈɑdz"},
        {"O'Dell", "ˈOdɛl"},          // read without its apostrophe; the doubled "l" one sound
        {"Xkcd", std::nullopt},       // no vowel: an initialism
        {"Bzzt", std::nullopt},
        {"Ymr", std::nullopt},        // a first y is no vowel
        {"Pfstand", std::nullopt},    // four consonants at the start
        {"Ankstrand", "ˈænkstɹænd"},  // five inside
        {"Ankbstrand", std::nullopt}, // six inside
        {"Tankst", "tˈænkst"},        // four at the end
        {"Tandstr", std::nullopt},    // five at the end
        {"NASAX", std::nullopt},      // capitals: spelled
        {"abc123", std::nullopt},     // not letters only
        {"Привет", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        LookupResult result = fixtureLexicon().readUnknown(c.word);
        EXPECT_EQ(result.phonemes, c.phonemes);
        EXPECT_EQ(result.rating, c.phonemes ? std::optional<std::int64_t>(2) : std::nullopt);
    }
    const std::string longWord(Lexicon::maxUnknownLength + 1, 'a');
    EXPECT_EQ(fixtureLexicon().readUnknown(longWord).phonemes, std::nullopt);
    EXPECT_TRUE(fixtureLexicon().readUnknown(longWord.substr(1)).phonemes);
}

TEST(UnknownWordTest, WithoutRulesNoWordIsGuessed)
{
    EXPECT_EQ(lexiconWithRules(std::nullopt)->readUnknown("Chase"), LookupResult{});
}

// Names and tools no dictionary holds, beside initialisms that are spelled as before.
TEST(UnknownWordTest, SentencesWithWordsNoDictionaryHolds)
{
    PhonemizerTest::expectReadings({
        {"Avogadro proposed it.", "əvəɡˈɑdɹO pɹəpˈOzd ˈɪt."},
        {"Ask Quillbrook and Zarnowski.", "ˈæsk kwˈɪlbɹˌʊk ˈænd zˈɑəɹnˌɔfski."},
        {"We met Oluwaseun, Thandiwe and Kwabena.", "wˈi mˈɛt ˈOlˌuwəsun, θˈændˌIw ˈænd kwˈAbˌinə."},
        {"Install kubectl and pgvector.", "ɪnstˈɔl kˈubˌɛktəl ˈænd pɡvˈɛktəɹ."},
        {"Meet Flibbertigibbet today.", "mˈit flˈIbəɹtˌiʤˌɪbɪt tədˈA."},
        {"Llwyd sang.", "lwˈɪd sˈæŋ."},
        {"Søren and Łukasz came.", "sˈɔɹən ˈænd ləkˈæʃ kˈAm."},
        // Initialisms: the marker, which the voice spells, or the letters of a word in capitals.
        {"Xkcd and Bzzt are here.", "❓ ˈænd ❓ ˈɑɹ hˈɪɹ."},
        {"Try Pfft.", "tɹˈI ❓."},
        {"The NYSE opened.", "ði ˈɛnwˌIˌɛsˌi ˈOpənd."},
        {"Email zq-xv today.", "əmˈAl ❓❓ tədˈA."},
        // Words the dictionaries hold keep their readings.
        {"Tolkien met Brzezinski.", "tˈɔlkiɛn mˈɛt bɹɪzˈɪnski."},
    });
}

// festival's trees, their stress digits, "_epsilon_", joined phones and the "0" beyond the word's
// edge, as the phonemizer reads them.
TEST(UnknownWordTest, TheGeneratorWritesFestivalsLetterRules)
{
    TemporaryFolder folder;
    auto [status, errors] = generateWithRules(folder, R"(;; header
(set! cmu_lts_rules '(
(a
 ((n.n.name is 0)
  (((aa1 1) aa1))
  ((p.name is #)
   (((ey1 0.6) (ae0 0.4) ey1))
   (((_epsilon_ 1) _epsilon_)))))
(b (((b 1) b)))
(c ((p.name is #) (((ah1 1) ah1)) (((ah0 1) ah0))))
(x (((k-s 1) k-s)))
))
)");
    ASSERT_EQ(status, 0) << errors;
    std::ifstream file(folder.path() / "out" / "us_letter_rules.json");
    const std::string json{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_THAT(json, testing::HasSubstr(R"("a":["?02 1 2","=ˈɑ","?#-1 3 4","=ˈA","="])"));
    LetterRules rules(json, "us_letter_rules");
    struct Case {
        const char* word;
        const char* phonemes;
    };
    const Case cases[] = {
        {"a", "ˈɑ"},   // the letter after the next one is beyond the edge
        {"ba", "bˈɑ"},
        {"ab", "ˈAb"}, // after the edge
        {"bab", "b"},  // silent, and the two b sounds one
        {"cc", "ˈʌə"}, // a stressed and an unstressed "ah"
        {"x", "ks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(rules.phonemes(c.word), c.phonemes);
    }
}

TEST(UnknownWordTest, TheGeneratorFailsOnRulesItCannotRead)
{
    const char* sources[] = {
        "(set! cmu_lts_rules '((a ((p.p.p.p.name is b) (((aa1 1) aa1)) (((aa0 1) aa0))))))",
        "(set! cmu_lts_rules '((a (((zz1 1) zz1)))))",
        "(set! cmu_lts_rules '((a ((p.name is b) (((aa1 1) aa1))))))",
        "(set! other_rules '())",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        TemporaryFolder folder;
        auto [status, errors] = generateWithRules(folder, source);
        EXPECT_NE(status, 0);
        EXPECT_THAT(errors, testing::HasSubstr("dictionary generation failed"));
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "out"));  // nothing written
    }
}
