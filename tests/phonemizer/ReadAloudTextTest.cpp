// Whole sentences of a reply through the converter as the Kokoro voice runs it: the word tagger,
// the generated dictionaries and the unknown marker "❓". Every character is spoken or skipped on
// purpose: symbols, signs, decimals, fractions, accented words, ranges, slashes and addresses; and
// the written forms of everyday replies, one table per family, each with cases that must keep the
// reading they had.

#include "G2P.h"
#include "PhonemizerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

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

using PhonemizerTest::expectReadings;

}  // namespace

TEST(ReadAloudTextTest, SentencesReadAsSpoken)
{
    for (const Sentence& s : sentences) {
        SCOPED_TRACE(std::string(s.fault) + ": " + s.text);
        EXPECT_EQ(PhonemizerTest::generatedConverter()(s.text, false).phonemes, s.phonemes);
    }
}

TEST(ReadAloudTextTest, NoSentenceLeavesAnUnknownWord)
{
    for (const Sentence& s : sentences)
        EXPECT_THAT(PhonemizerTest::generatedConverter()(s.text, false).phonemes, testing::Not(testing::HasSubstr("❓"))) << s.text;
}

// The tokens still give back the text as written, whatever the converter joined.
TEST(ReadAloudTextTest, TokensKeepTheText)
{
    for (const Sentence& s : sentences) {
        std::string joined;
        for (const auto& token : PhonemizerTest::generatedConverter()(s.text, false).tokens)
            joined += token->text + token->whitespace;
        EXPECT_EQ(joined, s.text);
    }
}

// A unit after a number, singular for one; elsewhere a letter stays a letter.
TEST(ReadAloudTextTest, UnitsAfterANumberReadAsWords)
{
    expectReadings({
        {"Bake it at 350°F for 20 min.",
         "bˈAk ˈɪt ˈæt θɹˈi hˈʌndɹəd fˈɪfti dɪɡɹˈiz fˈɛɹənhˌIt fˈɔɹ twˈɛnti mˈɪnəts."},
        {"It was -5°C and 1°C outside.",
         "ˈɪt wˈɑz mˈInəs fˈIv dɪɡɹˈiz sˈɛlsiəs ˈænd wˈʌn dɪɡɹˈi sˈɛlsiəs ˌWtsˈId."},
        {"The bag weighs 1 kg, the box 2.5 lb and the cup 8 oz.",
         "ðə bˈæɡ wˈAz wˈʌn kˈɪləɡɹˌæm, ðə bˈɑks tˈu pYnt fˈIv pˈWndz ˈænd ðə kˈʌp ˈAt ˈWnsəz."},
        {"A 5 km run, or 26.2 mi in all.",
         "ɐ fˈIv kəlˈɑmətəɹz ɹˈʌn, ˈɔɹ twˈɛnti sˈɪks pYnt tˈu mˈIlz ɪn ˈɔl."},
        {"Get a 12in pipe, 30 cm long and 1 mm thick.",
         "ɡˈɛt ɐ twˈɛlv ˈɪnʧəz pˈIp, θˈɜɹdi sˌɛntəmˈitəɹz lˈɔŋ ˈænd wˈʌn mˌɪləmˈitəɹ θˈɪk."},
        {"The disk holds 2 TB and the file is 700 KB.",
         "ðə dˈɪsk hˈOldz tˈu tˈɛɹəbIts ˈænd ðə fˈIl ˈɪz sˈɛvən hˈʌndɹəd kˈɪlObˌIts."},
        {"It ran for 250 ms, then 1 s, then 3 h.",
         "ˈɪt ɹˈæn fˈɔɹ tˈu hˈʌndɹəd fˈɪfti mˈɪlɪsɛkəndz, ðˈɛn wˈʌn sˈɛkənd, ðˈɛn θɹˈi ˈWəɹz."},
        {"The bulb uses 60 W at 120 V and the heater 2 kW.",
         "ðə bˈʌlb jˈuzɪz sˈɪksti wˈɑts ˈæt wˈʌn hˈʌndɹəd twˈɛnti vˈOlts ˈænd ðə hˈitəɹ tˈu kˈɪləwˌɑts."},
        {"Pour 250 ml of milk and 1 L of water.",
         "pˈɔɹ tˈu hˈʌndɹəd fˈɪfti mˌɪləlˈitəɹz ˈʌv mˈɪlk ˈænd wˈʌn lˈitəɹ ˈʌv wˈɔtəɹ."},
        {"Drive at 50 mph or 80 km/h.",
         "dɹˈIv ˈæt fˈɪfti mˈIlz pˈɜɹ ˈWəɹ ˈɔɹ ˈAti kəlˈɑmətəɹz pˈɜɹ ˈWəɹ."},
        {"The tone is 440 Hz and the clock 32 kHz.",
         "ðə tˈOn ˈɪz fˈɔɹ hˈʌndɹəd fˈɔɹti hˈɛɹts ˈænd ðə klˈɑk θˈɜɹdi tˈu kˈɪləhˌɜɹts."},
        {"Everest rises 8,849 m and the ice is 0.5 m thick.",
         "ˈɛvəɹəst ɹˈIzəz ˈAt θˈWzənd ˈAt hˈʌndɹəd fˈɔɹti nˈIn mˈitəɹz ˈænd ði ˈIs ˈɪz zˈɪɹO pYnt fˈIv mˈitəɹz θˈɪk."},
        {"The 4K screen was made in the 1980s.",
         "ðə fˈɔɹ kˈA skɹˈin wˈɑz mˈAd ɪn ðə nˈIntˌin ˈAtiz."},
        {"I have 5 in my bag and 3 g.",
         "ˌI hˈæv fˈIv ɪn mˈI bˈæɡ ˈænd θɹˈi ɡɹˈæmz."},
        // Digits of other scripts take no written form; they read as before.
        {"It is 3.٥ kg and ٣:٠٥ now.",
         "ˈɪt ˈɪz θɹˈi pYnt fˈIv ❓ ˈænd θɹˈi:zˈɪɹO fˈIv nˈW."},
        {"Plan B is at 2024 m.",
         "plˈæn bˈi ˈɪz ˈæt tˈu θˈWzənd twˈɛnti fˈɔɹ mˈitəɹz."},
    });
}

// The colon of a time is no pause.
TEST(ReadAloudTextTest, TimesReadAsClockTimes)
{
    expectReadings({
        {"The train leaves at 10:05 and arrives at 11:30.",
         "ðə tɹˈAn lˈivz ˈæt tˈɛn ˈO fˈIv ˈænd əɹˈIvz ˈæt ɪlˈɛvən θˈɜɹdi."},
        {"Wake me at 7:00 tomorrow.",
         "wˈAk mˈi ˈæt sˈɛvən əklˈɑk təmˈɑɹˌO."},
        {"Lunch is at 12:45 pm, or 9:00 am, or 17:00.",
         "lˈʌnʧ ˈɪz ˈæt twˈɛlv fˈɔɹti fˈIv pˈiˌɛm, ˈɔɹ nˈIn ˈAˌɛm, ˈɔɹ sˈɛvəntˌin hˈʌndɹəd."},
        {"It ends at 7:00 pm.",
         "ˈɪt ˈɛndz ˈæt sˈɛvən pˈiˌɛm."},
    });
}

