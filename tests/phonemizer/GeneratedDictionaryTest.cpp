// Lookups on the dictionaries generated from Debian's pronunciation data: each expected reading
// follows from the festlex-cmu entry by the symbol mapping and the stress rule.

#include "Lexicon.h"
#include "NumberWords.h"
#include "PhonemizerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// One lookup: a word with its tag and optional currency sign, and the complete phoneme string it
// has to give.
struct Row {
    const char* text;
    // The tag picks the reading where a word has several, so the same text may stand in more than
    // one row.
    const char* tag;
    // An empty string means no currency. The test reads the first character, so this must not be
    // null.
    const char* currency;
    const char* expected;
};

// Rows are looked up independently, so their order has no meaning. Several words appear under two
// or three tags: "record" is stressed on its first vowel as a noun and on its second as a verb,
// and "lead" in the past reads like the noun. Numbers follow their form: 1984 is read in pairs as
// a year, 1000 as "one thousand", and 1990s with a plural ending. With a dollar sign, 1.50 gives
// "one dollar and fifty cents", while 0.99 leaves out the dollars and gives "ninety nine cents".
const Row rows[] = {
        {"hello", "NN", "", "həlˈO"},
        {"world", "NN", "", "wˈɜɹld"},
        {"computer", "NN", "", "kəmpjˈutəɹ"},
        {"phone", "NN", "", "fˈOn"},
        {"water", "NN", "", "wˈɔtəɹ"},
        {"people", "NN", "", "pˈipəl"},
        {"family", "NN", "", "fˈæməli"},
        {"question", "NN", "", "kwˈɛsʧən"},
        {"answer", "NN", "", "ˈænsəɹ"},
        {"music", "NN", "", "mjˈuzɪk"},
        {"voice", "NN", "", "vˈYs"},
        {"language", "NN", "", "lˈæŋɡwəʤ"},
        {"because", "NN", "", "bɪkˈɔz"},
        {"about", "NN", "", "əbˈWt"},
        {"banana", "NN", "", "bənˈænə"},
        {"potato", "NN", "", "pətˈAtˌO"},
        {"tomato", "NN", "", "təmˈAtˌO"},
        {"yesterday", "NN", "", "jˈɛstəɹdˌA"},
        {"tomorrow", "NN", "", "təmˈɑɹˌO"},
        {"beautiful", "NN", "", "bjˈutəfəl"},
        {"important", "NN", "", "ɪmpˈɔɹtənt"},
        {"information", "NN", "", "ˌɪnfəɹmˈAʃən"},
        {"university", "NN", "", "jˌunəvˈɜɹsəti"},
        {"education", "NN", "", "ˌɛʤəkˈAʃən"},
        {"organization", "NN", "", "ˌɔɹɡənəzˈAʃən"},
        {"photograph", "NN", "", "fˈOtəɡɹˌæf"},
        {"photography", "NN", "", "fətˈɑɡɹəfi"},
        {"dictionary", "NN", "", "dˈɪkʃənˌɛɹi"},
        {"necessary", "NN", "", "nˈɛsəsˌɛɹi"},
        {"celebrate", "NN", "", "sˈɛləbɹˌAt"},
        {"understand", "NN", "", "ˌʌndəɹstˈænd"},
        {"afternoon", "NN", "", "ˌæftəɹnˈun"},
        {"employee", "NN", "", "ɛmplˈYi"},
        {"unique", "NN", "", "junˈik"},
        {"technique", "NN", "", "tɛknˈik"},
        {"aardvark", "NN", "", "ˈɑɹdvˌɑɹk"},
        {"abalone", "NN", "", "ˌæbəlˈOni"},
        {"chocolate", "NN", "", "ʧˈɔklət"},
        {"animal", "NN", "", "ˈænəməl"},
        {"elephant", "NN", "", "ˈɛləfənt"},
        {"giraffe", "NN", "", "ʤəɹˈæf"},
        {"penguin", "NN", "", "pˈɛŋɡwən"},
        {"kitchen", "NN", "", "kˈɪʧən"},
        {"window", "NN", "", "wˈɪndO"},
        {"garden", "NN", "", "ɡˈɑɹdən"},
        {"mountain", "NN", "", "mˈWntən"},
        {"river", "NN", "", "ɹˈɪvəɹ"},
        {"ocean", "NN", "", "ˈOʃən"},
        {"island", "NN", "", "ˈIlənd"},
        {"country", "NN", "", "kˈʌntɹi"},
        {"village", "NN", "", "vˈɪləʤ"},
        {"street", "NN", "", "stɹˈit"},
        {"house", "NN", "", "hˈWs"},
        {"building", "NN", "", "bˈɪldɪŋ"},
        {"bridge", "NN", "", "bɹˈɪʤ"},
        {"school", "NN", "", "skˈul"},
        {"teacher", "NN", "", "tˈiʧəɹ"},
        // The verb "entrance" with the American vowel of "entranced", the noun as before.
        {"entrance", "VB", "", "ɛntɹˈæns"},
        {"entrance", "NN", "", "ˈɛntɹəns"},
        {"student", "NN", "", "stˈudənt"},
        {"doctor", "NN", "", "dˈɑktəɹ"},
        {"nurse", "NN", "", "nˈɜɹs"},
        {"hospital", "NN", "", "hˌɑspˈɪtəl"},
        {"medicine", "NN", "", "mˈɛdəsən"},
        {"science", "NN", "", "sˈIəns"},
        {"history", "NN", "", "hˈɪstəɹi"},
        {"mathematics", "NN", "", "mˌæθəmˈætɪks"},
        {"physics", "NN", "", "fˈɪzɪks"},
        {"chemistry", "NN", "", "kˈɛməstɹi"},
        {"biology", "NN", "", "bIˈɑləʤi"},
        {"economy", "NN", "", "ɪkˈɑnəmi"},
        {"politics", "NN", "", "pˈɑlətˌɪks"},
        {"government", "NN", "", "ɡˈʌvəɹmənt"},
        {"president", "NN", "", "pɹˈɛzədˌɛnt"},
        {"election", "NN", "", "ɪlˈɛkʃən"},
        {"democracy", "NN", "", "dɪmˈɑkɹəsi"},
        {"freedom", "NN", "", "fɹˈidəm"},
        {"justice", "NN", "", "ʤˈʌstəs"},
        {"peace", "NN", "", "pˈis"},
        {"war", "NN", "", "wˈɔɹ"},
        {"money", "NN", "", "mˈʌni"},
        {"business", "NN", "", "bˈɪznəs"},
        {"company", "NN", "", "kˈʌmpəni"},
        {"market", "NN", "", "mˈɑɹkət"},
        {"price", "NN", "", "pɹˈIs"},
        {"quality", "NN", "", "kwˈɑləti"},
        {"service", "NN", "", "sˈɜɹvəs"},
        {"system", "NN", "", "sˈɪstəm"},
        {"program", "NN", "", "pɹˈOɡɹˌæm"},
        {"software", "NN", "", "sˈɔftwˌɛɹ"},
        {"network", "NN", "", "nˈɛtwˌɜɹk"},
        {"internet", "NN", "", "ˈɪntəɹnˌɛt"},
        {"message", "NN", "", "mˈɛsəʤ"},
        {"letter", "NN", "", "lˈɛtəɹ"},
        {"paper", "NN", "", "pˈApəɹ"},
        {"pencil", "NN", "", "pˈɛnsəl"},
        {"table", "NN", "", "tˈAbəl"},
        {"chair", "NN", "", "ʧˈɛɹ"},
        {"door", "NN", "", "dˈɔɹ"},
        {"floor", "NN", "", "flˈɔɹ"},
        {"wall", "NN", "", "wˈɔl"},
        {"roof", "NN", "", "ɹˈuf"},
        {"light", "NN", "", "lˈIt"},
        {"dark", "NN", "", "dˈɑɹk"},
        {"happy", "NN", "", "hˈæpi"},
        {"angry", "NN", "", "ˈæŋɡɹi"},
        {"quick", "NN", "", "kwˈɪk"},
        {"slow", "NN", "", "slˈO"},
        {"big", "NN", "", "bˈɪɡ"},
        {"small", "NN", "", "smˈɔl"},
        {"long", "NN", "", "lˈɔŋ"},
        {"short", "NN", "", "ʃˈɔɹt"},
        {"young", "NN", "", "jˈʌŋ"},
        {"old", "NN", "", "ˈOld"},
        {"good", "NN", "", "ɡˈʊd"},
        {"bad", "NN", "", "bˈæd"},
        {"easy", "NN", "", "ˈizi"},
        {"difficult", "NN", "", "dˈɪfəkəlt"},
        {"simple", "NN", "", "sˈɪmpəl"},
        {"always", "NN", "", "ˈɔlwˌAz"},
        {"never", "NN", "", "nˈɛvəɹ"},
        {"sometimes", "NN", "", "səmtˈImz"},
        {"often", "NN", "", "ˈɔfən"},
        {"usually", "NN", "", "jˈuʒəwəli"},
        {"really", "NN", "", "ɹˈɪli"},
        {"very", "NN", "", "vˈɛɹi"},
        {"quite", "NN", "", "kwˈIt"},
        {"almost", "NN", "", "ˈɔlmˌOst"},
        {"together", "NN", "", "təɡˈɛðəɹ"},
        {"enough", "NN", "", "ɪnˈʌf"},
        {"through", "NN", "", "θɹˈu"},
        {"though", "NN", "", "ðˈO"},
        {"thought", "NN", "", "θˈɔt"},
        {"although", "NN", "", "ˈɔlðˌO"},
        {"thorough", "NN", "", "θˈɜɹO"},
        {"measure", "NN", "", "mˈɛʒəɹ"},
        {"pleasure", "NN", "", "plˈɛʒəɹ"},
        {"vision", "NN", "", "vˈɪʒən"},
        {"judge", "NN", "", "ʤˈʌʤ"},
        {"church", "NN", "", "ʧˈɜɹʧ"},
        {"thing", "NN", "", "θˈɪŋ"},
        {"think", "NN", "", "θˈɪŋk"},
        {"sing", "NN", "", "sˈɪŋ"},
        {"singer", "NN", "", "sˈɪŋəɹ"},
        {"finger", "NN", "", "fˈɪŋɡəɹ"},
        {"yes", "NN", "", "jˈɛs"},
        {"zoo", "NN", "", "zˈu"},
        {"azure", "NN", "", "ˈæʒəɹ"},
        {"boy", "NN", "", "bˈY"},
        {"toy", "NN", "", "tˈY"},
        {"now", "NN", "", "nˈW"},
        {"how", "NN", "", "hˈW"},
        {"cow", "NN", "", "kˈW"},
        {"cats", "NN", "", "kˈæts"},
        {"dogs", "NN", "", "dˈɑɡz"},
        {"buses", "NN", "", "bˈʌsɪz"},
        {"boxes", "NN", "", "bˈɑksəz"},
        {"cities", "NN", "", "sˈɪtiz"},
        {"wanted", "NN", "", "wˈɑntəd"},
        {"needed", "NN", "", "nˈidəd"},
        {"waited", "NN", "", "wˈAtəd"},
        {"getting", "NN", "", "ɡˈɛtɪŋ"},
        {"running", "NN", "", "ɹˈʌnɪŋ"},
        {"making", "NN", "", "mˈAkɪŋ"},
        {"walked", "NN", "", "wˈɔkt"},
        {"played", "NN", "", "plˈAd"},
        {"hoped", "NN", "", "hˈOpt"},
        {"agreed", "NN", "", "əɡɹˈid"},
        {"wishes", "NN", "", "wˈɪʃɪz"},
        {"record", "NN", "", "ɹˈɛkəɹd"},
        {"record", "VB", "", "ɹəkˈɔɹd"},
        {"read", "VB", "", "ɹˈid"},
        {"read", "VBD", "", "ɹˈɛd"},
        {"read", "NN", "", "ɹˈid"},
        {"lead", "NN", "", "lˈɛd"},
        {"lead", "VB", "", "lˈid"},
        {"lead", "VBD", "", "lˈɛd"},
        {"present", "NN", "", "pɹˈɛzənt"},
        {"present", "VB", "", "pɹizˈɛnt"},
        {"object", "NN", "", "ˈɑbʤɛkt"},
        {"object", "VB", "", "əbʤˈɛkt"},
        {"close", "NN", "", "klˈOs"},
        {"close", "VB", "", "klˈOz"},
        {"live", "JJ", "", "lˈIv"},
        {"live", "VB", "", "lˈɪv"},
        {"wind", "NN", "", "wˈɪnd"},
        {"wind", "VB", "", "wˈInd"},
        {"use", "NN", "", "jus"},
        {"use", "VB", "", "jˈuz"},
        {"a", "DT", "", "ɐ"},
        {"A", "NN", "", "ˈA"},
        {"an", "DT", "", "ɐn"},
        {"the", "DT", "", "ðə"},
        {"to", "TO", "", "tˈu"},
        {"I", "PRP", "", "ˌI"},
        {"in", "IN", "", "ˈɪn"},
        {"by", "RB", "", "bˈI"},
        {"U.S.", "NNP", "", "jˈuˌɛs"},
        {"e.g.", "NN", "", "ˈiʤˌi"},
        {"NASA", "NNP", "", "nˈæsə"},
        {"USA", "NNP", "", "jˌuˈɛsˌA"},
        {"don't", "VB", "", "dˈOnt"},
        {"can't", "MD", "", "kˈænt"},
        {"it's", "PRP", "", "ˈɪts"},
        {"I'll", "PRP", "", "ˈIl"},
        {"%", "NN", "", "pəɹsˈɛnt"},
        {"&", "CC", "", "ˈænd"},
        {"Paris", "NNP", "", "pˈɛɹɪs"},
        {"London", "NNP", "", "lˈʌndən"},
        {"America", "NNP", "", "əmˈɛɹəkə"},
        {"John's", "NNP", "", "ʤˈɑnz"},
        {"A", "NNP", "", "ˈA"},
        {"B", "NNP", "", "bˈi"},
        {"C", "NNP", "", "sˈi"},
        {"D", "NNP", "", "dˈi"},
        {"E", "NNP", "", "ˈi"},
        {"F", "NNP", "", "ˈɛf"},
        {"G", "NNP", "", "ʤˈi"},
        {"H", "NNP", "", "ˈAʧ"},
        {"I", "NNP", "", "ˈI"},
        {"J", "NNP", "", "ʤˈA"},
        {"K", "NNP", "", "kˈA"},
        {"L", "NNP", "", "ˈɛl"},
        {"M", "NNP", "", "ˈɛm"},
        {"N", "NNP", "", "ˈɛn"},
        {"O", "NNP", "", "ˈO"},
        {"P", "NNP", "", "pˈi"},
        {"Q", "NNP", "", "kjˈu"},
        {"R", "NNP", "", "ˈɑɹ"},
        {"S", "NNP", "", "ˈɛs"},
        {"T", "NNP", "", "tˈi"},
        {"U", "NNP", "", "jˈu"},
        {"V", "NNP", "", "vˈi"},
        {"W", "NNP", "", "dˈʌbəlju"},
        {"X", "NNP", "", "ˈɛks"},
        {"Y", "NNP", "", "wˈI"},
        {"Z", "NNP", "", "zˈi"},
        {"n", "NN", "", "ˈɛn"},
        {"t", "NN", "", "tˈi"},
        {"résumé", "NN", "", "ɹˈɛzəmˌA"},
        {"0", "CD", "", "zˈɪɹO"},
        {"7", "CD", "", "sˈɛvən"},
        {"13", "CD", "", "θˈɜɹtˌin"},
        {"42", "CD", "", "fˈɔɹti tˈu"},
        {"100", "CD", "", "wˈʌn hˈʌndɹəd"},
        {"1000", "CD", "", "wˈʌn θˈWzənd"},
        {"2024", "CD", "", "twˈɛnti twˈɛnti fˈɔɹ"},
        {"1984", "CD", "", "nˈIntˌin ˈAti fˈɔɹ"},
        {"1905", "CD", "", "nˈIntˌin ˈO fˈIv"},
        {"21st", "CD", "", "twˈɛnti fˈɜɹst"},
        {"3rd", "CD", "", "θˈɜɹd"},
        {"3.14", "CD", "", "θɹˈi pYnt wˈʌn fˈɔɹ"},
        {"1,000,000", "CD", "", "wˈʌn mˈɪljən"},
        {"1990s", "CD", "", "nˈIntˌin nˈIntiz"},
        {"5", "CD", "$", "fˈIv dˈɑləɹz"},
        {"1", "CD", "$", "wˈʌn dˈɑləɹ"},
        {"1.50", "CD", "$", "wˈʌn dˈɑləɹ ˈænd fˈɪfti sˈɛnts"},
        {"0.99", "CD", "$", "nˈInti nˈIn sˈɛnts"},
        {"2", "CD", "£", "tˈu pˈWndz"},
        {"1.5", "CD", "€", "wˈʌn jˈuɹO ˈænd fˈɪfti sˈɛnts"},
};

}  // namespace

