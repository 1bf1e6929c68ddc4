// Written forms read by rules that compose, through the converter as the Kokoro voice runs it:
// abbreviations by where they stand and what follows them, Roman numerals by the name before them,
// and marks that stand for words. One table per family, each with cases that keep their reading;
// the whole phoneme string is checked, pauses included.

#include "PhonemizerTestSupport.h"

#include <gtest/gtest.h>

using PhonemizerTest::expectReadings;

// Titles and ranks before a name, address words, states after a city, companies, Latin and editing
// abbreviations and measures read in full, their full stops no pause unless a capital after one
// that may end a sentence starts the next; a dotted word no table lists makes no pause before small
// letters. A currency does not reach a number past a word read in its place.
TEST(ReadAloudWordFormsTest, AbbreviationsReadByWhatFollows)
{
    expectReadings({
        {"Maj. Ortiz met Lt. Col. Reyes, Brig. Gen. Park and Sgt. Maj. Lee.",
         "mˈAʤəɹ ˈɔɹtˌiz mˈɛt lutˈɛnənt kˈɜɹnəl ɹˈAɪs, bɹˈɪɡədˌɪɹ ʤˈɛnəɹəl pˈɑɹk ˈænd sˈɑɹʤənt mˈAʤəɹ lˈi."},
        {"Rep. Ortiz, Sen. Moore and Ms. Diaz spoke to Det. Cruz and Prof. Ng.",
         "ɹˌɛpɹəzˈɛntətɪv ˈɔɹtˌiz, sˈɛnətəɹ mˈʊɹ ˈænd mˈɪz dˈiɑs spˈOk tə dɪtˈɛktɪv kɹˈuz ˈænd pɹəfˈɛsəɹ ˈɛŋ."},
        {"Write to Ste. 210 or Apt. 4B or Bldg. C at 12 N. Main St. today.",
         "ɹˈIt tə swˈit tˈu hˈʌndɹəd tˈɛn ˈɔɹ əpˈɑɹtmənt fˈɔɹ bˈi ˈɔɹ bˈɪldɪŋ sˈi ˈæt twˈɛlv nˈɔɹθ mˈAn stɹˈit tədˈA."},
        {"Mail 5900 E. Ben White Blvd. or 12 W. Elm Street today.",
         "mˈAl fˈIv θˈWzənd nˈIn hˈʌndɹəd ˈist bˈɛn wˈIt bˈʊləvˌɑɹd ˈɔɹ twˈɛlv wˈɛst ˈɛlm stɹˈit tədˈA."},
        {"Drive on Hwy. 101 to Elm Ct. and Oak Pkwy. in town.",
         "dɹˈIv ˈɑn hˈIwˌA wˈʌn hˈʌndɹəd wˈʌn tʊ ˈɛlm kˈɔɹt ˈænd ˈOk pˈɑɹkwˌA ɪn tˈWn."},
        {"She was in Tucson, Ariz. in May and in Boston, Mass. in June.",
         "ʃˈi wˈɑz ɪn tˈusˌɑn, ˌɛɹɪzˈOnə ɪn mˈA ˈænd ɪn bˈɑstən, mˌæsəʧˈusəts ɪn ʤˈun."},
        {"He lives in Albany, N.Y. and works in Trenton, N.J. today.",
         "hˈi lˈɪvz ɪn ˈɔlbəni, nˈu jˈɔɹk ˈænd wˈɜɹks ɪn tɹˈɛntən, nˈu ʤˈɜɹzi tədˈA."},
        {"We drove from Pittsburgh, Pa. to Jackson, Miss. and Dallas, Tex. today.",
         "wˈi dɹˈOv fɹˈʌm pˈɪtsbəɹɡ, pˌɛnsəlvˈAnjə tə ʤˈæksən, mˌɪsɪsˈɪpi ˈænd dˈæləs, tˈɛksəs tədˈA."},
        {"I saw Tucson, Ariz. It was hot.",
         "ˌI sˈɔ tˈusˌɑn, ˌɛɹɪzˈOnə. ˈɪt wˈɑz hˈɑt."},
        {"Acme Corp. and Smith Bros. and Acme Mfg. Co. and Harvard Univ. Press.",
         "ˈækmi kˌɔɹpəɹˈAʃən ˈænd smˈɪθ bɹˈʌðəɹz ˈænd ˈækmi mˌænjəfˈækʧəɹɪŋ kˈʌmpəni ˈænd hˈɑɹvəɹd jˌunəvˈɜɹsəti "
         "pɹˈɛs."},
        {"See Smith et al. for details, cf. chapter two, viz. the first, and Roe v. Wade.",
         "sˈi smˈɪθ ˈɛt ˈæl fˈɔɹ dɪtˈAlz, kəmpˈɛɹ ʧˈæptəɹ tˈu, nˈAmli ðə fˈɜɹst, ˈænd ɹˈO vˈɜɹsəs wˈAd."},
        {"Read ch. 3, sec. 4, para. 2 and figs. 6 in vol. 2, 3rd ed. now, ca. 1973.",
         "ɹˈid ʧˈæptəɹ θɹˈi, sˈɛkʃən fˈɔɹ, pˈæɹəɡɹˌæf tˈu ˈænd fˈɪɡjəɹz sˈɪks ɪn vˈɑljum tˈu, θˈɜɹd ədˈɪʃən nˈW, sˈɜɹkə "
         "nˈIntˌin sˈɛvənti θɹˈi."},
        {"It is under License v. 2.0 and Roe v. Wade, eg. this.",
         "ˈɪt ˈɪz ˈʌndəɹ lˈIsəns vˈɜɹʒən tˈu pYnt zˈɪɹO ˈænd ɹˈO vˈɜɹsəs wˈAd, fˈɔɹ ɪɡzˈæmpəl ðˈɪs."},
        {"It costs approx. $5, est. $10, avg. 12 or max. 20 people.",
         "ˈɪt kˈɑsts əpɹˈɑksəmətli fˈIv dˈɑləɹz, ˈɛstəmˌAtəd tˈɛn dˈɑləɹz, ˈævəɹɪʤ twˈɛlv ˈɔɹ mˈæksəməm twˈɛnti pˈipəl."},
        {"We flew over the Ont. lakes to the U.K. and back.",
         "wˈi flˈu ˈOvəɹ ði ˈɑnt lˈAks tə ðə jˈukˌA ˈænd bˈæk."},
        // Kept: a full stop before a capital after a company, a name that is no abbreviation here, a
        // word that is a state only after a city that opens no sentence, "No." before no number, an
        // initial after a year and a word of the dictionaries before small letters.
        {"Acme Inc. Then we left.",
         "ˈækmi ɪnkˈɔɹpəɹˌAtəd. ðˈɛn wˈi lˈɛft."},
        {"We met Max. He was tall and Ed. He was kind.",
         "wˈi mˈɛt mˈæks. hˈi wˈɑz tˈɔl ˈænd ˈɛd. hˈi wˈɑz kˈInd."},
        {"He went to Mass. Then he ate.",
         "hˈi wˈɛnt tə mˈæs. ðˈɛn hˈi ˈAt."},
        {"Yes, Miss. I will.",
         "jˈɛs, mˈɪs. ˌI wˈɪl."},
        {"In 2008 N. Musatti wrote it.",
         "ɪn tˈu θˈWzənd ˈAt ˈɛn. musˈæti ɹˈOt ˈɪt."},
        {"Call me at home. we will talk.",
         "kˈɔl mˈi ˈæt hˈOm. wˈi wˈɪl tˈɔk."},
        {"No. I will not, but Suite 12 and a 7B model.",
         "nˈO. ˌI wˈɪl nˈɑt, bˈʌt swˈit twˈɛlv ˈænd ɐ sˈɛvən bˈɪljən mˈɑdəl."},
    });
}