// Slashes in US order, and the ISO form.
TEST(ReadAloudTextTest, NumeralDatesReadAsDates)
{
    expectReadings({
        {"She was born on 7/4/1976.",
         "ʃˈi wˈɑz bˈɔɹn ˈɑn ʤˈulˌI fˈɔɹθ nˈIntˌin sˈɛvənti sˈɪks."},
        {"It is due 2025-01-09.",
         "ˈɪt ˈɪz dˈu ʤˈænjuˌɛɹi nˈInθ twˈɛnti twˈɛnti fˈIv."},
        {"It ended on 12/31/99.",
         "ˈɪt ˈɛndəd ˈɑn dɪsˈɛmbəɹ θˈɜɹdi fˈɜɹst nˈInti nˈIn."},
        {"It was on 12/05/2024.",
         "ˈɪt wˈɑz ˈɑn dɪsˈɛmbəɹ fˈɪfθ twˈɛnti twˈɛnti fˈɔɹ."},
    });
}

// Digit by digit in their groups; two round numbers stay a range.
TEST(ReadAloudTextTest, TelephoneNumbersReadDigitByDigit)
{
    expectReadings({
        {"Call (212) 555-0147 now.",
         "kˈɔl tˈu wˈʌn tˈu, fˈIv fˈIv fˈIv, ˈO wˈʌn fˈɔɹ sˈɛvən nˈW."},
        {"Dial 555-0100 or 800-555-0199 or 555.123.4567.",
         "dˈIəl fˈIv fˈIv fˈIv, ˈO wˈʌn ˈO ˈO ˈɔɹ ˈAt ˈO ˈO, fˈIv fˈIv fˈIv, ˈO wˈʌn nˈIn nˈIn ˈɔɹ fˈIv fˈIv fˈIv, wˈʌn tˈu θɹˈi, fˈɔɹ fˈIv sˈɪks sˈɛvən."},
        {"Ring +44 20 7946 0958 today.",
         "ɹˈɪŋ plˈʌs fˈɔɹ fˈɔɹ, tˈu ˈO, sˈɛvən nˈIn fˈɔɹ sˈɪks, ˈO nˈIn fˈIv ˈAt tədˈA."},
        {"Read pages 300-1200 tonight.",
         "ɹˈid pˈAʤəz θɹˈi hˈʌndɹəd tə twˈɛlv hˈʌndɹəd tənˈIt."},
    });
}

// Versions and section numbers; an IPv4 address as before.
TEST(ReadAloudTextTest, VersionsReadTheirPoints)
{
    expectReadings({
        {"Update to 1.10.3 now.",
         "əpdˈAt tə wˈʌn pYnt tˈɛn pYnt θɹˈi nˈW."},
        {"See section 4.2.1 first.",
         "sˈi sˈɛkʃən fˈɔɹ pYnt tˈu pYnt wˈʌn fˈɜɹst."},
        {"Install v3.0.2 today.",
         "ɪnstˈɔl vˈɜɹʒən θɹˈi pYnt ˈO pYnt tˈu tədˈA."},
        {"Version 2.0.1 is out.",
         "vˈɜɹʒən tˈu pYnt ˈO pYnt wˈʌn ˈɪz ˈWt."},
        {"Ping 192.168.1.1 again.",
         "pˈɪŋ wˈʌn nˈIn tˈu wˈʌn sˈɪks ˈAt wˈʌn wˈʌn əɡˈɛn."},
    });
}

// A whole number and a fraction, fractions, and numbers around a slash.
TEST(ReadAloudTextTest, MixedNumbersAndRatios)
{
    expectReadings({
        {"Add 1 3/4 cups of flour.",
         "ˈæd wˈʌn ˈænd θɹˈi kwˈɔɹtəɹz kˈʌps ˈʌv flˈWəɹ."},
        {"Add 2 1/2 cups.",
         "ˈæd tˈu ˈænd ɐ hˈæf kˈʌps."},
        {"It is a 50/50 chance.",
         "ˈɪt ˈɪz ɐ fˈɪfti fˈɪfti ʧˈæns."},
        {"Support is open 24/7.",
         "səpˈɔɹt ˈɪz ˈOpən twˈɛnti fˈɔɹ sˈɛvən."},
        {"Use 1/3 of it on 9/11.",
         "jˈuz wˈʌn θˈɜɹd ˈʌv ˈɪt ˈɑn nˈIn ɪlˈɛvən."},
    });
}

// Sizes with a times sign or a glued x read "by"; a power of ten and a hexadecimal number stay.
TEST(ReadAloudTextTest, DimensionsReadBy)
{
    expectReadings({
        {"Set it to 1920×1080 or 1920x1080, cut a 2x4 and a 3 × 5 × 8 box.",
         "sˈɛt ˈɪt tə wˈʌn θˈWzənd nˈIn hˈʌndɹəd twˈɛnti bˈI wˈʌn θˈWzənd ˈAti ˈɔɹ wˈʌn θˈWzənd nˈIn hˈʌndɹəd twˈɛnti bˈI "
         "wˈʌn θˈWzənd ˈAti, kˈʌt ɐ tˈu bˈI fˈɔɹ ˈænd ɐ θɹˈi bˈI fˈIv bˈI ˈAt bˈɑks."},
        {"It is 3x10^8 now, not 0x1F.",
         "ˈɪt ˈɪz θɹˈi tˈImz tˈɛn tə ði ˈAtθ nˈW, nˈɑt zˈɪɹO ˈɛks wˈʌn ˈɛf."},
    });
}

// The yen, and a symbol after its number.
TEST(ReadAloudTextTest, CurrenciesBeforeAndAfterTheNumber)
{
    expectReadings({
        {"It costs ¥1,200 today.",
         "ˈɪt kˈɑsts wˈʌn θˈWzənd tˈu hˈʌndɹəd jˈɛn tədˈA."},
        {"It costs 1,200¥ today.",
         "ˈɪt kˈɑsts wˈʌn θˈWzənd tˈu hˈʌndɹəd jˈɛn tədˈA."},
        {"That is 5$ or 15€ each.",
         "ðˈæt ˈɪz fˈIv dˈɑləɹz ˈɔɹ fɪftˈin jˈuɹOz ˈiʧ."},
        {"Pay €20 or £3 or 1€.",
         "pˈA twˈɛnti jˈuɹOz ˈɔɹ θɹˈi pˈWndz ˈɔɹ wˈʌn jˈuɹO."},
    });
}

