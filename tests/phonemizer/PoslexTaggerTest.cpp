/*
 * Tests the part-of-speech tagger at three depths: how it cuts and tags words, how often it is
 * right over sentence collections, and whether its tags lead the converter to the right phonemes.
 * One tagger and one converter are shared by the tests, and the converter uses that same tagger,
 * so tag scores and phoneme scores describe the same object. The measured tests print their misses
 * and then compare the share with a floor set just under the measured value, so a small loss of
 * accuracy fails them.
 */
#include "G2P.h"
#include "PhonemizerTestSupport.h"
#include "PoslexTagger.h"
#include "TaggerCorpus.h"
#include "Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

const PoslexTagger& tagger()
{
    static const PoslexTagger shared;
    return shared;
}

const G2P& converter()
{
    // The tagger is a static object, so the shared pointer gets a deleter that does nothing.
    // Calling tagger() inside this initializer also completes the tagger first, and statics are
    // destroyed in reverse, so it outlives the converter that points to it.
    static const G2P g2p(std::nullopt, false, "❓", PhonemizerTest::generatedResources(),
                         std::shared_ptr<const WordTagger>(&tagger(), [](const WordTagger*) {}));
    return g2p;
}

// Slices the text by the tagger's own offsets, so a wrong boundary shows up as a wrong word. A
// word without a tag is reported as "none".
std::vector<std::pair<std::string, std::string>> cut(const std::string& text)
{
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::vector<std::pair<std::string, std::string>> words;
    for (const TaggedWord& word : tagger().tagWords(u)) {
        std::string piece;
        u.tempSubStringBetween(word.start, word.end).toUTF8String(piece);
        words.emplace_back(piece, word.tag.value_or("none"));
    }
    return words;
}

using Cut = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(PoslexTaggerTest, CutsWordsThePennWay)
{
    // A contraction is split into two words without losing a character, while a number with its
    // comma and point, or a hyphenated word, stays whole. Text of white space alone gives no
    // words, and a curly apostrophe is kept as written.
    EXPECT_EQ(cut("Don't say it's $5!"),
              (Cut{{"Do", "Verb"}, {"n't", "Adverb"}, {"say", "Verb"}, {"it", "Pronoun"}, {"'s", "Verb"},
                   {"$", "OtherPunctuation"}, {"5", "Number"}, {"!", "SentenceTerminator"}}));
    EXPECT_EQ(cut("3,000.5 well-known cats (or dogs)"),
              (Cut{{"3,000.5", "Number"}, {"well-known", "Adjective"}, {"cats", "Noun"}, {"(", "OpenParenthesis"},
                   {"or", "Conjunction"}, {"dogs", "Noun"}, {")", "CloseParenthesis"}}));
    EXPECT_EQ(cut("  \n\t"), Cut{});
    EXPECT_EQ(cut("I’ll go"), (Cut{{"I", "Pronoun"}, {"’ll", "Verb"}, {"go", "Verb"}}));
}

// Sets the same word in different surroundings: "record" is a verb after "to" and a noun after
// "the". The made-up "blorfing" shows that context counts for unknown words too: a noun after
// "the", a verb alone.
TEST(PoslexTaggerTest, ContextPicksTheReading)
{
    EXPECT_EQ(cut("to record")[1].second, "Verb");
    EXPECT_EQ(cut("the record")[1].second, "Noun");
    EXPECT_EQ(cut("the lead")[1].second, "Noun");
    EXPECT_EQ(cut("will lead")[1].second, "Verb");
    EXPECT_EQ(cut("to Paris")[1].second, "Noun");
    EXPECT_EQ(cut("listen to records")[2].second, "Noun");
    EXPECT_EQ(cut("it records")[1].second, "Verb");
    EXPECT_EQ(cut("the blorfing")[1].second, "Noun");
    EXPECT_EQ(cut("blorfing")[0].second, "Verb");
    EXPECT_EQ(cut("quickly")[0].second, "Adverb");
}