// A numeral after a ruler's or a pope's name, or a ruler's title, is an ordinal, as after a person's
// name whose given name is a ruler's; after any other name it is a cardinal, as sequels and series
// are read. Single letters after other names, and middle initials, stay letters.
TEST(ReadAloudWordFormsTest, RomanNumeralsByTheNameBefore)
{
    expectReadings({
        {"We watched Rocky II and Apollo XI and played Final Fantasy VII.",
         "wˈi wˈɑʧt ɹˈɑki tˈu ˈænd əpˈɑlO ɪlˈɛvən ˈænd plˈAd fˈInəl fˈæntəsi sˈɛvən."},
        {"Then Street Fighter II, Civilization VI and Apollo XIII came out.",
         "ðˈɛn stɹˈit fˈItəɹ tˈu, sˌɪvəlɪzˈAʃən sˈɪks ˈænd əpˈɑlO θˈɜɹtˌin kˈAm ˈWt."},
        {"Pope Benedict XVI met King Zog I and Queen Elizabeth II.",
         "pˈOp bˈɛnədˌɪkt ðə sɪkstˈinθ mˈɛt kˈɪŋ zˈɑɡ ðə fˈɜɹst ˈænd kwˈin ɪlˈɪzəbəθ ðə sˈɛkənd."},
        {"Henry Ford II and John Smith III came.",
         "hˈɛnɹi fˈɔɹd ðə sˈɛkənd ˈænd ʤˈɑn smˈɪθ ðə θˈɜɹd kˈAm."},
        {"Then John V. Belmonte met James E. King III.",
         "ðˈɛn ʤˈɑn vˈi. bɛlmˈOnti mˈɛt ʤˈAmz ˈi. kˈɪŋ ðə θˈɜɹd."},
        // Kept: rulers, a numbered thing, a letter after a name and the pronoun.
        {"Louis XIV and Henry VIII fought in World War II.",
         "lˈuɪs ðə fˈɔɹtˌinθ ˈænd hˈɛnɹi ði ˈAtθ fˈɔt ɪn wˈɜɹld wˈɔɹ tˈu."},
        {"Malcolm X played Mega Man X.",
         "mˈælkəm ˈɛks plˈAd mˈɛɡə mˈæn ˈɛks."},
        {"When I met Charles I was happy.",
         "wˈɛn ˌI mˈɛt ʧˈɑɹlz ˌI wˈɑz hˈæpi."},
    });
}