// Ordinals after a name, numbers after a numbered thing; I and a lone letter stay.
TEST(ReadAloudTextTest, RomanNumeralsAfterANameReadAsNumbers)
{
    expectReadings({
        {"Louis XIV met Elizabeth II.",
         "lˈuɪs ðə fˈɔɹtˌinθ mˈɛt ɪlˈɪzəbəθ ðə sˈɛkənd."},
        {"Read Chapter IV of Part III.",
         "ɹˈid ʧˈæptəɹ fˈɔɹ ˈʌv pˈɑɹt θɹˈi."},
        {"Henry VIII fought in World War II.",
         "hˈɛnɹi ði ˈAtθ fˈɔt ɪn wˈɜɹld wˈɔɹ tˈu."},
        {"I think so, said Malcolm X.",
         "ˌI θˈɪŋk sˈO, sˈɛd mˈælkəm ˈɛks."},
    });
}

// A number with -ers, an ordinal, a decade and a K.
TEST(ReadAloudTextTest, NumberWordBlends)
{
    expectReadings({
        {"The 49ers beat the 76ers.",
         "ðə fˈɔɹti nˈInəɹz bˈit ðə sˈɛvənti sˈɪksəɹz."},
        {"They took 1st-place in the 90s on a 4K screen.",
         "ðˈA tˈʊk fˈɜɹst plˈAs ɪn ðə nˈIntiz ˈɑn ɐ fˈɔɹ kˈA skɹˈin."},
    });
}

// File and domain names; a dotted abbreviation's full stop before small letters is no pause.
TEST(ReadAloudTextTest, DottedNamesKeepTheirDots)
{
    expectReadings({
        {"Open index.html in the browser.",
         "ˈOpən ˈɪndɛks dˈɑt ˈAʧtiɛmɛl ɪn ðə bɹˈWzəɹ."},
        {"Edit config.json and Node.js now.",
         "ˈɛdət sˈiˌOˌɛnˌɛfˌIʤˌi dˈɑt ʤˈAˌɛsˌOˌɛn ˈænd nˈOd dˈɑt ʤˈAˌɛs nˈW."},
        {"Visit example.co.uk today.",
         "vˈɪzət ɪɡzˈæmpəl dˈɑt sˈiˌO dˈɑt jˈukˌA tədˈA."},
        {"He lives in the U.S. now.",
         "hˈi lˈɪvz ɪn ðə jˈuˌɛs nˈW."},
    });
}

// Everyday words, a known part read and an unknown part spelled; known and wholly unknown words as before.
TEST(ReadAloudTextTest, HyphenatedWordsWithAnUnknownPart)
{
    expectReadings({
        {"Turn on Wi-Fi and pack two T-shirts.",
         "tˈɜɹn ˈɑn wˈIfˌI ˈænd pˈæk tˈu tˈi ʃˈɜɹts."},
        {"Get an X-ray at the Zorp-based clinic.",
         "ɡˈɛt ɐn ˈɛks ɹˈA ˈæt ðə zˈiˌOˌɑɹpˌi bˈAst klˈɪnɪk."},
        {"Send an e-mail to a well-known zq-xv.",
         "sˈɛnd ɐn imˈAl tʊ ˈA wˈɛlnOn ❓❓."},
    });
}

// Keys by name, abbreviations in full, their full stops no pause except at the end.
TEST(ReadAloudTextTest, KeysAndAbbreviations)
{
    expectReadings({
        {"Press Ctrl+C, then Esc.",
         "pɹˈɛs kəntɹˈOl plˈʌs sˈi, ðˈɛn ɪskˈAp."},
        {"It weighs approx. 5 pounds.",
         "ˈɪt wˈAz əpɹˈɑksəmətli fˈIv pˈWndz."},
        {"It is red vs. blue, e.g. apples, i.e. fruit.",
         "ˈɪt ˈɪz ɹˈɛd vˈɜɹsəs blˈu, fˈɔɹ ɪɡzˈæmpəl ˈæpəlz, ðˈæt ˈɪz fɹˈut."},
        {"Mr. Smith met Dr. Jones.",
         "mˈɪstəɹ smˈɪθ mˈɛt dˈɑktəɹ ʤˈOnz."},
        {"We bought pens, paper, etc.",
         "wˈi bˈɔt pˈɛnz, pˈApəɹ, ˈɛt sˈɛtəɹə."},
        {"Pens, paper, etc. Then we left.",
         "pˈɛnz, pˈApəɹ, ˈɛt sˈɛtəɹə. ðˈɛn wˈi lˈɛft."},
    });
}

// Lead before a noun, the noun wound and update, Use giving an order.
TEST(ReadAloudTextTest, HeteronymsByTheirUse)
{
    expectReadings({
        {"The lead singer fell.",
         "ðə lˈid sˈɪŋəɹ fˈɛl."},
        {"We used to lead the lead mine.",
         "wˈi jˈust tə lˈid ðə lˈɛd mˈIn."},
        {"The wound healed fast.",
         "ðə wˈund hˈild fˈæst."},
        {"He wound the clock.",
         "hˈi wˈWnd ðə klˈɑk."},
        {"An update is ready.",
         "ɐn ˈʌpdˌAt ˈɪz ɹˈɛdi."},
        {"Please update the app.",
         "plˈiz əpdˈAt ði ˈæp."},
        {"Use the tool.",
         "jˈuz ðə tˈul."},
        {"Use of force is banned.",
         "jˌus ˈʌv fˈɔɹs ˈɪz bˈænd."},
        {"Use Wi-Fi at home.",
         "jˈuz wˈIfˌI ˈæt hˈOm."},
    });
}

