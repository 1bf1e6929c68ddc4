#include "G2P.h"
#include "PhonemizerTestSupport.h"
#include "PoslexTagger.h"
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
    static const G2P g2p(std::nullopt, false, "❓", PhonemizerTest::generatedResources(),
                         std::shared_ptr<const WordTagger>(&tagger(), [](const WordTagger*) {}));
    return g2p;
}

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
    EXPECT_EQ(cut("Don't say it's $5!"),
              (Cut{{"Do", "Verb"}, {"n't", "Adverb"}, {"say", "Verb"}, {"it", "Pronoun"}, {"'s", "Verb"},
                   {"$", "OtherPunctuation"}, {"5", "Number"}, {"!", "SentenceTerminator"}}));
    EXPECT_EQ(cut("3,000.5 well-known (cat)"),
              (Cut{{"3,000.5", "Number"}, {"well-known", "Adjective"}, {"(", "OpenParenthesis"}, {"cat", "Noun"},
                   {")", "CloseParenthesis"}}));
    EXPECT_EQ(cut("  \n\t"), Cut{});
    EXPECT_EQ(cut("I’ll go"), (Cut{{"I", "Pronoun"}, {"’ll", "Verb"}, {"go", "Verb"}}));
}

TEST(PoslexTaggerTest, ContextRulesPickTheReading)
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

TEST(PoslexTaggerTest, EverySingleTagWordGetsItsClass)
{
    std::size_t checked = 0, wrong = 0;
    for (const auto& [word, tags] : PosLexicon::shared().entries()) {
        if (tags.size() != 1 || word.empty() ||
            !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            continue;
        ++checked;
        std::vector<TaggedWord> words = tagger().tagWords(icu::UnicodeString::fromUTF8(word));
        if (words.size() != 1 || words[0].tag != PoslexTagger::lexicalClass(tags[0].first)) {
            ++wrong;
            ADD_FAILURE() << word << " tagged " << tags[0].first;
            if (wrong > 10)
                break;
        }
    }
    EXPECT_GT(checked, 10000u);
    EXPECT_EQ(wrong, 0u);
}

// The gold dictionary's noun/verb heteronyms after "the" and after "to"; a form in -s, which
// cannot follow "to", is a verb after "it".
TEST(PoslexTaggerTest, HeteronymsInMinimalPairs)
{
    const auto& golds = PhonemizerTest::generatedLexicon().golds();
    std::size_t pairs = 0, right = 0;
    for (const auto& [word, value] : golds) {
        const auto* tags = std::get_if<LexiconTagMap>(&value);
        if (!tags || !tags->count("NOUN") || !tags->count("VERB") || tags->at("NOUN") == tags->at("VERB") ||
            word != Text::lower(word))
            continue;
        const bool inflected = word.ends_with("s") && (golds.count(word.substr(0, word.size() - 1)) ||
                                                       golds.count(word.substr(0, word.size() - 2)));
        const char* verbFrame = inflected ? "it " : "to ";
        for (const auto& [frame, reading] : {std::pair{"the ", "NOUN"}, std::pair{verbFrame, "VERB"}}) {
            G2P::Output output = converter()(frame + word, false);
            ++pairs;
            if (output.tokens.size() == 2 && output.tokens[1]->phonemes == tags->at(reading))
                ++right;
            else
                std::printf("heteronym missed: \"%s%s\" -> %s\n", frame, word.c_str(), output.phonemes.c_str());
        }
    }
    double share = static_cast<double>(right) / static_cast<double>(pairs);
    std::printf("heteronyms: %zu of %zu minimal pairs read right (%.1f%%)\n", right, pairs, 100.0 * share);
    EXPECT_GT(pairs, 200u);
    EXPECT_GE(share, 0.95);
}

TEST(PoslexTaggerTest, WholePhrases)
{
    struct Case {
        const char* text;
        const char* phonemes;
    };
    const Case cases[] = {
        {"The record was $1,000.", "ðə ɹˈɛkəɹd wˈɑz wˈʌn θˈWzənd dˈɑləɹz."},
        {"I'll read 21st-century U.S. law.", "ˈIl ɹˈid twˈɛnti fˈɜɹst sˈɛnʧəɹi jˈuˌɛs. lˈɔ."},
        {"I want to record the record.", "ˌI wˈɑnt tə ɹəkˈɔɹd ðə ɹˈɛkəɹd."},
        {"We used to lead the lead mine.", "wˈi jˈust tə lˈid ðə lˈɛd mˈIn."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converter()(c.text, false).phonemes, c.phonemes) << c.text;
}