// Feet and inches, a multiple before a word, and the section, paragraph and number signs read as
// words, no quote reaching the phonemes; a mark that closes a quotation stays one. "the" in a
// reading the layer builds is /ði/ before a vowel.
TEST(ReadAloudWordFormsTest, MarksThatStandForWords)
{
    expectReadings({
        {"He is 6'2\" and she is 5'11\" or 6′2″ or 6’2” or 6' 2\" tall.",
         "hˈi ˈɪz sˈɪks fˈʊt tˈu ˈænd ʃˈi ˈɪz fˈIv fˈʊt ɪlˈɛvən ˈɔɹ sˈɪks fˈʊt tˈu ˈɔɹ sˈɪks fˈʊt tˈu ˈɔɹ sˈɪks fˈʊt tˈu "
         "tˈɔl."},
        {"It is 6'0\" or 5'3.5\" or 6'2 in all.",
         "ˈɪt ˈɪz sˈɪks fˈit ˈɔɹ fˈIv fˈʊt θɹˈi pYnt fˈIv ˈɔɹ sˈɪks fˈʊt tˈu ɪn ˈɔl."},
        {"Get a 12\" pizza and a 1\" pipe.",
         "ɡˈɛt ɐ twˈɛlv ˈɪnʧəz pˈitsə ˈænd ɐ wˈʌn ˈɪnʧ pˈIp."},
        {"Cut the 1' board and a 10' pole.",
         "kˈʌt ðə wˈʌn fˈʊt bˈɔɹd ˈænd ɐ tˈɛn fˈit pˈOl."},
        {"It is 10x cheaper, 1.5x faster, 2× the speed, at 100X.",
         "ˈɪt ˈɪz tˈɛn tˈImz ʧˈipəɹ, wˈʌn pYnt fˈIv tˈImz fˈæstəɹ, tˈu tˈImz ðə spˈid, ˈæt wˈʌn hˈʌndɹəd tˈImz."},
        {"See § 12, §12, §§ 4-6, ¶ 3, ¶¶ 3-4 and № 5.",
         "sˈi sˈɛkʃən twˈɛlv, sˈɛkʃən twˈɛlv, sˈɛkʃənz fˈɔɹ tə sˈɪks, pˈæɹəɡɹˌæf θɹˈi, pˈæɹəɡɹˌæfs θɹˈi tə fˈɔɹ ˈænd "
         "nˈʌmbəɹ fˈIv."},
        {"It is 5×10^8 or 1e11, on 8 January and 11 March.",
         "ˈɪt ˈɪz fˈIv tˈImz tˈɛn tə ði ˈAtθ ˈɔɹ wˈʌn tˈImz tˈɛn tə ði ɪlˈɛvənθ, ˈɑn ði ˈAtθ ˈʌv ʤˈænjuˌɛɹi ˈænd ði "
         "ɪlˈɛvənθ ˈʌv mˈɑɹʧ."},
        // Kept: closing quotes after a number, a year's apostrophe, algebra, sizes and a hexadecimal
        // number, and "the" before a consonant.
        {"\"I have 5\" he said.",
         "“ˌI hˈæv fˈIv” hˈi sˈɛd."},
        {"She said 'it is 5' and left.",
         "ʃˈi sˈɛd ˈɪt ˈɪz fˈIv ˈænd lˈɛft."},
        {"Set version=\"1.0\" and 'stroke':'2' now.",
         "sˈɛt vˈɜɹʒən ˈikwəlz”wˈʌn pYnt zˈɪɹO” ˈænd stɹˈOk:tˈu nˈW."},
        {"Rock 'n' roll in the '90s, it's 5' tall.",
         "ɹˈɑk ˈænd ɹˈOl ɪn ðə nˈIntiz, ˈɪts fˈIv fˈit tˈɔl."},
        {"Solve 2x + 3 = 7 and 3x = 9, cut a 2x4, read 0x1F.",
         "sˈɑlv tˈu ˈɛks plˈʌs θɹˈi ˈikwəlz sˈɛvən ˈænd θɹˈi ˈɛks ˈikwəlz nˈIn, kˈʌt ɐ tˈu bˈI fˈɔɹ, ɹˈɛd zˈɪɹO ˈɛks wˈʌn "
         "ˈɛf."},
        {"It is 10^5 and Henry V, on 5 January.",
         "ˈɪt ˈɪz tˈɛn tə ðə fˈɪfθ ˈænd hˈɛnɹi ðə fˈɪfθ, ˈɑn ðə fˈɪfθ ˈʌv ʤˈænjuˌɛɹi."},
    });
}
