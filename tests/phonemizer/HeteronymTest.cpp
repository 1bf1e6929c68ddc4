// Heteronyms through the converter as the Kokoro voice runs it (the word tagger, the generated
// dictionaries): every word the dictionary reads two ways takes the reading of the part of speech
// the tagger gives it in the sentence; a sense the parts of speech do not tell ("a tear in her
// dress") is read from the words around it; each table holds neighbouring shapes and cases that
// must keep their reading. The phoneme strings are checked whole, pauses included.

#include "G2P.h"
#include "PhonemizerTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using PhonemizerTest::expectReadings;

// Tear and tears: the drop from the eye, the rip in something, the verb.
TEST(HeteronymTest, TearByItsSense)
{
    expectReadings({
        {"There is a tear in her dress.", "ðˈɛɹ ˈɪz ɐ tˈɛɹ ɪn həɹ dɹˈɛs."},
        {"He found a small tear on the seam.", "hˈi fˈWnd ɐ smˈɔl tˈɛɹ ˈɑn ðə sˈim."},
        {"The jeans have tears along the knee.", "ðə ʤˈinz hˈæv tˈɛɹz əlˈɔŋ ðə nˈi."},
        {"Expect some wear and tear.", "ɪkspˈɛkt sˈʌm wˈɛɹ ˈænd tˈɛɹ."},
        {"Don't tear the paper.", "dˈOnt tˈɛɹ ðə pˈApəɹ."},
        {"A tear rolled down her cheek.", "ɐ tˈiɹ ɹˈOld dˈWn həɹ ʧˈik."},
        {"Tears streamed down his face.", "tˈɪɹz stɹˈimd dˈWn hˈɪz fˈAs."},
        {"She had tears in her eyes.", "ʃˈi hˈæd tˈɪɹz ɪn həɹ ˈIz."},
        {"Tears in the tent let rain in.", "tˈɛɹz ɪn ðə tˈɛnt lˈɛt ɹˈAn ˈɪn."},
    });
}

// Words the dictionary holds in one reading of two senses: the commoner.
TEST(HeteronymTest, OneSenseWordsReadTheirCommonerSense)
{
    expectReadings({
        {"He plays bass in a band.", "hˈi plˈAz bˈAs ɪn ɐ bˈænd."},
        {"Turn up the bass.", "tˈɜɹn ˈʌp ðə bˈAs."},
        {"The bass line is great.", "ðə bˈAs lˈIn ˈɪz ɡɹˈAt."},
        {"A dove flew by.", "ɐ dˈʌv flˈu bˈI."},
        {"He dove into the pool.", "hˈi dˈOv ɪntˈu ðə pˈul."},
        {"The farmers sow the seeds.", "ðə fˈɑɹməɹz sˈO ðə sˈidz."},
    });
}

// The adjective beside the noun: minute, content, live, close.
TEST(HeteronymTest, AdjectiveReadings)
{
    expectReadings({
        {"It makes a minute difference.", "ˈɪt mˈAks ɐ mInˈut dˈɪfəɹəns."},
        {"Wait a minute.", "wˈAt ɐ mˈɪnət."},
        {"The meeting lasts one minute.", "ðə mˈitɪŋ lˈæsts wˈʌn mˈɪnət."},
        {"I'm content with that.", "ˈIm kəntˈɛnt wˈɪð ðˈæt."},
        {"She seemed perfectly content.", "ʃˈi sˈimd pˈɜɹfəktli kəntˈɛnt."},
        {"He was content to wait.", "hˈi wˈɑz kəntˈɛnt tə wˈAt."},
        {"The content is ready.", "ðə kˈɑntɛnt ˈɪz ɹˈɛdi."},
        {"We need more content.", "wˈi nˈid mˈɔɹ kˈɑntɛnt."},
        {"She is a content creator.", "ʃˈi ˈɪz ɐ kˈɑntɛnt kɹiˈAtəɹ."},
        {"We saw a live show.", "wˈi sˈɔ ɐ lˈIv ʃˈO."},
        {"The show is live.", "ðə ʃˈO ˈɪz lˈIv."},
        {"Stand close to me.", "stˈænd klˈOs tə mˈi."},
        {"The store is close by.", "ðə stˈɔɹ ˈɪz klˈOs bˈI."},
    });
}