TEST(GeneratedDictionaryTest, WordsReadAsTheDebianEntriesSay)
{
    const Lexicon& lexicon = PhonemizerTest::generatedLexicon();
    for (const Row& row : rows) {
        // The tag is part of the trace because the text alone does not tell apart the rows of a
        // word with several readings.
        SCOPED_TRACE(std::string(row.text) + " tagged " + row.tag);
        MTokenPtr token = PhonemizerTest::token(row.text, row.tag);
        // The token's currency is left unset when the row has none. Assigning the empty string
        // would make it a value that is present but blank.
        if (*row.currency)
            token->underscore()->currency = row.currency;
        // A default context says nothing about the following word. That is why "the" is expected
        // as "ðə" and "to" as "tˈu" here, and not in the forms they take before a known vowel or
        // consonant.
        EXPECT_EQ(lexicon(*token, TokenContext{}).phonemes, row.expected);
    }
}

// Looks at the stored entries instead of the lookup result, so it shows how the readings are keyed
// and not just which one is chosen.
TEST(GeneratedDictionaryTest, HeteronymsCarryTheirTags)
{
    const auto& golds = PhonemizerTest::generatedLexicon().golds();
    // at throws when the word is missing, and std::get throws when the entry is one plain string,
    // so this line already requires "record" to have several readings by tag.
    const auto& record = std::get<LexiconTagMap>(golds.at("record"));
    EXPECT_EQ(record.at("NOUN"), "ɹˈɛkəɹd");
    EXPECT_EQ(record.at("VERB"), "ɹəkˈɔɹd");
    // DEFAULT serves the tags without a reading of their own. For "record" it equals the noun.
    EXPECT_EQ(record.at("DEFAULT"), "ɹˈɛkəɹd");
    const auto& used = std::get<LexiconTagMap>(golds.at("used"));
    // Keys may be a single tag such as VBD as well as a broad class such as NOUN or VERB. The past
    // of "used" ends in "st", while the default ends in "zd".
    EXPECT_EQ(used.at("VBD"), "jˈust");
    EXPECT_EQ(used.at("DEFAULT"), "jˈuzd");
    // The capitalized spelling has an entry of its own beside the lowercase one.
    EXPECT_TRUE(golds.count("Record"));
    // The lexicon has a second dictionary, the silvers, and the generator has to have filled that
    // one too.
    EXPECT_FALSE(PhonemizerTest::generatedLexicon().silvers().empty());
}