// An abbreviation's full stop makes no pause inside a sentence, and one that may end a sentence
// keeps it before a capital; months read in full, a day after or before a month as an ordinal.
TEST(ReadAloudTextTest, AbbreviationsMakeNoPause)
{
    expectReadings({
        {"Main St. closes at 5 p.m. on Jan. 5 today.",
         "mˈAn stɹˈit klˈOzɪz ˈæt fˈIv pˈiˌɛm ˈɑn ʤˈænjuˌɛɹi fˈɪfθ tədˈA."},
        {"Visit St. Louis and Elm Dr. today, or see Dr. Jones at 10 a.m. sharp.",
         "vˈɪzət sˈAnt lˈuɪs ˈænd ˈɛlm dɹˈIv tədˈA, ˈɔɹ sˈi dˈɑktəɹ ʤˈOnz ˈæt tˈɛn ˈAˌɛm ʃˈɑɹp."},
        {"It ended at 5 p.m. Then we left.",
         "ˈɪt ˈɛndəd ˈæt fˈIv pˈiˌɛm. ðˈɛn wˈi lˈɛft."},
        {"Martin Luther King Jr. was born in Jan. and Acme Inc. grew.",
         "mˈɑɹtən lˈuθəɹ kˈɪŋ ʤˈunjəɹ wˈɑz bˈɔɹn ɪn ʤˈænjuˌɛɹi ˈænd ˈækmi ɪnkˈɔɹpəɹˌAtəd ɡɹˈu."},
        {"Ask for room no. 5 or ext. 12 now. No. I will not.",
         "ˈæsk fˈɔɹ ɹˈum nˈʌmbəɹ fˈIv ˈɔɹ ɪkstˈɛnʃən wˈʌn tˈu nˈW. nˈO. ˌI wˈɪl nˈɑt."},
        {"He lives at 12 Oak Ave. in town. I live on Main St.",
         "hˈi lˈɪvz ˈæt twˈɛlv ˈOk ˈævənˌu ɪn tˈWn. ˌI lˈɪv ˈɑn mˈAn stɹˈit."},
        {"Our address is 1600 Pennsylvania Ave. NW, Washington.",
         "ˈWəɹ ədɹˈɛs ˈɪz sɪkstˈin hˈʌndɹəd pˌɛnsəlvˈAnjə ˈævənˌu ˈɛndˌʌbəlju, wˈɑʃɪŋtən."},
        {"We met on Jan 5, 2024 and March 3 and Sept. 21st and May 1.",
         "wˈi mˈɛt ˈɑn ʤˈænjuˌɛɹi fˈɪfθ, twˈɛnti twˈɛnti fˈɔɹ ˈænd mˈɑɹʧ θˈɜɹd ˈænd sɛptˈɛmbəɹ twˈɛnti fˈɜɹst ˈænd "
         "mˈA fˈɜɹst."},
        {"It opens on 5 January 2025 or 21 Feb. Then it closes.",
         "ˈɪt ˈOpənz ˈɑn ðə fˈɪfθ ˈʌv ʤˈænjuˌɛɹi twˈɛnti twˈɛnti fˈIv ˈɔɹ ðə twˈɛnti fˈɜɹst ˈʌv fˈɛbɹəəɹi. ðˈɛn ˈɪt "
         "klˈOzɪz."},
        {"Open Mon.–Fri. 9–5 and Saturday-Sunday, see pp. 10–12 and p. 5 in Rm. 204.",
         "ˈOpən mˈʌndi tə fɹˈIdi nˈIn tə fˈIv ˈænd sˈætəɹdi tə sˈʌndˌA, sˈi pˈAʤəz tˈɛn tə twˈɛlv ˈænd pˈAʤ fˈIv ɪn ɹˈum "
         "tˈu hˈʌndɹəd fˈɔɹ."},
        // A dotted initialism before small letters, no pause; kept: a capital after "No.", a month's
        // name with no day.
        {"He lives in the U.S. now.",
         "hˈi lˈɪvz ɪn ðə jˈuˌɛs nˈW."},
        {"In May we rest.",
         "ɪn mˈA wˈi ɹˈɛst."},
        {"We orbit the Sun. In Jan. and Feb., on Sun. or Sat., we rest.",
         "wˈi ˈɔɹbət ðə sˈʌn. ɪn ʤˈænjuˌɛɹi ˈænd fˈɛbɹəəɹi, ˈɑn sˈʌndˌA ˈɔɹ sˈætəɹdi, wˈi ɹˈɛst."},
    });
}

// A range of times reads "to" in one style for both ends, a duration its hours, minutes and
// seconds, a colon between other numbers "to"; no colon or dash is a pause.
TEST(ReadAloudTextTest, TimeRangesDurationsAndRatios)
{
    expectReadings({
        {"Open 9:00–17:00 and 10:30–12:00 and 9am-5pm today.",
         "ˈOpən nˈIn tə sˈɛvəntˌin hˈʌndɹəd ˈænd tˈɛn θˈɜɹdi tə twˈɛlv ˈænd nˈIn ˈAˌɛm tə fˈIv pˈiˌɛm tədˈA."},
        {"We work 9:00-5:00 or 8:30 a.m.–4:30 p.m. or 22:00–06:00 or 3-4pm daily.",
         "wˈi wˈɜɹk nˈIn tə fˈIv ˈɔɹ ˈAt θˈɜɹdi ˈAˌɛm tə fˈɔɹ θˈɜɹdi pˈiˌɛm ˈɔɹ twˈɛnti tˈu tə sˈɪks hˈʌndɹəd ˈɔɹ θɹˈi "
         "tə fˈɔɹ pˈiˌɛm dˈAli."},
        {"It took 1:02:45 and 3:45:12 and 0:00:30 and 2:00:00 in all.",
         "ˈɪt tˈʊk wˈʌn ˈWəɹ tˈu mˈɪnəts ˈænd fˈɔɹti fˈIv sˈɛkəndz ˈænd θɹˈi ˈWəɹz fˈɔɹti fˈIv mˈɪnəts ˈænd twˈɛlv "
         "sˈɛkəndz ˈænd θˈɜɹdi sˈɛkəndz ˈænd tˈu ˈWəɹz ɪn ˈɔl."},
        {"Use 16:9 or 3:1 or 4:3 or 1:100 now, it won 2:1 today.",
         "jˈuz sɪkstˈin tə nˈIn ˈɔɹ θɹˈi tə wˈʌn ˈɔɹ fˈɔɹ tə θɹˈi ˈɔɹ wˈʌn tə wˈʌn hˈʌndɹəd nˈW, ˈɪt wˈʌn tˈu tə wˈʌn "
         "tədˈA."},
        {"Meet at 10:30 a.m. sharp or at 7:15 p.m. Then we eat.",
         "mˈit ˈæt tˈɛn θˈɜɹdi ˈAˌɛm ʃˈɑɹp ˈɔɹ ˈæt sˈɛvən fɪftˈin pˈiˌɛm. ðˈɛn wˈi ˈit."},
        {"The show airs at 8:00 PM EST on Oct. 12.",
         "ðə ʃˈO ˈɛɹz ˈæt ˈAt pˈiˌɛm ˈiˌɛstˌi ˈɑn ɑktˈObəɹ twˈɛlfθ."},
        {"The show runs 1h 30m or 2h15min or 1h 5m 30s on a 1:50,000 map.",
         "ðə ʃˈO ɹˈʌnz wˈʌn ˈWəɹ θˈɜɹdi mˈɪnəts ˈɔɹ tˈu ˈWəɹz fɪftˈin mˈɪnəts ˈɔɹ wˈʌn ˈWəɹ fˈIv mˈɪnəts ˈænd θˈɜɹdi "
         "sˈɛkəndz ˈɑn ɐ wˈʌn tə fˈɪfti θˈWzənd mˈæp."},
        // Kept: a range of bare numbers, a single time.
        {"Read pages 10-20 by 7:00 now.",
         "ɹˈid pˈAʤəz tˈɛn tə twˈɛnti bˈI sˈɛvən əklˈɑk nˈW."},
    });
}

