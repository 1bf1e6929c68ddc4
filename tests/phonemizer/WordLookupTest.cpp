/*
 * Runs single words through a lexicon and checks the phonemes and rating that come back. The input
 * is a token of text and tag plus a context describing the next word, and the answer depends on
 * all three. The large table goes through the complete lookup, while the later tests call the
 * spelling, stem and suffix steps directly or change the dictionaries and the token's extras.
 * Phonemes and rating are both optional, so a word without a reading is an expected outcome too.
 */
#include "Lexicon.h"
#include "PhonemizerTestSupport.h"

#include <gtest/gtest.h>

using PhonemizerTest::fake;
using PhonemizerTest::fixtureLexicon;

namespace {

// The vowel member has three states, and unset is not the same as false. With "to", an unset value
// gives tˈu, true gives tʊ and false gives tə, so a consonant case must use beforeConsonant and
// not this default.
const TokenContext noContext{};
const TokenContext beforeVowel{true, false};
const TokenContext beforeConsonant{false, false};
const TokenContext beforeTo{false, true};

// The token is a temporary that lives until the end of the full expression, so it outlasts the
// lookup that reads it.
LookupResult read(const std::string& text, const std::string& tag, const TokenContext& ctx = noContext)
{
    return fixtureLexicon()(*PhonemizerTest::token(text, tag), ctx);
}

}  // namespace