namespace {

// Runs the generator on the given sources; returns its exit status and what it wrote to stderr.
std::pair<int, std::string> generate(const PhonemizerTest::TemporaryFolder& folder, const std::string& cmudict,
                                     const std::string& cmulex)
{
    // The entries are preceded by a MNCL line, so callers pass the entries alone.
    folder.write("cmudict.out", "MNCL\n" + cmudict + "\n");
    // This source is written as given, so callers supply complete lex.add.entry forms or an empty
    // string.
    folder.write("cmulex.scm", cmulex);
    // The generator takes a path for this third source as well, so the file exists even though the
    // tests put no entries in it.
    folder.write("sphinx.dict", "");
    auto path = [&](const char* name) { return (folder.path() / name).string(); };
    // The arguments are the three sources in this order and then the output folder. Error output
    // goes to a file in the same temporary folder, since std::system does not hand back what a
    // command prints.
    std::string command = std::string(VELMIO_DICTIONARY_GENERATOR) + " " + path("cmudict.out") + " " +
                          path("cmulex.scm") + " " + path("sphinx.dict") + " " + path("out") + " 2>" + path("errors");
    // What std::system returns for a failed command depends on the platform, so callers compare
    // the status with zero and with nothing else.
    int status = std::system(command.c_str());
    std::ifstream errors(folder.path() / "errors");
    // Reads the whole file, line breaks included. If it could not be opened, the result is an
    // empty string.
    return {status, std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>())};
}

}  // namespace

