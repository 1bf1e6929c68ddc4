// Whole sentences of a reply through the converter as the Kokoro voice runs it: the word tagger,
// the generated dictionaries and the unknown marker "❓". Every character is spoken or skipped on
// purpose: symbols, signs, decimals, fractions, accented words, ranges, slashes and addresses.

#include "G2P.h"
#include "PhonemizerTestSupport.h"
#include "PoslexTagger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

const G2P& converter()
{
    static const G2P g2p(std::nullopt, false, "❓", PhonemizerTest::generatedResources(),
                         std::make_shared<const PoslexTagger>());
    return g2p;
}

struct Sentence {
    const char* fault;
    const char* text;
    const char* phonemes;
};

const Sentence sentences[] = {
    {"symbols read from the symbol table", "Get 50% off & free shipping + more.",
     "ɡˈɛt fˈɪfti pəɹsˈɛnt ˈɔf ˈænd fɹˈi ʃˈɪpɪŋ plˈʌs mˈɔɹ."},
    {"symbols glued to letters", "I write C++ and Q&A notes.",
     "ˌI ɹˈIt sˈi plˈʌs plˈʌs ˈænd kjˈu ˈænd ˈA nˈOts."},
    {"a number sign before a digit", "We are #1 today.", "wˈi ˈɑɹ nˈʌmbəɹ wˈʌn tədˈA."},
    {"a heading's number signs stay silent", "# Heading", " hˈɛdɪŋ"},
    {"at and equals", "Mail me @ home if x = 5.", "mˈAl mˈi ˈæt hˈOm ˈɪf ˈɛks ˈikwəlz fˈIv."},
    {"a hyphen before a digit is a minus sign", "It is -4 degrees.", "ˈɪt ˈɪz mˈInəs fˈɔɹ dɪɡɹˈiz."},
    {"a minus sign makes no year", "It was −2024 years ago.",
     "ˈɪt wˈɑz mˈInəs tˈu θˈWzənd twˈɛnti fˈɔɹ jˈɪɹz əɡˈO."},
    {"a minus sign between numbers", "Work out 10−5 first.", "wˈɜɹk ˈWt tˈɛn mˈInəs fˈIv fˈɜɹst."},
    {"a point before digits stays with the number", "Take .5 of it.", "tˈAk pYnt fˈIv ˈʌv ˈɪt."},
    {"a decimal", "It is 3.14 exactly.", "ˈɪt ˈɪz θɹˈi pYnt wˈʌn fˈɔɹ ɪɡzˈæktli."},
    {"a vulgar fraction is no unknown word", "Give me ½ a cup.", "ɡˈɪv mˈi wˈʌn hˈæf ɐ kˈʌp."},
    {"fractions with the fraction slash and after a whole number", "Add 1⁄2 cup, ¼ cup and 2¾ cups.",
     "ˈæd wˈʌn hˈæf kˈʌp, wˈʌn kwˈɔɹtəɹ kˈʌp ˈænd tˈu ˈænd θɹˈi kwˈɔɹtəɹz kˈʌps."},
    {"thirds and eighths", "Mix ¾ cup, ⅓ cup, ⅔ cup and ⅛ cup.",
     "mˈɪks θɹˈi kwˈɔɹtəɹz kˈʌp, wˈʌn θˈɜɹd kˈʌp, tˈu θˈɜɹdz kˈʌp ˈænd wˈʌn ˈAtθ kˈʌp."},
    {"accented words are looked up without their accents", "The Café has a façade and a cliché.",
     "ðə kəfˈA hˈæz ɐ fəsˈɑd ˈænd ɐ kliʃˈA."},
    {"an accented word of its own", "Send your résumé today.", "sˈɛnd jˈɔɹ ɹˈɛzəmˌA tədˈA."},
    {"a range of two numbers", "Read pages 10-20 today.", "ɹˈid pˈAʤəz tˈɛn tə twˈɛnti tədˈA."},
    {"numbers around a slash are words of their own", "We are open 24/7.",
     "wˈi ˈɑɹ ˈOpən twˈɛnti fˈɔɹ sˈɛvən."},
    {"words around a slash", "Pick red and/or blue.", "pˈɪk ɹˈɛd ˈænd slˈæʃ ˈɔɹ blˈu."},
    {"a web address without its scheme", "See https://example.com/docs for more.",
     "sˈi ɪɡzˈæmpəl dˌɑt kˈɑm slˌæʃ dˈɑks fˈɔɹ mˈɔɹ."},
    {"a mail address", "Write to name@example.com today.", "ɹˈIt tə nˈAm ˈæt ɪɡzˈæmpəl dˌɑt kˈɑm tədˈA."},
    {"'n' is and", "Rock 'n' roll is here.", "ɹˈɑk ˈænd ɹˈOl ˈɪz hˈɪɹ."},
    {"n is the letter", "The n is silent.", "ði ˈɛn ˈɪz sˈIlənt."},
    {"NASA as a word", "NASA launched it.", "nˈæsə lˈɔnʧt ˈɪt."},
    {"money", "It costs $5 now.", "ˈɪt kˈɑsts fˈIv dˈɑləɹz nˈW."},
    {"record as a verb", "They will record a new song.", "ðˈA wˈɪl ɹəkˈɔɹd ɐ nˈu sˈɔŋ."},
    {"record as a noun", "Play the record now.", "plˈA ðə ɹˈɛkəɹd nˈW."},
    {"close as a verb", "Please close the door.", "plˈiz klˈOz ðə dˈɔɹ."},
    {"used to and live as a verb", "She used to live here.", "ʃˈi jˈust tə lˈɪv hˈɪɹ."},
    {"read in the past", "I have read that book twice.", "ˌI hˈæv ɹˈɛd ðˈæt bˈʊk twˈIs."},
    {"read as an instruction", "Read the letter aloud.", "ɹˈid ðə lˈɛtəɹ əlˈWd."},
};

}  // namespace

TEST(ReadAloudTextTest, SentencesReadAsSpoken)
{
    for (const Sentence& s : sentences) {
        SCOPED_TRACE(std::string(s.fault) + ": " + s.text);
        EXPECT_EQ(converter()(s.text, false).phonemes, s.phonemes);
    }
}

TEST(ReadAloudTextTest, NoSentenceLeavesAnUnknownWord)
{
    for (const Sentence& s : sentences)
        EXPECT_THAT(converter()(s.text, false).phonemes, testing::Not(testing::HasSubstr("❓"))) << s.text;
}

// The tokens still give back the text as written, whatever the converter joined.
TEST(ReadAloudTextTest, TokensKeepTheText)
{
    for (const Sentence& s : sentences) {
        std::string joined;
        for (const auto& token : converter()(s.text, false).tokens)
            joined += token->text + token->whitespace;
        EXPECT_EQ(joined, s.text);
    }
}