// A scale letter after a number reads as its word, before the currency of an amount; "4K" stays
// the letter.
TEST(ReadAloudTextTest, NumbersWithAScaleLetter)
{
    expectReadings({
        {"It has 1.2M views and $3.4B in sales, $5k or £10k.",
         "ˈɪt hˈæz wˈʌn pYnt tˈu mˈɪljən vjˈuz ˈænd θɹˈi pYnt fˈɔɹ bˈɪljən dˈɑləɹz ɪn sˈAlz, fˈIv θˈWzənd dˈɑləɹz ˈɔɹ "
         "tˈɛn θˈWzənd pˈWndz."},
        {"We raised $1.5 million and €2.5bn and £5m today.",
         "wˈi ɹˈAzd wˈʌn pYnt fˈIv mˈɪljən dˈɑləɹz ˈænd tˈu pYnt fˈIv bˈɪljən jˈuɹOz ˈænd fˈIv mˈɪljən pˈWndz tədˈA."},
        {"A 7B model with 2.5K stars and 10k steps, 3T tokens.",
         "ɐ sˈɛvən bˈɪljən mˈɑdəl wˈɪð tˈu pYnt fˈIv θˈWzənd stˈɑɹz ˈænd tˈɛn θˈWzənd stˈɛps, θɹˈi tɹˈɪljən tˈOkənz."},
        {"The app hit 250K downloads and the 10K run on a 4K screen.",
         "ði ˈæp hˈɪt tˈu hˈʌndɹəd fˈɪfti θˈWzənd dˈWnlOdz ˈænd ðə tˈɛn kˈA ɹˈʌn ˈɑn ɐ fˈɔɹ kˈA skɹˈin."},
        // Kept: the screen, a race, a temperature, money without a scale.
        {"Our office at 221B Baker St. has 3M views.",
         "ˈWəɹ ˈɔfəs ˈæt tˈu hˈʌndɹəd twˈɛnti wˈʌn bˈi bˈAkəɹ stɹˈit hˈæz θɹˈi mˈɪljən vjˈuz."},
        {"The 4K screen, the 5K run at 300 K and $3.50 today.",
         "ðə fˈɔɹ kˈA skɹˈin, ðə fˈIv kˈA ɹˈʌn ˈæt θɹˈi hˈʌndɹəd kˈɛlvənz ˈænd θɹˈi dˈɑləɹz ˈænd fˈɪfti sˈɛnts tədˈA."},
    });
}

// A currency sign reads as the unit its Unicode name gives, a currency's code as its name; before
// or after the amount.
TEST(ReadAloudTextTest, CurrencySignsAndCodesByTheirNames)
{
    expectReadings({
        {"Pay ₹500 or ₩1000 or ₽20 or ₺5 or ₫100 or CHF 20 or 20 CHF now.",
         "pˈA fˈIv hˈʌndɹəd ɹupˈiz ˈɔɹ wˈʌn θˈWzənd wˈʌn ˈɔɹ twˈɛnti ɹˈubəlz ˈɔɹ fˈIv lˈɪɹə ˈɔɹ wˈʌn hˈʌndɹəd dˈɔŋ ˈɔɹ "
         "twˈɛnti swˈɪs fɹˈæŋks ˈɔɹ twˈɛnti swˈɪs fɹˈæŋks nˈW."},
        {"It costs ₹1 or 1 USD or USD 5 or 50¢ or ฿200.",
         "ˈɪt kˈɑsts wˈʌn ɹupˈi ˈɔɹ wˈʌn jˈuˌɛs dˈɑləɹ ˈɔɹ fˈIv jˈuˌɛs dˈɑləɹz ˈɔɹ fˈɪfti sˈɛnts ˈɔɹ tˈu hˈʌndɹəd bˈɑt."},
        {"Prices range from $10–$20 or €5-€8 or $1-2M or £3–5k.",
         "pɹˈIsəz ɹˈAnʤ fɹˈʌm tˈɛn tə twˈɛnti dˈɑləɹz ˈɔɹ fˈIv tʊ ˈAt jˈuɹOz ˈɔɹ wˈʌn tə tˈu mˈɪljən dˈɑləɹz ˈɔɹ θɹˈi tə "
         "fˈIv θˈWzənd pˈWndz."},
        {"It costs ₹1,499/month or £9.99/month or $5/mo or $1,200/yr.",
         "ˈɪt kˈɑsts wˈʌn θˈWzənd fˈɔɹ hˈʌndɹəd nˈInti nˈIn ɹupˈiz pˈɜɹ mˈʌnθ ˈɔɹ nˈIn pˈWndz ˈænd nˈInti nˈIn pˈɛns pˈɜɹ "
         "mˈʌnθ ˈɔɹ fˈIv dˈɑləɹz pˈɜɹ mˈʌnθ ˈɔɹ wˈʌn θˈWzənd tˈu hˈʌndɹəd dˈɑləɹz pˈɜɹ jˈɪɹ."},
        // Unit words the dictionaries lack are read by the letter rules.
        {"It costs ₴50 or ₪20 or ₸1.", "ˈɪt kˈɑsts fˈɪfti hɹˈɪvniəz ˈɔɹ twˈɛnti ʃˈɛkəlz ˈɔɹ wˈʌn tˈɛnʤ."},
        // Kept: the signs number reading knows, and capitals that are no currency's code.
        {"It costs $5 now and ¥1,200 and 15€, the TOP 10 and ABC 5.",
         "ˈɪt kˈɑsts fˈIv dˈɑləɹz nˈW ˈænd wˈʌn θˈWzənd tˈu hˈʌndɹəd jˈɛn ˈænd fɪftˈin jˈuɹOz, ðə tˈɑp tˈɛn ˈænd "
         "ˈAbˌisˌi fˈIv."},
    });
}