// The build runs the generator; bad source data must fail it, and its message names the fault.
TEST(GeneratedDictionaryTest, GeneratorFailsOnBadData)
{
    // A faulty source together with the part of the error message that must name its fault. The
    // first field labels the case in a failure message.
    struct BadSource {
        const char* fault;
        const char* cmudict;
        const char* mentions;
    };
    // In the second case "n" is given the phones n uw l ay n, which are those of "new" followed by
    // those of "line". Both words are listed so that the generator can recognize the joined
    // reading as "newline".
    const BadSource cases[] = {
        {"a phone it does not know", "(\"zork\" nil (((z ao q k) 1)))", "unknown phone \"q\""},
        {"a letter that reads as a control's name",
         "(\"new\" nil (((n uw) 1)))\n(\"line\" nil (((l ay n) 1)))\n(\"n\" nil (((n uw) 1) ((l ay n) 1)))",
         "n: reads as the control name \"newline\""},
    };
    for (const BadSource& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets a new folder, so a dictionary file left by one case could not affect the
        // check for the file in the next.
        PhonemizerTest::TemporaryFolder folder;
        auto [status, errors] = generate(folder, c.cmudict, "");
        EXPECT_NE(status, 0);
        // A status other than zero could have many causes. The message shows that the run failed
        // because of the fault planted in this case.
        EXPECT_THAT(errors, testing::HasSubstr(c.mentions));
        // A failed run must leave no gold dictionary behind, or a later step could take it for a
        // finished one.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "out" / "us_gold.json"));
    }
}

