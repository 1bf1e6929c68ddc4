/*
 * Builds lexicons from small JSON dictionaries written to a temporary folder and checks what
 * loading accepts, adds and refuses. A gold and a silver text go in through load, which names the
 * files for the dialect and constructs the Lexicon from that folder; loadError turns the expected
 * exception into a value whose kind and payload can be compared. Gold entries are held to the
 * structure and the phoneme symbols of their dialect, silver ones only to being strings. The last
 * test needs no dictionary, since it calls the free text functions directly.
 */
#include "JsonReader.h"
#include "Lexicon.h"
#include "PhonemeTables.h"
#include "PhonemizerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using PhonemizerTest::TemporaryFolder;

namespace {

// The Lexicon is constructed while the folder is still in scope, so both files exist during
// loading. The prefix must follow the dialect flag, because the constructor receives only the flag
// and the folder and finds the files by name.
Lexicon load(const std::string& gold, const std::string& silver = "{}", bool british = false)
{
    TemporaryFolder folder;
    std::string prefix = british ? "gb_" : "us_";
    folder.write(prefix + "gold.json", gold);
    folder.write(prefix + "silver.json", silver);
    return Lexicon(british, folder.path());
}

// Only LexiconError is caught. A JsonError passes through and fails the calling test, which keeps
// the two kinds of failure apart.
Lexicon::LexiconError loadError(const std::string& gold, const std::string& silver = "{}")
{
    try {
        load(gold, silver);
    } catch (const Lexicon::LexiconError& error) {
        return error;
    }
    ADD_FAILURE() << "the lexicon loaded";
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned; the callers then compare against this one.
    return {Lexicon::LexiconError::Kind::missingResource, ""};
}

}  // namespace

TEST(LexiconTest, CaseVariantsAreAddedWithoutReplacingEntries)
{
    Lexicon lexicon = load(R"({"A":"ˈA","paris":"pˈæɹɪs","Rome":"ɹˈOm","polish":"pˈɑlɪʃ","Polish":"pˈOlɪʃ",
                              "NASA":"nˈæsə","McDonald":"mɪkdˈɑnəld"})",
                           R"({"zebra":"zˈibɹə"})");
    const auto& golds = lexicon.golds();
    // A single capital letter gets no lower-case twin, whereas "paris" gains "Paris" and "Rome"
    // gains "rome".
    EXPECT_FALSE(golds.count("a"));
    EXPECT_TRUE(golds.count("Paris"));
    EXPECT_TRUE(golds.count("rome"));
    // Both spellings are in the source, so the variant made from either one must not overwrite the
    // other's reading.
    EXPECT_EQ(std::get<std::string>(golds.at("polish")), "pˈɑlɪʃ");
    EXPECT_EQ(std::get<std::string>(golds.at("Polish")), "pˈOlɪʃ");
    // Words in capitals throughout or with a capital inside get no variants.
    EXPECT_FALSE(golds.count("nasa"));
    EXPECT_FALSE(golds.count("Nasa"));
    EXPECT_FALSE(golds.count("mcdonald"));
    EXPECT_TRUE(lexicon.silvers().count("Zebra"));
    // Seven entries are written and two are added, "Paris" and "rome", which makes nine.
    EXPECT_EQ(golds.size(), 9u);
}

TEST(LexiconTest, TagMapKeepsAnExplicitAbsence)
{
    Lexicon lexicon = load(R"({"lead":{"DEFAULT":"lˈɛd","VERB":"lˈid","NN":null}})");
    const auto& tags = std::get<LexiconTagMap>(lexicon.golds().at("lead"));
    ASSERT_TRUE(tags.count("NN"));
    // The key is present but holds no reading, which differs from a tag such as JJ that the map
    // does not mention.
    EXPECT_FALSE(tags.at("NN"));
    EXPECT_FALSE(tags.count("JJ"));
}