// Words the context-free tagger got wrong: "is" after "this", "bed" after a preposition or a
// determiner, and "read" in the past.
TEST(PoslexTaggerTest, OrdinarySentencesTagTheTrickyWords)
{
    struct Case {
        const char* sentence;
        std::size_t word;
        const char* pennTag;
    };
    const Case cases[] = {
        {"This is a test.", 1, "vbz"},
        {"That is what I meant.", 1, "vbz"},
        {"The record is old.", 2, "vbz"},
        {"The bed is soft.", 1, "nn"},
        {"She sat on the bed.", 4, "nn"},
        {"He stayed in bed all day.", 3, "nn"},
        {"I have read that book.", 2, "vbn"},
        {"I have read it twice.", 2, "vbn"},
        {"Yesterday I read the report.", 2, "vbd"},
        {"Yesterday I read it.", 2, "vbd"},
        {"I read a lot when I was young.", 1, "vbd"},
        {"I read every day.", 1, "vbp"},
        {"Please read the letter.", 1, "vb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        std::vector<PoslexTagger::PennWord> words = tagger().pennWords(icu::UnicodeString::fromUTF8(c.sentence));
        // Stops before the index below could run past the end if the sentence was cut into too few
        // words.
        ASSERT_GT(words.size(), c.word);
        EXPECT_EQ(words[c.word].tag, c.pennTag);
    }
}

// Measured on the hand-checked heteronym sentences (243): 232 tagged with the right reading
// (95.5%), 234 read with the dictionary's phonemes of it (96.3%). The tagger this one replaced
// read 184 right (75.7%).
TEST(PoslexTaggerTest, HeteronymsInSentences)
{
    const auto& golds = PhonemizerTest::generatedLexicon().golds();
    // A word with a single reading in the dictionary would sound the same whatever its tag, so
    // each heteronym must have a tag map for the phoneme score to mean anything.
    for (const auto& h : TaggerCorpus::heteronyms()) {
        auto found = golds.find(h.word);
        EXPECT_TRUE(found != golds.end() && std::holds_alternative<LexiconTagMap>(found->second))
            << h.word << " has no variants in the dictionary";
    }
    const TaggerCorpus::Score tags = TaggerCorpus::heteronymTags(tagger());
    const TaggerCorpus::Score phonemes = TaggerCorpus::heteronymPhonemes(converter(), PhonemizerTest::generatedLexicon());
    for (const std::string& miss : phonemes.misses)
        std::printf("heteronym missed: %s\n", miss.c_str());
    std::printf("heteronyms in sentences: %zu of %zu tagged right (%.1f%%), %zu read right (%.1f%%)\n", tags.right,
                tags.total, 100.0 * tags.share(), phonemes.right, 100.0 * phonemes.share());
    // The total guards against a shrunken collection. The floors leave no slack: 231 of 243 tags
    // would be 0.951 and 233 of 243 readings 0.959, so one sentence lost in either score fails the
    // test.
    EXPECT_GE(tags.total, 200u);
    EXPECT_GE(tags.share(), 0.954);
    EXPECT_GE(phonemes.share(), 0.962);
}

// Measured on the hand-classed sentences (48 sentences, 334 words): 327 right (97.9%); the
// tagger this one replaced had 311 (93.1%).
TEST(PoslexTaggerTest, WordClassesInSentences)
{
    const TaggerCorpus::Score classes = TaggerCorpus::wordClasses(tagger());
    for (const std::string& miss : classes.misses)
        std::printf("class missed: %s\n", miss.c_str());
    std::printf("word classes: %zu of %zu right (%.1f%%)\n", classes.right, classes.total, 100.0 * classes.share());
    // One more miss still passes, as 326 of 334 is 0.976; two more give 0.973 and fail.
    EXPECT_GE(classes.total, 300u);
    EXPECT_GE(classes.share(), 0.975);
}

// A text with no sentence terminator is searched in pieces: every word gets its tag.
TEST(PoslexTaggerTest, LongTextWithoutTerminatorsIsTagged)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "they record the record ";
    std::vector<TaggedWord> words = tagger().tagWords(icu::UnicodeString::fromUTF8(text));
    ASSERT_EQ(words.size(), 8000u);
    // Each repetition is four words, so 2000 of them make 8000, with "the" at offset 2 and the
    // noun "record" at offset 3. Checking all the repetitions covers the places where the search
    // passes from one piece to the next.
    for (std::size_t i = 0; i < words.size(); i += 4) {
        EXPECT_EQ(words[i + 2].tag, "Determiner") << i;
        EXPECT_EQ(words[i + 3].tag, "Noun") << i;
    }
}