// Data rates and sizes, and the units of chips, sound and screens.
TEST(ReadAloudTextTest, UnitsOfDataAndDevices)
{
    expectReadings({
        {"It runs at 100 Mbps or 2 GB/s or 1 Gbps with 512 kB and 4 MiB and 16 GiB.",
         "ˈɪt ɹˈʌnz ˈæt wˈʌn hˈʌndɹəd mˈɛɡəbɪts pˈɜɹ sˈɛkənd ˈɔɹ tˈu ɡˈɪɡəbˌIts pˈɜɹ sˈɛkənd ˈɔɹ wˈʌn ɡˈɪɡəbˌɪt pˈɜɹ "
         "sˈɛkənd wˈɪð fˈIv hˈʌndɹəd twˈɛlv kˈɪlObˌIts ˈænd fˈɔɹ mˈɛbibˌIts ˈænd sɪkstˈin ɡˈɪbibˌIts."},
        {"A 3.5 GHz chip draws 500 mA from a 5000 mAh cell and 2 kWh a day.",
         "ɐ θɹˈi pYnt fˈIv ɡˈɪɡəhˌɛɹts ʧˈɪp dɹˈɔz fˈIv hˈʌndɹəd mˈɪliˌæmps fɹˈʌm ɐ fˈIv θˈWzənd mˈɪliˌæmp ˈWəɹz sˈɛl "
         "ˈænd tˈu kˈɪləwˌɑt ˈWəɹz ɐ dˈA."},
        {"It plays at 60 fps, waits 5 µs and 10 ns, makes 85 dB on a 1080 px screen.",
         "ˈɪt plˈAz ˈæt sˈɪksti fɹˈAmz pˈɜɹ sˈɛkənd, wˈAts fˈIv mˈIkɹOsˌɛkəndz ˈænd tˈɛn nənˈOsəkəndz, mˈAks ˈAti fˈIv "
         "dˈɛsəbəlz ˈɑn ɐ wˈʌn θˈWzənd ˈAti pˈɪksəlz skɹˈin."},
        {"He is 6 ft. tall, rests 2 hrs and 30 sec, then runs at 3 m/s.",
         "hˈi ˈɪz sˈɪks fˈit tˈɔl, ɹˈɛsts tˈu ˈWəɹz ˈænd θˈɜɹdi sˈɛkəndz, ðˈɛn ɹˈʌnz ˈæt θɹˈi mˈitəɹz pˈɜɹ sˈɛkənd."},
        {"It is 12 in. wide and 5 in my bag.",
         "ˈɪt ˈɪz twˈɛlv ˈɪnʧəz wˈId ˈænd fˈIv ɪn mˈI bˈæɡ."},
        {"Mix 2 tbsp. of oil and 1 tsp salt, then run the 100m in 9.58s.",
         "mˈɪks tˈu tˌAbəlspˈunz ˈʌv ˈYl ˈænd wˈʌn tˌispˈun sˈɔlt, ðˈɛn ɹˈʌn ðə wˈʌn hˈʌndɹəd mˈitəɹz ɪn nˈIn pYnt fˈIv "
         "ˈAt sˈɛkəndz."},
        // Kept: sizes and a speed read before.
        {"The disk holds 2 TB, the file 700 KB, and it ran at 80 km/h.",
         "ðə dˈɪsk hˈOldz tˈu tˈɛɹəbIts, ðə fˈIl sˈɛvən hˈʌndɹəd kˈɪlObˌIts, ˈænd ˈɪt ɹˈæn ˈæt ˈAti kəlˈɑmətəɹz pˈɜɹ "
         "ˈWəɹ."},
    });
}

// A unit after a number is a metric prefix on a base unit, a power, a unit per another or a
// customary unit, singular after one; a letter that is no unit there stays a letter.
TEST(ReadAloudTextTest, UnitsComposeFromPrefixAndBase)
{
    expectReadings({
        {"Add 40 µL, 5 mmol/L and 90 mg/dL, then 1 dL of it.",
         "ˈæd fˈɔɹti mˈIkɹOlitəɹz, fˈIv mˈɪlimˌOlz pˈɜɹ lˈitəɹ ˈænd nˈInti mˈɪləɡɹˌæmz pˈɜɹ dˌɛsəlˈitəɹ, ðˈɛn "
         "wˈʌn dˌɛsəlˈitəɹ ˈʌv ˈɪt."},
        {"It covers 1,200 sq m or 1 sq. ft. and 30 m² or 3 cu ft and 5 cm³.",
         "ˈɪt kˈʌvəɹz wˈʌn θˈWzənd tˈu hˈʌndɹəd skwˈɛɹ mˈitəɹz ˈɔɹ wˈʌn skwˈɛɹ fˈʊt ˈænd θˈɜɹdi skwˈɛɹ mˈitəɹz "
         "ˈɔɹ θɹˈi kjˈubɪk fˈit ˈænd fˈIv kjˈubɪk sˌɛntəmˈitəɹz."},
        {"The grid made 3 TWh and 1 GWh with a 2 GW plant at 12 MPa or 1 kPa.",
         "ðə ɡɹˈɪd mˈAd θɹˈi tˈɛɹəwˌɑt ˈWəɹz ˈænd wˈʌn ɡˈɪɡəwˌɑt ˈWəɹ wˈɪð ɐ tˈu ɡˈɪɡəwˌɑts plˈænt ˈæt twˈɛlv "
         "mˈɛɡəpæskˌælz ˈɔɹ wˈʌn kˈɪləpæskˌæl."},
        {"Air is 1013 hPa at 25 µg/m³ and the tire 30 psi.",
         "ˈɛɹ ˈɪz wˈʌn θˈWzənd θˈɜɹtˌin hˈɛktOpæskˌælz ˈæt twˈɛnti fˈIv mˈIkɹOɡɹˌæmz pˈɜɹ kjˈubɪk mˈitəɹ ˈænd "
         "ðə tˈIəɹ θˈɜɹdi pˈWndz fˈɔɹs pˈɜɹ skwˈɛɹ ˈɪnʧ."},
        {"It fell at 9.8 m/s², poured 60 L/min and moved 3 ft/s.",
         "ˈɪt fˈɛl ˈæt nˈIn pYnt ˈAt mˈitəɹz pˈɜɹ sˈɛkənd skwˈɛɹd, pˈɔɹd sˈɪksti lˈitəɹz pˈɜɹ mˈɪnət ˈænd "
         "mˈuvd θɹˈi fˈit pˈɜɹ sˈɛkənd."},
        {"The cell gives 3.7 V at 2 Ah or 1 mAh and 20 µA.",
         "ðə sˈɛl ɡˈɪvz θɹˈi pYnt sˈɛvən vˈOlts ˈæt tˈu ˈæmp ˈWəɹz ˈɔɹ wˈʌn mˈɪliˌæmp ˈWəɹ ˈænd twˈɛnti "
         "mˈIkɹOˌæmps."},
        {"It takes 50 kJ, 2 kcal, 1 eV and 1.2 MeV to lift 10 kN.",
         "ˈɪt tˈAks fˈɪfti kˈɪləʤˌulz, tˈu kˈɪləkˌæləɹiz, wˈʌn ɪlˈɛktɹɑn vˈOlt ˈænd wˈʌn pYnt tˈu "
         "mˈɛɡəɪlˌɛktɹɑn vˈOlts tə lˈɪft tˈɛn kˈɪlənˌutənz."},
        {"Fit a 10 kΩ, a 1 MΩ and a 4.7 kohm resistor at 3 A and 5 N.",
         "fˈɪt ɐ tˈɛn kˈɪləˌOmz, ɐ wˈʌn mˈɛɡəˌOm ˈænd ɐ fˈɔɹ pYnt sˈɛvən kˈɪləˌOmz ɹɪzˈɪstəɹ ˈæt θɹˈi ˈæmps "
         "ˈænd fˈIv nˈutənz."},
        {"Fit a 220 Ω and a 2 kΩ resistor.", "fˈɪt ɐ tˈu hˈʌndɹəd twˈɛnti ˈOmz ˈænd ɐ tˈu kˈɪləˌOmz ɹɪzˈɪstəɹ."},
        {"It has 5 nmol, 1 mol, 3 pg, 2 mcg and a 10 ns pulse.",
         "ˈɪt hˈæz fˈIv nˈænOmˌOlz, wˈʌn mˈOl, θɹˈi pˈikOɡɹˌæmz, tˈu mˈIkɹOɡɹˌæmz ˈænd ɐ tˈɛn nənˈOsəkəndz "
         "pˈʌls."},
        {"It moved 1 Gbit at 2 Mbit/s, uses 200 kWh/yr and 5 GB/mo.",
         "ˈɪt mˈuvd wˈʌn ɡˈɪɡəbˌɪt ˈæt tˈu mˈɛɡəbɪts pˈɜɹ sˈɛkənd, jˈuzɪz tˈu hˈʌndɹəd kˈɪləwˌɑt ˈWəɹz pˈɜɹ "
         "jˈɪɹ ˈænd fˈIv ɡˈɪɡəbˌIts pˈɜɹ mˈʌnθ."},
        {"Fill 2 gal, 1 qt and 1 fl. oz. of it for 30 mpg at 60 kph.",
         "fˈɪl tˈu ɡˈælənz, wˈʌn kwˈɔɹt ˈænd wˈʌn flˈuəd ˈWns ˈʌv ˈɪt fˈɔɹ θˈɜɹdi mˈIlz pˈɜɹ ɡˈælən ˈæt "
         "sˈɪksti kəlˈɑmətəɹz pˈɜɹ ˈWəɹ."},
        {"It is 5 ac and 3 nmi at 12 kn.",
         "ˈɪt ˈɪz fˈIv ˈAkəɹz ˈænd θɹˈi nˈɔtəkəl mˈIlz ˈæt twˈɛlv nˈɑts."},
        // Kept: letters that are no units, and units read before.
        {"I'm sure the 5 in my bag weigh 3 g, and at 5 pm the 4K screen ran 10s of tests.",
         "ˈIm ʃˈʊɹ ðə fˈIv ɪn mˈI bˈæɡ wˈA θɹˈi ɡɹˈæmz, ˈænd ˈæt fˈIv pˈiˌɛm ðə fˈɔɹ kˈA skɹˈin ɹˈæn tˈɛnz ˈʌv "
         "tˈɛsts."},
        {"Visit the shop at 100 W Main St, see Plan 5 B and 64 bit code.",
         "vˈɪzət ðə ʃˈɑp ˈæt wˈʌn hˈʌndɹəd dˈʌbəlju mˈAn stɹˈit, sˈi plˈæn fˈIv bˈi ˈænd sˈɪksti fˈɔɹ bˈɪt "
         "kˈOd."},
        {"It drew 5 A and the fuse is 10A.",
         "ˈɪt dɹˈu fˈIv ˈæmps ˈænd ðə fjˈuz ˈɪz tˈɛn ˈA."},
    });
}