TEST(LexiconTest, BrokenGoldFilesFail)
{
    using Kind = Lexicon::LexiconError::Kind;
    struct Broken {
        const char* fault;
        const char* gold;
        Kind kind;
        const char* payload;
    };
    // The payload tells where to look: the resource name for a value of the wrong shape, a fixed
    // text for a tag map lacking DEFAULT, and the whole offending reading for a bad symbol. The
    // Latin g rows use the ASCII letter, which looks almost like the accepted ɡ.
    const Broken cases[] = {
        {"tag map without DEFAULT", R"({"x":{"NN":"ˈɛks"}})", Kind::malformedResource, "DEFAULT missing"},
        {"empty tag map", R"({"x":{}})", Kind::malformedResource, "DEFAULT missing"},
        {"number as a value", R"({"x":5})", Kind::malformedResource, "us_gold"},
        {"null as a value", R"({"x":null})", Kind::malformedResource, "us_gold"},
        {"array as a value", R"({"x":["ˈɛks"]})", Kind::malformedResource, "us_gold"},
        {"number inside a tag map", R"({"x":{"DEFAULT":1}})", Kind::malformedResource, "us_gold"},
        {"not an object", R"(["x"])", Kind::malformedResource, "us_gold"},
        {"latin g", R"({"go":"gˈO"})", Kind::invalidPhoneme, "gˈO"},
        {"latin g under a tag", R"({"go":{"DEFAULT":"ɡˈO","VERB":"gˈO"}})", Kind::invalidPhoneme, "gˈO"},
        {"British symbol in the American lexicon", R"({"cart":"kˈɑːt"})", Kind::invalidPhoneme, "kˈɑːt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Lexicon::LexiconError error = loadError(c.gold);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.payload, c.payload);
    }
}

TEST(LexiconTest, SilverIsNotValidatedButMustBeStrings)
{
    // The reading with the ASCII g that gold refuses loads here from silver.
    EXPECT_NO_THROW(load(R"({"go":"ɡˈO"})", R"({"go":"gˈO"})"));
    // Silver holds plain strings only, so even a tag map that would be valid in gold is refused,
    // and with JsonError instead of LexiconError.
    for (const char* silver : {R"({"x":5})", R"({"x":{"DEFAULT":"ˈɛks"}})", R"({"x":null})", R"([])"})
        EXPECT_THROW(load("{}", silver), JsonError) << silver;
}

TEST(LexiconTest, SyntaxErrorsAndMissingFilesAreReported)
{
    EXPECT_THROW(load(R"({"x":"ˈɛks")"), JsonError);
    EXPECT_THROW(load(R"({"x":"ˈɛks"} trailing)"), JsonError);
    // The brackets balance, so it is the depth of a hundred nested arrays that is refused. A
    // shallow array would be reported as a malformed resource instead.
    EXPECT_THROW(load(std::string(100, '[') + std::string(100, ']')), JsonError);

    TemporaryFolder folder;
    try {
        Lexicon lexicon(false, folder.path());
        FAIL() << "loaded without files";
    } catch (const Lexicon::LexiconError& error) {
        EXPECT_EQ(error.kind, Lexicon::LexiconError::Kind::missingResource);
        EXPECT_EQ(error.payload, "us_gold");
    }
    // Gold is looked for first: with an empty folder the error names us_gold, and once that file
    // exists it names us_silver.
    folder.write("us_gold.json", "{}");
    try {
        Lexicon lexicon(false, folder.path());
        FAIL() << "loaded without the silver file";
    } catch (const Lexicon::LexiconError& error) {
        EXPECT_EQ(error.payload, "us_silver");
    }
}

// No British dictionaries exist here; the dialect is read from fixtures only.
TEST(LexiconTest, BritishDictionariesUseTheBritishVocabulary)
{
    // The reading "kˈɑːt" is refused in an American lexicon and accepted here, so the set of
    // allowed symbols depends on the dialect flag.
    Lexicon british = load(R"({"cart":"kˈɑːt","lot":"lˈɒt"})", "{}", true);
    EXPECT_TRUE(british.british());
    EXPECT_TRUE(british.golds().count("Cart"));
    TemporaryFolder folder;
    folder.write("gb_gold.json", R"({"butter":"bˈʌɾəɹ"})");
    folder.write("gb_silver.json", "{}");
    EXPECT_THROW(Lexicon(true, folder.path()), Lexicon::LexiconError);
}

TEST(LexiconTest, TextPredicates)
{
    EXPECT_FALSE(isTitleCaseWord(""));
    EXPECT_FALSE(isTitleCaseWord("iPhone"));
    EXPECT_FALSE(isTitleCaseWord("NASA"));
    EXPECT_TRUE(isTitleCaseWord("Paris"));
    EXPECT_TRUE(isTitleCaseWord("É"));

    EXPECT_TRUE(isDigitString("123"));
    // Digits are judged by Unicode, so the Arabic-Indic three and the half sign both count, while
    // a grouping comma does not.
    EXPECT_TRUE(isDigitString("٣½"));
    EXPECT_FALSE(isDigitString(""));
    EXPECT_FALSE(isDigitString("1,000"));

    EXPECT_THAT(splitLowercaseWords("twenty-one hundred"), testing::ElementsAre("twenty", "one", "hundred"));
    EXPECT_THAT(splitLowercaseWords("a1b"), testing::ElementsAre("a", "b"));
    // The capital stays, so splitting leaves the case of the letters alone; digits, spaces and
    // hyphens only separate words.
    EXPECT_THAT(splitLowercaseWords("Über 9"), testing::ElementsAre("Über"));
}