TEST(WordLookupTest, SpecialCasesAndDictionaryWords)
{
    // An empty phonemes value means the lookup must find nothing, and such rows leave the rating
    // empty as well.
    struct Case {
        const char* fault;
        const char* text;
        const char* tag;
        TokenContext ctx;
        std::optional<std::string> phonemes;
        std::optional<std::int64_t> rating;
    };
    // Ratings tell where a reading came from: rows spelled letter by letter or read from silver
    // expect 3, the other rows with a reading expect 4. This catches a word that sounds right but
    // took the wrong route. Literal phonemes pin exact stress or a sound changed by a rule, while
    // fake() stands for the fixture's own entry, so "wanted" is the entry for "want" with ᵻd
    // added. Several words appear twice with only the tag or context changed, which shows what
    // decides between the readings.
    const Case cases[] = {
        {"the before a vowel", "the", "DT", beforeVowel, "ði", 4},
        {"the before a consonant", "the", "DT", beforeConsonant, "ðə", 4},
        {"the at the end of the walk", "The", "DT", noContext, "ðə", 4},
        {"THE as a name is no special case", "THE", "NNP", noContext, "ˈtˌhˌɛ", 3},
        {"to at the end", "to", "TO", noContext, "tˈu", 4},
        {"to before a vowel", "to", "TO", beforeVowel, "tʊ", 4},
        {"to before a consonant", "To", "TO", beforeConsonant, "tə", 4},
        {"TO as a name reads the dictionary", "TO", "NNP", beforeVowel, "tˈu", 4},
        {"I as a pronoun", "I", "PRP", noContext, "ˌI", 4},
        {"I otherwise", "I", "NN", noContext, fake("I"), 4},
        {"a as a determiner", "a", "DT", noContext, "ɐ", 4},
        {"A as a noun", "A", "NN", noContext, "ˈA", 4},
        {"am before a vowel", "am", "VBP", beforeVowel, "ɐm", 4},
        {"am at the end", "am", "VBP", noContext, fake("am"), 4},
        {"am as a noun is spelled", "am", "NN", noContext, "ˈAˌm", 3},
        {"an", "an", "DT", noContext, "ɐn", 4},
        {"AN as a noun is spelled", "AN", "NN", noContext, "ˈAˌn", 3},
        {"by as an adverb", "by", "RB", noContext, "bˈI", 4},
        {"in as a preposition before a word", "in", "IN", beforeConsonant, "ɪn", 4},
        {"in at the end", "in", "IN", noContext, "ˈɪn", 4},
        {"vs as a preposition", "vs.", "IN", noContext, fake("versus"), 4},
        {"used to", "used", "VBD", beforeTo, "jˈust", 4},
        {"used alone", "used", "VBD", noContext, "jˈuzd", 4},
        {"percent sign", "%", "NN", noContext, fake("percent"), 4},
        {"full stop read as dot", ".", "ADD", noContext, "ˌdɔt", 4},
        {"dotted abbreviation U.S.", "U.S.", "NNP", noContext, "ˈuˌs", 3},
        {"dotted abbreviation e.g.", "e.g.", "NN", noContext, "ˈɛˌɡ", 3},
        {"dotted abbreviation Ph.D.", "Ph.D.", "NNP", noContext, "ˈpˌhˌd", 3},
        {"etc. is no abbreviation", "etc.", "NN", noContext, std::nullopt, std::nullopt},
        {"a part of three letters", "abc.de", "NN", noContext, std::nullopt, std::nullopt},
        {"a digit inside", "a.b1", "NN", noContext, std::nullopt, std::nullopt},
        {"capitals held as written", "US", "NNP", noContext, fake("US"), 4},
        {"capitals not held are lowered", "BOX", "NN", noContext, fake("box"), 4},
        {"an NNP in capitals keeps a stressed gold reading", "BOX", "NNP", noContext, fake("box"), 4},
        {"an NNP in capitals without primary stress is spelled", "NASA", "NNP", noContext, "ˈnˌAˌsˌA", 3},
        {"title case found through the lower-case form", "Cat", "NN", noContext, fake("cat"), 4},
        {"tag missing, parent present", "record", "VBD", noContext, "ɹəkˈɔɹd", 4},
        {"past tense under its own tag", "read", "VBD", noContext, "ɹˈɛd", 4},
        {"neither tag nor parent", "read", "NN", noContext, "ɹˈid", 4},
        {"explicit absence falls to spelling", "lead", "NN", noContext, "ˈlˌɛˌAˌd", 3},
        {"None when the next word is unsettled", "wind", "NN", noContext, "wˈɪndi", 4},
        {"DEFAULT when it is settled", "wind", "NN", beforeVowel, "wˈɪnd", 4},
        {"silver", "zebra", "NN", noContext, "zˈibɹə", 3},
        {"plural", "cats", "NNS", noContext, fake("cat") + "s", 4},
        {"plural after s", "buses", "NNS", noContext, fake("bus") + "ᵻz", 4},
        {"plural of y", "cities", "NNS", noContext, fake("city") + "z", 4},
        {"past after nt", "wanted", "VBD", noContext, fake("want") + "ᵻd", 4},
        {"past after d", "needed", "VBD", noContext, fake("need") + "ᵻd", 4},
        {"past after ee", "agreed", "VBD", noContext, fake("agree") + "d", 4},
        {"flap before -ing", "getting", "VBG", noContext, "ˈɡɛɾɪŋ", 4},
        {"doubled consonant", "running", "VBG", noContext, fake("run") + "ɪŋ", 4},
        {"dropped e", "making", "VBG", noContext, fake("make") + "ɪŋ", 4},
        {"possessive of a name", "Paris'", "NNP", noContext, fake("paris"), 4},
        {"accents dropped to find the word", "Hèllo", "NN", noContext, fake("hello"), 4},
        {"accents dropped before a suffix rule", "cäts", "NNS", noContext, fake("cat") + "s", 4},
        {"an accented word known in no form", "café", "NN", noContext, std::nullopt, std::nullopt},
        {"a vulgar fraction survives the compatibility form", "½", "CD", noContext,
         PhonemizerTest::fakes({"one", "half"}), 4},
        {"a whole number and a fraction", "2½", "CD", noContext, PhonemizerTest::fakes({"two", "and", "one", "half"}),
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        LookupResult result = read(c.text, c.tag, c.ctx);
        // An empty optional equals only another empty one, so a row expecting nothing fails on any
        // reading, even an empty string. EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(result.phonemes, c.phonemes);
        EXPECT_EQ(result.rating, c.rating);
    }
}

// Calls the spelling step without the dictionary lookup before it. The é is spelled as a plain e,
// giving b with primary and ɛ with secondary stress. A fraction sign has no letter to spell, so
// the result is empty here although the full lookup reads it as words.
TEST(WordLookupTest, SpellingDropsAccents)
{
    EXPECT_EQ(fixtureLexicon().getNNP("Bé").phonemes, "ˈbˌɛ");
    EXPECT_FALSE(fixtureLexicon().getNNP("½").phonemes);
}

TEST(WordLookupTest, ToWithoutAGoldEntryReadsTu)
{
    // Both dictionaries are empty objects, so the reading can only come from the rule for "to"
    // itself. It is the unstressed tu, unlike the tˈu that the fixture dictionary gives for the
    // same token and context. The files have to exist before the lexicon is constructed on the
    // folder.
    PhonemizerTest::TemporaryFolder folder;
    folder.write("us_gold.json", "{}");
    folder.write("us_silver.json", "{}");
    Lexicon lexicon(false, folder.path());
    EXPECT_EQ(lexicon(*PhonemizerTest::token("to", "TO"), noContext).phonemes, "tu");
}

// "class" ends in s and "add" in d without carrying a suffix, so stripping the letter would look
// up a wrong stem. An empty stem has no last sound to choose a plural ending by and gives no
// result.
TEST(WordLookupTest, StemRulesRefuseWhatTheyMustNot)
{
    const Lexicon& lexicon = fixtureLexicon();
    EXPECT_FALSE(lexicon.stemS("class").phonemes);
    EXPECT_FALSE(lexicon.stemED("add", std::nullopt, std::nullopt, std::nullopt).phonemes);
    EXPECT_FALSE(lexicon.pluralSuffix(std::string()));
    // Both stems end in t and need a vowel before the d, but the vowel differs: a lone t, with no
    // sound before it, takes ɪ, while bæst takes ᵻ.
    EXPECT_EQ(lexicon.edSuffix(std::string("t")), "tɪd");
    EXPECT_EQ(lexicon.edSuffix(std::string("bæst")), "bæstᵻd");
    // The stem is one symbol but two bytes in UTF-8, so a rule that counts bytes could mistake it
    // for a longer stem.
    EXPECT_EQ(lexicon.ingSuffix(std::string("ə")), "əɪŋ");
}

TEST(WordLookupTest, KnownForms)
{
    const Lexicon& lexicon = fixtureLexicon();
    EXPECT_TRUE(lexicon.isKnown("NASA"));
    // The empty string and a single letter count as known, whereas a longer unlisted word does
    // not.
    EXPECT_TRUE(lexicon.isKnown(""));
    EXPECT_TRUE(lexicon.isKnown("q"));
    EXPECT_FALSE(lexicon.isKnown("Xyzzy"));
    EXPECT_FALSE(lexicon.isKnown("café"));
    // Verb, adverb and adjective tags fold into one parent each, other tags come back unchanged
    // and no tag stays no tag. The "record" row relies on this: VBD has no reading of its own
    // there, so its parent supplies one.
    EXPECT_EQ(Lexicon::parentTag(std::string("VBD")), "VERB");
    EXPECT_EQ(Lexicon::parentTag(std::string("RBR")), "ADV");
    EXPECT_EQ(Lexicon::parentTag(std::string("JJS")), "ADJ");
    EXPECT_EQ(Lexicon::parentTag(std::string("IN")), "IN");
    EXPECT_FALSE(Lexicon::parentTag(std::nullopt));
}

TEST(WordLookupTest, AliasAndMissingExtras)
{
    const Lexicon& lexicon = fixtureLexicon();
    MTokenPtr two = PhonemizerTest::token("2", "CD");
    // The alias replaces the text for the lookup, so "2" gets the context rule of "to" even though
    // its tag is still CD.
    two->underscore()->alias = "to";
    EXPECT_EQ(lexicon(*two, beforeConsonant).phonemes, "tə");

    // A token built directly has no extras and is treated like a head, so the sign is read. The
    // piece below has the same text and tag, and only its cleared head flag makes the lookup
    // return nothing.
    MToken bare("-5", "CD", "");
    EXPECT_EQ(lexicon(bare, noContext).phonemes, PhonemizerTest::fakes({"minus", "five"}));
    MTokenPtr piece = PhonemizerTest::token("-5", "CD");
    piece->underscore()->isHead = false;
    EXPECT_FALSE(lexicon(*piece, noContext).phonemes);
}