// A number times a power of ten, and a number to a power.
TEST(ReadAloudTextTest, ScientificNotationAndPowers)
{
    expectReadings({
        {"It is 6.022e23 or 6.022×10^23 or 6.022 x 10²³ atoms.",
         "ˈɪt ˈɪz sˈɪks pYnt zˈɪɹO tˈu tˈu tˈImz tˈɛn tə ðə twˈɛnti θˈɜɹd ˈɔɹ sˈɪks pYnt zˈɪɹO tˈu tˈu tˈImz tˈɛn tə ðə "
         "twˈɛnti θˈɜɹd ˈɔɹ sˈɪks pYnt zˈɪɹO tˈu tˈu tˈImz tˈɛn tə ðə twˈɛnti θˈɜɹd ˈætəmz."},
        {"A charge of 1.6e-19 and 2.5e+3 and 10^2 and 3^3 and 2^10.",
         "ɐ ʧˈɑɹʤ ˈʌv wˈʌn pYnt sˈɪks tˈImz tˈɛn tə ðə mˈInəs nˈIntˌinθ ˈænd tˈu pYnt fˈIv tˈImz tˈɛn tə ðə θˈɜɹd ˈænd "
         "tˈɛn tə ðə sˈɛkənd ˈænd θɹˈi kjˈubd ˈænd tˈu tə ðə tˈɛnθ."},
        // Kept: a decimal with its unit.
        {"Use 1e6 steps at 9.81 m.",
         "jˈuz wˈʌn tˈImz tˈɛn tə ðə sˈɪksθ stˈɛps ˈæt nˈIn pYnt ˈAt wˈʌn mˈitəɹz."},
    });
}

// Telephone numbers in their common forms, extensions and postal codes after a state, digit by
// digit; the dots, hyphens and brackets between the groups no pause of their own.
TEST(ReadAloudTextTest, TelephoneNumbersAndPostalCodesInEveryForm)
{
    expectReadings({
        {"Call 1-800-273-8255 or (02) 9374 4000 ext. 12 now.",
         "kˈɔl wˈʌn, ˈAt ˈO ˈO, tˈu sˈɛvən θɹˈi, ˈAt tˈu fˈIv fˈIv ˈɔɹ ˈO tˈu, nˈIn θɹˈi sˈɛvən fˈɔɹ, fˈɔɹ ˈO ˈO ˈO "
         "ɪkstˈɛnʃən wˈʌn tˈu nˈW."},
        {"Ring (020) 7946 0958 or 1 (800) 555-0199 x204 today.",
         "ɹˈɪŋ ˈO tˈu ˈO, sˈɛvən nˈIn fˈɔɹ sˈɪks, ˈO nˈIn fˈIv ˈAt ˈɔɹ wˈʌn, ˈAt ˈO ˈO, fˈIv fˈIv fˈIv, ˈO wˈʌn nˈIn nˈIn "
         "ɪkstˈɛnʃən tˈu ˈO fˈɔɹ tədˈA."},
        {"Ring 020 7946 0958 or 0161 496 0000 today.",
         "ɹˈɪŋ ˈO tˈu ˈO, sˈɛvən nˈIn fˈɔɹ sˈɪks, ˈO nˈIn fˈIv ˈAt ˈɔɹ ˈO wˈʌn sˈɪks wˈʌn, fˈɔɹ nˈIn sˈɪks, ˈO ˈO ˈO ˈO "
         "tədˈA."},
        {"Call 1 800 555 0199 today.",
         "kˈɔl wˈʌn, ˈAt ˈO ˈO, fˈIv fˈIv fˈIv, ˈO wˈʌn nˈIn nˈIn tədˈA."},
        {"Write to Washington, DC 20500 or San Francisco, CA 94103-1234 or Austin, Texas 78701.",
         "ɹˈIt tə wˈɑʃɪŋtən, dˈisˌi tˈu ˈO fˈIv ˈO ˈO ˈɔɹ sˈæn fɹænsˈɪskO, sˈiˌA nˈIn fˈɔɹ wˈʌn ˈO θɹˈi, wˈʌn tˈu θɹˈi fˈɔɹ "
         "ˈɔɹ ˈɔstən, tˈɛksəs sˈɛvən ˈAt sˈɛvən ˈO wˈʌn."},
        {"The ZIP code 10001 is in New York 10001.",
         "ðə zˈɪp kˈOd wˈʌn ˈO ˈO ˈO wˈʌn ˈɪz ɪn nˈu jˈɔɹk wˈʌn ˈO ˈO ˈO wˈʌn."},
        // Kept: a range of round numbers, a count after a state, a number after "No.".
        {"Read pages 300-1200 tonight, in CA 2000 people live, at No. 10.",
         "ɹˈid pˈAʤəz θɹˈi hˈʌndɹəd tə twˈɛlv hˈʌndɹəd tənˈIt, ɪn kˈʌ tˈu θˈWzənd pˈipəl lˈIv, ˈæt nˈʌmbəɹ tˈɛn."},
    });
}