// Festival's escapes in its addenda are control characters, not letters: its "\\n" and "\\t"
// lines give no entry "n" read "newline" nor "t" read "tab".
TEST(GeneratedDictionaryTest, EscapedControlCharactersAreNoWords)
{
    PhonemizerTest::TemporaryFolder folder;
    // The doubled backslashes in these literals put a backslash and a letter into the file, which
    // is the escape as Festival writes it. The words "new", "line" and "tab" are defined so that
    // the control names could be recognized if the escapes were taken for letters.
    auto [status, errors] = generate(folder, "(\"new\" nil (((n uw) 1)))\n(\"line\" nil (((l ay n) 1)))\n"
                                             "(\"tab\" nil (((t ae b) 1)))",
                                     "  (lex.add.entry\n   '(\"\\n\" n (((n uw) 1) ((l ay n) 1))))\n"
                                     "  (lex.add.entry\n   '(\"\\t\" n (((t ae b) 1))))\n");
    EXPECT_NE(status, 0);  // the tiny source lacks the number words
    // This pins the reason for the failure: the run got as far as the check for required words.
    EXPECT_THAT(errors, testing::HasSubstr("missing from gold"));
    // Had "\n" been stored as the letter n, its reading would be "new" plus "line" and the message
    // from the test above would appear.
    EXPECT_THAT(errors, testing::Not(testing::HasSubstr("control name")));
}