// A word alone takes its only tag; a proper noun is written capitalised, as a lower-case word the
// lexicon knows only as a name is guessed like an unknown one.
TEST(PoslexTaggerTest, EverySingleTagWordGetsItsClass)
{
    std::size_t checked = 0, wrong = 0;
    for (const auto& [word, tags] : PosLexicon::shared().entries()) {
        // Keeps words with exactly one tag and the letters a to z, so the expected class is
        // certain and the capitalising below can rely on a small first letter.
        if (tags.size() != 1 || word.empty() ||
            !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            continue;
        ++checked;
        std::string written = word;
        // The prefix covers each tag that begins with nnp, such as nnps for plural names.
        if (tags[0].first.starts_with("nnp"))
            written[0] = static_cast<char>(written[0] - 'a' + 'A');
        std::vector<TaggedWord> words = tagger().tagWords(icu::UnicodeString::fromUTF8(written));
        if (words.size() != 1 || words[0].tag != PoslexTagger::lexicalClass(tags[0].first)) {
            ++wrong;
            ADD_FAILURE() << written << " tagged " << tags[0].first;
            // Ends the loop at the eleventh failure, so that a broad breakage does not flood the
            // log.
            if (wrong > 10)
                break;
        }
    }
    // Without this, a filter that let almost nothing through would pass with no wrong words.
    EXPECT_GT(checked, 10000u);
    EXPECT_EQ(wrong, 0u);
}

// The gold dictionary's noun/verb heteronyms after "the" and after "to"; a form in -s, which
// cannot follow "to", is a verb after "it". Measured: 397 of 398 read right (99.7%).
TEST(PoslexTaggerTest, HeteronymsInMinimalPairs)
{
    const auto& golds = PhonemizerTest::generatedLexicon().golds();
    std::size_t pairs = 0, right = 0;
    for (const auto& [word, value] : golds) {
        const auto* tags = std::get_if<LexiconTagMap>(&value);
        // A word qualifies if it has both a noun and a verb reading and they differ; equal
        // readings could not show which tag was chosen. Capitalised entries are left out.
        if (!tags || !tags->count("NOUN") || !tags->count("VERB") || tags->at("NOUN") == tags->at("VERB") ||
            word != Text::lower(word))
            continue;
        // A final s counts as an ending if taking off one or two letters leaves another gold word,
        // as "records" leaves "record" and "boxes" would leave "box".
        const bool inflected = word.ends_with("s") && (golds.count(word.substr(0, word.size() - 1)) ||
                                                       golds.count(word.substr(0, word.size() - 2)));
        const char* verbFrame = inflected ? "it " : "to ";
        for (const auto& [frame, reading] : {std::pair{"the ", "NOUN"}, std::pair{verbFrame, "VERB"}}) {
            G2P::Output output = converter()(frame + word, false);
            ++pairs;
            // Compares the second token alone, since the reading of "the", "to" or "it" is not
            // under test. Any other number of tokens counts as a miss.
            if (output.tokens.size() == 2 && output.tokens[1]->phonemes == tags->at(reading))
                ++right;
            else
                std::printf("heteronym missed: \"%s%s\" -> %s\n", frame, word.c_str(), output.phonemes.c_str());
        }
    }
    // Each word adds two pairs, so 398 pairs come from 199 words. 397 right is 0.9975 and passes;
    // 396 is 0.9950 and fails.
    double share = static_cast<double>(right) / static_cast<double>(pairs);
    std::printf("heteronyms: %zu of %zu minimal pairs read right (%.1f%%)\n", right, pairs, 100.0 * share);
    EXPECT_GT(pairs, 200u);
    EXPECT_GE(share, 0.997);
}

TEST(PoslexTaggerTest, WholePhrases)
{
    struct Case {
        const char* text;
        const char* phonemes;
    };
    // Each phrase needs several steps to agree: an amount read before its currency, an ordinal
    // joined to a noun by a hyphen, and one spelling read two ways in a sentence. The whole string
    // is compared, so stress marks, spaces and the final stop count too.
    const Case cases[] = {
        {"The record was $1,000.", "ðə ɹˈɛkəɹd wˈɑz wˈʌn θˈWzənd dˈɑləɹz."},
        {"I'll read 21st-century U.S. law.", "ˈIl ɹˈid twˈɛnti fˈɜɹst sˈɛnʧəɹi jˈuˌɛs lˈɔ."},
        {"I want to record the record.", "ˌI wˈɑnt tə ɹəkˈɔɹd ðə ɹˈɛkəɹd."},
        {"We used to lead the lead mine.", "wˈi jˈust tə lˈid ðə lˈɛd mˈIn."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converter()(c.text, false).phonemes, c.phonemes) << c.text;
}