// A numeral after a numbered thing reads as a cardinal, after a ruler's name as an ordinal, the
// single letters I, V and X included; other capitals stay letters.
TEST(ReadAloudTextTest, RomanNumeralsOfEverySize)
{
    expectReadings({
        {"In World War I and Super Bowl LVIII and Part II and Chapter V.",
         "ɪn wˈɜɹld wˈɔɹ wˈʌn ˈænd sˈupəɹ bˈOl fˈɪfti ˈAt ˈænd pˈɑɹt tˈu ˈænd ʧˈæptəɹ fˈIv."},
        {"Henry V and Elizabeth I ruled, and Pius X and Leo XIII and Charles I of England.",
         "hˈɛnɹi ðə fˈɪfθ ˈænd ɪlˈɪzəbəθ ðə fˈɜɹst ɹˈuld, ˈænd pˈIəs ðə tˈɛnθ ˈænd lˈiO ðə θˈɜɹtˌinθ ˈænd ʧˈɑɹlz ðə fˈɜɹst "
         "ˈʌv ˈɪŋɡlənd."},
        {"Read Act I, Scene II and Type I and Phase III and Mark IV and Level C now.",
         "ɹˈid ˈækt wˈʌn, sˈin tˈu ˈænd tˈIp wˈʌn ˈænd fˈAz θɹˈi ˈænd mˈɑɹk fˈɔɹ ˈænd lˈɛvəl sˈi nˈW."},
        // Kept: the pronoun after a name, and capitals that are no numerals.
        {"Then Henry I think left.",
         "ðˈɛn hˈɛnɹi ˌI θˈɪŋk lˈɛft."},
        {"When I met Charles I was happy.",
         "wˈɛn ˌI mˈɛt ʧˈɑɹlz ˌI wˈɑz hˈæpi."},
        {"Washington DC and my CV and size XL and the LCD and a Civil War.",
         "wˈɑʃɪŋtən dˈisˌi ˈænd mˈI sˈivˌi ˈænd sˈIz ˈɛksˌɛl ˈænd ði ˈɛlsˌidˌi ˈænd ɐ sˈɪvəl wˈɔɹ."},
    });
}

// In a domain, a mail address or a web address every mark is read, a hyphen "dash" and an
// underscore "underscore", so that the listener can write it down; known pieces read as words,
// unknown ones spelled, "www" letter by letter. Hyphenated words outside addresses as before.
TEST(ReadAloudTextTest, HyphenatedDomainsAndDottedMailNames)
{
    expectReadings({
        {"Mail help-desk@acme-corp.com or sales@my-shop.example.org today.",
         "mˈAl hˈɛlp dˌæʃ dˈɛsk ˈæt ˈækmi dˌæʃ kˈɔɹp dˌɑt kˈɑm ˈɔɹ sˈAlz ˈæt mˈI dˌæʃ ʃˈɑp dˌɑt ɪɡzˈæmpəl dˌɑt ˈɔɹɡ "
         "tədˈA."},
        {"Visit acme-corp.com or my-site.io today.",
         "vˈɪzət ˈækmi dˈæʃ kˈɔɹp dˈɑt kˈɑm ˈɔɹ mˈI dˈæʃ sˈIt dˈɑt ˈIˌO tədˈA."},
        {"See www.my-site.org or https://my-site.org/docs today.",
         "sˈi dˈʌbəljudˌʌbəljudˌʌbəlju dˌɑt mˈI dˌæʃ sˈIt dˌɑt ˈɔɹɡ ˈɔɹ mˈI dˌæʃ sˈIt dˌɑt ˈɔɹɡ slˌæʃ dˈɑks tədˈA."},
        {"Open https://example.com/user_guide/getting-started or www.example.com now.",
         "ˈOpən ɪɡzˈæmpəl dˌɑt kˈɑm slˌæʃ jˈuzəɹ ˈʌndəɹskˌɔɹ ɡˈId slˌæʃ ɡˈɛtɪŋ dˌæʃ stˈɑɹtəd ˈɔɹ "
         "dˈʌbəljudˌʌbəljudˌʌbəlju dˌɑt ɪɡzˈæmpəl dˌɑt kˈɑm nˈW."},
        {"Mail jane_doe@my-shop.com or zq-xv@acme-corp.com and open my-notes.txt today.",
         "mˈAl ʤˈAn ˈʌndəɹskˌɔɹ dˈO ˈæt mˈI dˌæʃ ʃˈɑp dˌɑt kˈɑm ˈɔɹ zˈikjˌu dˌæʃ ˈɛksvˌi ˈæt ˈækmi dˌæʃ kˈɔɹp dˌɑt "
         "kˈɑm ˈænd ˈOpən mˈI dˈæʃ nˈOts dˈɑt tˈiˌɛkstˌi tədˈA."},
        // Kept: addresses without hyphens, with digits or underscores, and hyphenated words.
        {"Mail first.last@mail.example.co.uk or bob+news@example.com now.",
         "mˈAl fˈɜɹst dˌɑt lˈæst ˈæt mˈAl dˌɑt ɪɡzˈæmpəl dˌɑt sˈiˌO dˌɑt jˈukˌA ˈɔɹ bˈɑb plˈʌs nˈuz ˈæt ɪɡzˈæmpəl dˌɑt "
         "kˈɑm nˈW."},
        {"Mail (team42@example.com) or jane_doe@example.com now.",
         "mˈAl (tˈim fˈɔɹti tˈu ˈæt ɪɡzˈæmpəl dˌɑt kˈɑm) ˈɔɹ ʤˈAn ˈʌndəɹskˌɔɹ dˈO ˈæt ɪɡzˈæmpəl dˌɑt kˈɑm nˈW."},
        {"Turn on Wi-Fi, get a well-known X-ray at the Zorp-based clinic.",
         "tˈɜɹn ˈɑn wˈIfˌI, ɡˈɛt ɐ wˈɛlnOn ˈɛks ɹˈA ˈæt ðə zˈiˌOˌɑɹpˌi bˈAst klˈɪnɪk."},
    });
}