// A sentence-first verb before its object, a verb after a subject pronoun; a question's first
// word is no instruction.
TEST(HeteronymTest, InstructionsAndSubjects)
{
    expectReadings({
        {"Close the window.", "klˈOz ðə wˈɪndO."},
        {"Close it now.", "klˈOz ˈɪt nˈW."},
        {"Please close the door.", "plˈiz klˈOz ðə dˈɔɹ."},
        {"Wind the clock before bed.", "wˈInd ðə klˈɑk bɪfˈɔɹ bˈɛd."},
        {"Wind it up.", "wˈInd ˈɪt ˈʌp."},
        {"The wind is strong today.", "ðə wˈɪnd ˈɪz stɹˈɔŋ tədˈA."},
        {"It winds through the hills.", "ˈɪt wˈIndz θɹˈu ðə hˈɪlz."},
        {"Strong winds blew.", "stɹˈɔŋ wˈɪndz blˈu."},
        {"Lead the way.", "lˈid ðə wˈA."},
        {"Present your ticket.", "pɹizˈɛnt jˈɔɹ tˈɪkət."},
        {"Refuse the offer.", "ɹəfjˈuz ði ˈɔfəɹ."},
        {"Permit the change.", "pəɹmˈɪt ðə ʧˈAnʤ."},
        {"Record a song.", "ɹəkˈɔɹd ɐ sˈɔŋ."},
        {"They live here.", "ðˈA lˈɪv hˈɪɹ."},
        {"I live in Paris.", "ˌI lˈɪv ɪn pˈɛɹɪs."},
        {"We record every call.", "wˈi ɹəkˈɔɹd ˈɛvəɹi kˈɔl."},
        {"They project steady growth.", "ðˈA pɹəʤˈɛkt stˈɛdi ɡɹˈOθ."},
        {"We present the results.", "wˈi pɹizˈɛnt ðə ɹɪzˈʌlts."},
        {"They object to the plan.", "ðˈA əbʤˈɛkt tə ðə plˈæn."},
        {"I upset him.", "ˌI əpsˈɛt hˈɪm."},
        {"You present it well.", "jˈu pɹizˈɛnt ˈɪt wˈɛl."},
        {"Does the app work?", "dˈʌz ði ˈæp wˈɜɹk?"},
        {"Can it record video?", "kˈæn ˈɪt ɹəkˈɔɹd vˈɪdiO?"},
        {"Live music starts at eight.", "lˈIv mjˈuzɪk stˈɑɹts ˈæt ˈAt."},
    });
}

// Nouns and past forms that keep the reading they had; a verb after he or she without -s is the
// past unless a question's auxiliary comes before.
TEST(HeteronymTest, NounsKeepTheirReading)
{
    expectReadings({
        {"The lead pipe burst.", "ðə lˈɛd pˈIp bˈɜɹst."},
        {"She will lead the team.", "ʃˈi wˈɪl lˈid ðə tˈim."},
        {"I read it yesterday.", "ˌI ɹˈɛd ˈɪt jˈɛstəɹdˌA."},
        {"He read the news and left.", "hˈi ɹˈɛd ðə nˈuz ˈænd lˈɛft."},
        {"Does he read books?", "dˈʌz hˈi ɹˈid bˈʊks?"},
        {"Can she read this?", "kˈæn ʃˈi ɹˈid ðˈɪs?"},
        {"Read the letter aloud.", "ɹˈid ðə lˈɛtəɹ əlˈWd."},
        {"Put on the record.", "pˈʊt ˈɑn ðə ɹˈɛkəɹd."},
        {"The project is due.", "ðə pɹˈɑʤɛkt ˈɪz dˈu."},
        {"The present was lovely.", "ðə pɹˈɛzənt wˈɑz lˈʌvli."},
        {"The object is red.", "ði ˈɑbʤɛkt ˈɪz ɹˈɛd."},
        {"Take out the refuse.", "tˈAk ˈWt ðə ɹˌɛfjˈus."},
        {"The permit expired.", "ðə pˈɜɹmɪt ɪkspˈIɹd."},
        {"The does grazed quietly.", "ðə dˈOz ɡɹˈAzd kwˈIətli."},
    });
}

// "Polish" of Poland beside the verb, which the sources lack.
TEST(HeteronymTest, PolishByItsCapital)
{
    expectReadings({
        {"She speaks Polish.", "ʃˈi spˈiks pˈOlɪʃ."},
        {"The Polish team won.", "ðə pˈOlɪʃ tˈim wˈʌn."},
        {"Polish the silver.", "pˈɑlɪʃ ðə sˈɪlvəɹ."},
        {"I polish shoes.", "ˌI pˈɑlɪʃ ʃˈuz."},
    });
}