// A stressed /ɑ/ before the consonants of "bath" reads /æ/ where an inflection of its stem, or its
// own stem, does; other /ɑ/ stays: no relative, a relative that is no inflection, an unstressed
// vowel, other consonants, a relative with /ɑ/ too.
TEST(GeneratedDictionaryTest, BritishBathVowelsTakeTheAmericanVowelOfTheirStem)
{
    std::string cmudict;
    // The generator refuses a source that lacks the number words, so each one gets an entry. They
    // share one made-up reading because this test never looks at them. Names with a space in them
    // are skipped, since they are made of several words.
    for (std::string_view word : NumberWords::allWords())
        if (word.find(' ') == std::string_view::npos)
            cmudict += "(\"" + std::string(word) + "\" nil (((w ah n) 1)))\n";
    // The number after each syllable is its stress. Changed are the verb "entrance" through
    // "entranced", "entrances" likewise, and "passed", "planted" and "laughs" through their stems.
    // Unchanged are "father", which has no relative here, "las", because "lass" is no inflection
    // of it, "andreas", whose aa is unstressed, "calm", whose m is not among the consonants
    // concerned, and "wander" and "wandered", which both have aa.
    cmudict += "(\"entrance\" n (((eh n) 1) ((t r ax n s) 0)))\n"
               "(\"entrance\" v (((eh n) 0) ((t r aa n s) 1)))\n"
               "(\"entranced\" nil (((ih n) 0) ((t r ae n s t) 1)))\n"
               "(\"entrances\" v (((eh n) 0) ((t r aa n) 1) ((s ax z) 0)))\n"
               "(\"pass\" nil (((p ae s) 1)))\n(\"passed\" nil (((p aa s t) 1)))\n"
               "(\"plant\" nil (((p l ae n t) 1)))\n(\"planted\" nil (((p l aa n) 1) ((t ih d) 0)))\n"
               "(\"laugh\" nil (((l ae f) 1)))\n(\"laughs\" nil (((l aa f s) 1)))\n"
               "(\"father\" nil (((f aa) 1) ((dh er) 0)))\n"
               "(\"las\" nil (((l aa s) 1)))\n(\"lass\" nil (((l ae s) 1)))\n"
               "(\"andrea\" nil (((ae n) 1) ((d r iy) 0) ((ax) 0)))\n"
               "(\"andreas\" nil (((aa n) 0) ((d r ey) 1) ((ax s) 0)))\n"
               "(\"calm\" nil (((k aa m) 1)))\n(\"calms\" nil (((k ae m z) 1)))\n"
               "(\"wander\" nil (((w aa n) 1) ((d er) 0)))\n(\"wandered\" nil (((w aa n) 1) ((d er d) 0)))";
    PhonemizerTest::TemporaryFolder folder;
    auto [status, errors] = generate(folder, cmudict, "");
    // Stops here on failure, because the lexicon below can load nothing without the generated
    // files. The generator's own message is printed with it.
    ASSERT_EQ(status, 0) << errors;
    // Reads the dictionaries just written to the temporary folder, not the ones made by the build.
    const Lexicon lexicon(false, folder.path() / "out");
    // Returns the stored reading of a word. A plain entry ignores the tag, so rows for such words
    // leave it empty. For an entry with several readings the tag must exist, since at throws
    // otherwise, and a tag stored without a reading gives an empty string.
    auto reading = [&](const std::string& word, const std::string& tag) {
        const LexiconValue& value = lexicon.golds().at(word);
        if (const auto* single = std::get_if<std::string>(&value))
            return *single;
        return std::get<LexiconTagMap>(value).at(tag).value_or("");
    };
    // The noun "entrance" is listed beside the verb to show that the vowel changes in one reading
    // of an entry and leaves the other alone. "calm" keeps its ɑ even though "calms" has æ, so a
    // related word is not enough without the right consonants.
    const std::vector<std::array<const char*, 3>> expected = {
        {"entrance", "VERB", "ɛntɹˈæns"}, {"entrances", "VERB", "ɛntɹˈænsəz"}, {"entrance", "NOUN", "ˈɛntɹəns"},
        {"entranced", "", "ɪntɹˈænst"},   {"passed", "", "pˈæst"},             {"planted", "", "plˈæntɪd"},
        {"laughs", "", "lˈæfs"},          {"father", "", "fˈɑðəɹ"},            {"las", "", "lˈɑs"},
        {"andreas", "", "ɑndɹˈAəs"},      {"calm", "", "kˈɑm"},                {"wander", "", "wˈɑndəɹ"},
        {"wandered", "", "wˈɑndəɹd"},
    };
    for (const auto& [word, tag, phonemes] : expected)
        EXPECT_EQ(reading(word, tag), phonemes) << word << " " << tag;
}
