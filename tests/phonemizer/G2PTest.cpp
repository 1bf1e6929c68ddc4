/*
 * Pins the grapheme-to-phoneme conversion stage by stage and then end to end. Stage tests hand
 * built tokens or text to G2P's preprocess, parseFeature, mapTag, retokenize, resolveTokens and
 * tokenContext, or to mergeTokens, and check the direct result. Pipeline tests build a converter
 * with fixtureConverter, whose word list says, in text order, how the stub tagger cuts and tags
 * the input, so the list has to match the text given. Text then flows through tokenizing, tagging,
 * splitting into subtokens, lookup and merging, and the joined phonemes are compared with literals
 * or with strings from fake and fakes. Tests build their own converters, so their order does not
 * matter.
 */
#include "G2P.h"
#include "PhonemizerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using PhonemizerTest::fake;
using PhonemizerTest::fixtureConverter;
using PhonemizerTest::token;
using Word = PhonemizerTest::StubTagger::Word;

namespace {

// The preprocessing and tokenizing stages work on ICU strings, so literals are decoded from UTF-8
// first. Span positions in the tests count units of this UTF-16 form, not bytes of the literal.
icu::UnicodeString u(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

// Turns a result back into UTF-8 so that it can be compared with plain literals. toUTF8String
// appends to its argument, which is why out starts empty.
std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Flattens what retokenize returns for one word. A unit is either a lone token or a group of
// pieces, and both are emptied into one list in order, so callers check where the cuts fall and
// not how the pieces are grouped.
std::vector<std::string> subtokens(const std::string& word)
{
    std::vector<std::string> texts;
    for (const auto& unit : G2P::retokenize({token(word, "NN", " ")})) {
        if (const auto* single = std::get_if<MTokenPtr>(&unit))
            texts.push_back((*single)->text);
        else
            for (const auto& piece : std::get<TokenGroup>(unit))
                texts.push_back(piece->text);
    }
    return texts;
}

// Expects the unit at index to be a lone token. A group there throws std::bad_variant_access and a
// missing index throws std::out_of_range, so a wrong shape fails the test instead of reading
// another token. The reference points into a token held by units, which must outlive it.
const MToken& only(const std::vector<TokenUnit>& units, std::size_t index)
{
    return *std::get<MTokenPtr>(units.at(index));
}

}  // namespace

TEST(G2PTest, PreprocessReadsLinks)
{
    // Leading spaces are dropped and the link shrinks to its text. The span 0 to 4 therefore
    // counts in the output "word ok", not in the input, where the link starts at 2. The end is
    // exclusive.
    G2P::PreprocessResult result = G2P::preprocess(u("  [word](/abc/) ok"));
    EXPECT_EQ(utf8(result.text), "word ok");
    ASSERT_EQ(result.featureSpans.size(), 1u);
    EXPECT_EQ(result.featureSpans[0], (FeatureSpan{0, 4, FeatureSpan::PhonemeOverride{"abc"}}));

    // When the part in parentheses is no valid feature, the link still shrinks to its text but
    // leaves no span. A single slash is among these, because it cannot both open and close an
    // override.
    for (const char* text : {"[x](/)", "[x]()", "[x](nonsense)"}) {
        G2P::PreprocessResult dropped = G2P::preprocess(u(text));
        EXPECT_EQ(utf8(dropped.text), "x") << text;
        EXPECT_TRUE(dropped.featureSpans.empty()) << text;
    }
    // Two slashes with nothing between them are a valid override with empty phonemes, which is not
    // the same as having no override.
    G2P::PreprocessResult empty = G2P::preprocess(u("[x](//)"));
    ASSERT_EQ(empty.featureSpans.size(), 1u);
    EXPECT_EQ(empty.featureSpans[0].kind, FeatureSpan::Kind(FeatureSpan::PhonemeOverride{""}));

    // These do not count as links, so the brackets stay in the text: a space before the
    // parenthesis, no closing parenthesis, and an empty link text.
    for (const char* text : {"[x] (y)", "[x](y", "[](y)"})
        EXPECT_EQ(utf8(G2P::preprocess(u(text)).text), text);

    // Positions count UTF-16 units: the emoji before the link takes two.
    G2P::PreprocessResult wide = G2P::preprocess(u("😀 [ab](#x#)"));
    ASSERT_EQ(wide.featureSpans.size(), 1u);
    // Two units for the emoji and one for the space put "ab" at 3 to 5. Counting code points would
    // give 2 to 4, and counting UTF-8 bytes 5 to 7.
    EXPECT_EQ(wide.featureSpans[0].start, 3);
    EXPECT_EQ(wide.featureSpans[0].end, 5);
}

TEST(G2PTest, ParseFeature)
{
    using Kind = std::optional<FeatureSpan::Kind>;
    // A feature that parses as a number becomes a stress. A sign and an exponent are accepted, so
    // "+2e0" is 2.0.
    EXPECT_EQ(G2P::parseFeature("-1"), Kind(FeatureSpan::Stress{-1.0}));
    EXPECT_EQ(G2P::parseFeature("0.5"), Kind(FeatureSpan::Stress{0.5}));
    EXPECT_EQ(G2P::parseFeature("+2e0"), Kind(FeatureSpan::Stress{2.0}));
    EXPECT_EQ(G2P::parseFeature("#xy#"), Kind(FeatureSpan::NumFlags{"xy"}));
    // The outermost slashes are the delimiters, so a slash inside stays part of the phonemes:
    // "/a/b/" gives "a/b".
    EXPECT_EQ(G2P::parseFeature("/a/b/"), Kind(FeatureSpan::PhonemeOverride{"a/b"}));
    // The whole text has to be one finite number or a delimited feature. Spaces at either end, a
    // comma, and 1e999, which is beyond the range of a double, are rejected, and so is a lone
    // delimiter.
    for (const char* text : {"", " 1", "1 ", "1e999", "1,5", "#", "/"})
        EXPECT_EQ(G2P::parseFeature(text), std::nullopt) << text;
}

TEST(G2PTest, TokenizeAppliesSpansAndWhitespace)
{
    auto g2p = fixtureConverter({{"New", "Noun"}, {"York", "Noun"}, {"ok", "Interjection"}});
    // After preprocessing the text is "New York  \nok" with one span from 0 to 8, so a single
    // override covers two tagger words.
    G2P::PreprocessResult prepared = G2P::preprocess(u("[New York](/abc/)  \nok"));
    std::vector<MTokenPtr> tokens = g2p->tokenize(prepared.text, prepared.featureSpans);
    ASSERT_EQ(tokens.size(), 3u);
    // The first token under the span carries the whole override and is the head. The next one gets
    // an empty string rather than no value, which marks it as settled with nothing to say, and is
    // not a head. Both are rated 5.
    EXPECT_EQ(tokens[0]->phonemes, "abc");
    EXPECT_TRUE(tokens[0]->underscore()->isHead);
    EXPECT_EQ(tokens[1]->phonemes, "");
    EXPECT_FALSE(tokens[1]->underscore()->isHead);
    EXPECT_EQ(tokens[0]->rating(), 5);
    EXPECT_EQ(tokens[1]->rating(), 5);
    // Whitespace is kept exactly as written on the token before it, line break included, so the
    // text can be put together again.
    EXPECT_EQ(tokens[1]->whitespace, "  \n");
    EXPECT_EQ(tokens[2]->whitespace, "");

    // Folding joins a token that is no head onto the one before it. "New", its space and "York"
    // become "New York", and "abc" plus the empty phonemes stays "abc".
    std::vector<MTokenPtr> folded = g2p->foldLeft(tokens);
    ASSERT_EQ(folded.size(), 2u);
    EXPECT_EQ(folded[0]->text, "New York");
    EXPECT_EQ(folded[0]->phonemes, "abc");
    EXPECT_EQ(folded[0]->rating(), 5);

    auto plain = fixtureConverter({{"a", "Determiner"}, {"b", "Noun"}});
    std::vector<MTokenPtr> unchanged = plain->tokenize(u("a b"), {});
    // Without spans there is nothing to fold. The vectors hold pointers, so equality here means
    // the very same token objects come back.
    EXPECT_EQ(plain->foldLeft(unchanged), unchanged);
}

TEST(G2PTest, MarkupSetsStressAndFlags)
{
    // The word "read" occurs twice with different stresses, so a span matched by spelling instead
    // of by position would mix up -1 and 0.5.
    auto g2p = fixtureConverter({{"read", "Verb"}, {"two", "Number"}, {"read", "Verb"}});
    G2P::PreprocessResult prepared = G2P::preprocess(u("[read](-1) [two](#xy#) [read](0.5)"));
    std::vector<MTokenPtr> tokens = g2p->tokenize(prepared.text, prepared.featureSpans);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0]->underscore()->stress, -1.0);
    EXPECT_EQ(tokens[1]->underscore()->numFlags, "xy");
    EXPECT_EQ(tokens[2]->underscore()->stress, 0.5);
}

TEST(G2PTest, WithoutPreprocessingMarkupIsText)
{
    auto g2p = fixtureConverter({{"[", std::nullopt}, {"x", "Noun"}, {"]", std::nullopt}, {"(", "OpenParenthesis"},
                                 {"1", "Number"}, {")", "CloseParenthesis"}});
    // With false as second argument the link syntax is not interpreted. Joining the texts and
    // whitespace of the tokens gives back the input without its two leading spaces, which shows
    // that no character was lost or added.
    G2P::Output output = (*g2p)("  [x](1)", false);
    std::string joined;
    for (const auto& t : output.tokens)
        joined += t->text + t->whitespace;
    EXPECT_EQ(joined, "[x](1)");
}

TEST(G2PTest, TagTable)
{
    struct Case {
        const char* text;
        std::optional<std::string> tag;
        const char* expected;
    };
    // The text can outweigh the tagger's class. A digit makes "3rd" and "w0rd!" CD although they
    // come as Adjective and Idiom, and "$" stays "$" even as a Noun, while "#" does follow its
    // class. Verbs are split by spelling: "walked" is VBD, "going" VBG, "runs" VBZ and "run" VB.
    // An all-capital noun of four letters is NNP, one of six is NN. Without a class, "word" falls
    // back to NN and "-!" to NFP.
    const Case cases[] = {
        {"ABCD", "Noun", "NNP"},        {"ABCDEF", "Noun", "NN"},     {"Maple", "Noun", "NNP"},
        {"maple", "Noun", "NN"},        {"used", "Verb", "VBD"},      {"walked", "Verb", "VBD"},
        {"had", "Verb", "VBD"},         {"going", "Verb", "VBG"},     {"runs", "Verb", "VBZ"},
        {"run", "Verb", "VB"},          {"To", "Preposition", "TO"},  {"on", "Preposition", "IN"},
        {"3rd", "Adjective", "CD"},     {"½", std::nullopt, "CD"},    {"#", "OtherPunctuation", "#"}, {"#", "Noun", "NNP"},
        {"$", "Noun", "$"},             {"€", std::nullopt, "$"},     {"word", std::nullopt, "NN"},
        {"w0rd!", "Idiom", "CD"},       {"-!", std::nullopt, "NFP"},  {"Paris", "PlaceName", "NNP"},
        {"(", "OpenParenthesis", "-LRB-"}, {")", "CloseParenthesis", "-RRB-"}, {"“", "OpenQuote", "``"},
        {"”", "CloseQuote", "\"\""},    {".", "SentenceTerminator", "."}, {"—", "Dash", ":"},
        {",", "OtherPunctuation", ","}, {";", "OtherPunctuation", ":"}, {"oh", "Interjection", "UH"},
        {"and", "Conjunction", "CC"},   {"the", "Determiner", "DT"},  {"she", "Pronoun", "PRP"},
        {"fast", "Adverb", "RB"},       {"big", "Adjective", "JJ"},   {"up", "Particle", "NN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(G2P::mapTag(c.text, c.tag), c.expected) << c.text;
    // A verb the tagger reads as past is past whatever its spelling.
    EXPECT_EQ(G2P::mapTag("read", "Verb", true), "VBD");
    // Without the past flag only the spelling is left to decide, and "read" has no ending that
    // marks a past form.
    EXPECT_EQ(G2P::mapTag("read", "Verb", false), "VB");
}

TEST(G2PTest, Subtokens)
{
    using testing::ElementsAre;
    EXPECT_THAT(subtokens("hello"), ElementsAre("hello"));
    // A lowercase letter followed by a capital is a cut.
    EXPECT_THAT(subtokens("eBook"), ElementsAre("e", "Book"));
    EXPECT_THAT(subtokens("camelCase"), ElementsAre("camel", "Case"));
    // One capital is split off when a capital and a lowercase letter follow it, but a longer run
    // of capitals stays with its word, as "XMLFile" shows.
    EXPECT_THAT(subtokens("ABc"), ElementsAre("A", "Bc"));
    EXPECT_THAT(subtokens("XMLFile"), ElementsAre("XMLFile"));
    // Commas and points between digits belong to the number. A hyphen does so only at the very
    // start of the word: "-5" is one piece, while "a-5" gives three.
    EXPECT_THAT(subtokens("3,000.5"), ElementsAre("3,000.5"));
    EXPECT_THAT(subtokens("-5"), ElementsAre("-5"));
    EXPECT_THAT(subtokens("a-5"), ElementsAre("a", "-", "5"));
    // A run of hyphens is one piece, and so is a pair of apostrophes on either side of a word.
    EXPECT_THAT(subtokens("a--b"), ElementsAre("a", "--", "b"));
    EXPECT_THAT(subtokens("''quoted''"), ElementsAre("''", "quoted", "''"));
    EXPECT_THAT(subtokens("U.S.A."), ElementsAre("U", ".", "S", ".", "A", "."));
    EXPECT_THAT(subtokens("abc123"), ElementsAre("abc", "123"));
    // A single apostrophe between digits is dropped, not returned as a piece of its own.
    EXPECT_THAT(subtokens("5'6"), ElementsAre("5", "6"));
    // Empty text gives no unit at all, so callers cannot count on one unit for each token.
    EXPECT_TRUE(G2P::retokenize({token("", "NN", " ")}).empty());
}

TEST(G2PTest, CurrencyRuns)
{
    // The sign itself becomes silent, with empty phonemes and rating 4, and is handed on to the
    // number that follows. "off" is no number, so it does not take the sign.
    std::vector<TokenUnit> units = G2P::retokenize({token("$", "$", " "), token("5", "CD", " "), token("off", "IN")});
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(only(units, 0).phonemes, "");
    EXPECT_EQ(only(units, 0).rating(), 4);
    EXPECT_EQ(only(units, 1).underscore()->currency, "$");
    EXPECT_FALSE(only(units, 2).underscore()->currency);

    // In a run of numbers the sign goes to the last one, here 6 and not 5, so that the unit word
    // is spoken after the whole amount and not in its middle.
    std::vector<TokenUnit> run = G2P::retokenize({token("$", "$", " "), token("5", "CD", " "), token("6", "CD")});
    EXPECT_FALSE(only(run, 1).underscore()->currency);
    EXPECT_EQ(only(run, 2).underscore()->currency, "$");
}

TEST(G2PTest, PunctuationDashesAndTheTwoRule)
{
    // A hyphen and an en dash standing alone both read as an em dash with rating 3, while ")"
    // keeps its own form with rating 4. "and" is tagged as punctuation but consists of letters, so
    // it is left without phonemes.
    std::vector<TokenUnit> units = G2P::retokenize(
        {token("-", ":", " "), token("–", ":", " "), token(")", "-RRB-", " "), token("and", ",", " "), token("…", ".", "")});
    EXPECT_EQ(only(units, 0).phonemes, "—");
    EXPECT_EQ(only(units, 0).rating(), 3);
    EXPECT_EQ(only(units, 1).phonemes, "—");
    EXPECT_EQ(only(units, 2).phonemes, ")");
    EXPECT_EQ(only(units, 2).rating(), 4);
    EXPECT_FALSE(only(units, 3).phonemes);
    EXPECT_EQ(only(units, 4).phonemes, "…");

    // Inside a word the hyphen is the middle piece of a group and gets no phonemes at this stage,
    // unlike the free-standing hyphen above.
    std::vector<TokenUnit> inWord = G2P::retokenize({token("a-b", "NN", " ")});
    ASSERT_EQ(inWord.size(), 1u);
    EXPECT_FALSE(std::get<TokenGroup>(inWord[0])[1]->phonemes);

    // Returns the alias of one piece, counted across single tokens and groups alike. The alias is
    // returned by value, so it stays valid after the local pieces are gone.
    auto aliasOf = [](const std::string& word, std::size_t piece) {
        std::vector<MTokenPtr> pieces;
        for (const auto& unit : G2P::retokenize({token(word, "NN", " ")})) {
            if (const auto* single = std::get_if<MTokenPtr>(&unit))
                pieces.push_back(*single);
            else
                for (const auto& p : std::get<TokenGroup>(unit))
                    pieces.push_back(p);
        }
        return pieces.at(piece)->underscore()->alias;
    };
    // A 2 reads as "to" between two other pieces. At the start or the end of the word it stays a
    // number.
    EXPECT_EQ(aliasOf("a2b", 1), "to");
    EXPECT_FALSE(aliasOf("2b", 0));
    EXPECT_FALSE(aliasOf("a2", 1));
}

TEST(G2PTest, GroupsResolveTheLongestKnownRun)
{
    // The tagger cuts "don't" in two, but the pieces touch, so they are looked up together first.
    // The lexicon knows the whole run, and one token with its rating comes back instead of
    // readings for "do" and "n't".
    auto g2p = fixtureConverter({{"do", "Verb"}, {"n't", "Adverb"}});
    G2P::Output output = (*g2p)("don't", false);
    ASSERT_EQ(output.tokens.size(), 1u);
    EXPECT_EQ(output.tokens[0]->text, "don't");
    EXPECT_EQ(output.tokens[0]->phonemes, fake("don't"));
    EXPECT_EQ(output.tokens[0]->rating(), 4);

    auto unknown = fixtureConverter({{"zq-xv", "Noun"}});
    // Neither half is known, so each gives one question mark, and the hyphen adds nothing.
    EXPECT_EQ((*unknown)("zq-xv", false).phonemes, "❓❓");

    auto mixed = fixtureConverter({{"abc123", "Noun"}});
    // Letters and digits are read apart with spaces between them, and the three digits are grouped
    // as "one twenty three".
    EXPECT_EQ((*mixed)("abc123", false).phonemes, fake("abc") + " " + fake("one") + " " + fake("twenty") + " " +
                                                      fake("three"));

    auto camel = fixtureConverter({{"eBook", "Noun"}});
    // The pieces "e" and "Book" are joined without a space. The first keeps the primary stress and
    // the second carries a secondary one.
    EXPECT_EQ((*camel)("eBook", false).phonemes, "ˈɛˌbɔɔk");
}

TEST(G2PTest, GroupStressIsLoweredWhenMostPiecesCarryIt)
{
    // Builds a group from the given phonemes, resolves it in place and returns the phonemes
    // afterwards. There are four texts to draw on, so at most four phoneme strings may be passed.
    auto group = [](std::vector<std::string> phonemes) {
        TokenGroup tokens;
        const char* texts[] = {"ab", "cd", "ef", "gh"};
        for (std::size_t i = 0; i < phonemes.size(); ++i) {
            tokens.push_back(token(texts[i]));
            tokens.back()->phonemes = phonemes[i];
        }
        G2P::resolveTokens(tokens);
        std::vector<std::string> out;
        for (const auto& t : tokens)
            out.push_back(*t->phonemes);
        return out;
    };
    // Three of the four pieces carry primary stress, which is more than half, so the first one is
    // lowered to secondary. In the next case two of four are stressed and nothing changes.
    EXPECT_THAT(group({"ˈæb", "ˈkdɛ", "ɛf", "ˈɡh"}), testing::ElementsAre("ˌæb", "ˈkdɛ", "ɛf", "ˈɡh"));
    EXPECT_THAT(group({"ˈæb", "ˈkdɛ", "ɛf", "ɡh"}), testing::ElementsAre("ˈæb", "ˈkdɛ", "ɛf", "ɡh"));
}

TEST(G2PTest, FlapsDependOnTheVersion)
{
    auto old = fixtureConverter({{"getting", "Verb"}});
    // The default version writes the flapped t of "getting" as T. Version "2.0" writes it as ɾ,
    // and the rest of the reading is the same.
    EXPECT_EQ((*old)("getting", false).phonemes, "ˈɡɛTɪŋ");
    auto current = fixtureConverter({{"getting", "Verb"}}, "2.0");
    EXPECT_EQ((*current)("getting", false).phonemes, "ˈɡɛɾɪŋ");
}

TEST(G2PTest, ContextLooksAtTheWordToTheRight)
{
    // tokenContext takes the context so far, the phonemes of a token and the token itself, and
    // returns the context for the word to its left.
    TokenContext start;
    // Lowercase "to" counts whatever its tag here, but "TO" in capitals counts only when it is
    // tagged TO, so a name spelled that way is not mistaken for the preposition.
    EXPECT_TRUE(G2P::tokenContext(start, std::nullopt, *token("to", "IN")).nextIsTo);
    EXPECT_FALSE(G2P::tokenContext(start, std::nullopt, *token("TO", "NNP")).nextIsTo);
    EXPECT_TRUE(G2P::tokenContext(start, std::nullopt, *token("TO", "TO")).nextIsTo);
    // The stress mark in front is skipped, so "ˈæpəl" counts as starting with a vowel.
    EXPECT_EQ(G2P::tokenContext(start, std::string("ˈæpəl"), *token("apple")).nextStartsWithVowel, true);
    EXPECT_EQ(G2P::tokenContext(start, std::string("kˈæt"), *token("cat")).nextStartsWithVowel, false);
    TokenContext vowel{true, false};
    // A full stop makes the next sound unknown again, which is neither true nor false. An opening
    // quote or a token with empty phonemes lets the earlier answer through.
    EXPECT_EQ(G2P::tokenContext(vowel, std::string("."), *token(".")).nextStartsWithVowel, std::nullopt);
    EXPECT_EQ(G2P::tokenContext(vowel, std::string("“"), *token("“")).nextStartsWithVowel, true);
    EXPECT_EQ(G2P::tokenContext(vowel, std::string(""), *token("-")).nextStartsWithVowel, true);

    auto g2p = fixtureConverter({{"the", "Determiner"}, {"abc", "Noun"}});
    // The context reaches the lookup: "the" becomes "ði" because the word after it starts with a
    // vowel.
    EXPECT_EQ((*g2p)("the abc", false).phonemes, "ði " + fake("abc"));
}

TEST(G2PTest, MergeTokens)
{
    // Makes tokens that differ in rating, stress and number flags alone, so the checks below show
    // how each of these is merged.
    auto rated = [](std::optional<std::int64_t> rating, std::optional<double> stress, const std::string& flags) {
        MTokenPtr t = token("x");
        t->underscore()->rating = rating;
        t->underscore()->stress = stress;
        t->underscore()->numFlags = flags;
        return t;
    };
    // The merged rating is the lowest one, the stress is kept when the pieces agree, and the flags
    // are united without repeats: "b" and "ab" give "ab".
    EXPECT_EQ(mergeTokens({rated(4, 1, "b"), rated(3, 1, "ab")}, std::nullopt)->rating(), 3);
    EXPECT_EQ(mergeTokens({rated(4, 1, "b"), rated(3, 1, "ab")}, std::nullopt)->underscore()->stress, 1.0);
    EXPECT_EQ(mergeTokens({rated(4, 1, "b"), rated(3, 1, "ab")}, std::nullopt)->underscore()->numFlags, "ab");
    // One piece without a rating leaves the whole unrated, and differing stresses leave it without
    // a stress.
    EXPECT_FALSE(mergeTokens({rated(4, 1, ""), rated(std::nullopt, 2, "")}, std::nullopt)->rating());
    EXPECT_FALSE(mergeTokens({rated(4, 1, ""), rated(4, 2, "")}, std::nullopt)->underscore()->stress);

    MTokenPtr first = token("Big", "JJ");
    first->phonemes = "bˈɪɡ";
    MTokenPtr second = token("APPLE", "NNP", " ");
    second->underscore()->prespace = true;
    // The tag comes from "APPLE" and the whitespace from the last piece. "APPLE" has no phonemes,
    // so the placeholder "?" stands in for them, and its prespace mark puts no space before that
    // placeholder.
    MTokenPtr merged = mergeTokens({first, second}, std::string("?"));
    EXPECT_EQ(merged->text, "BigAPPLE");
    EXPECT_EQ(merged->tag, "NNP");
    EXPECT_EQ(merged->whitespace, " ");
    EXPECT_EQ(merged->phonemes, "bˈɪɡ?");

    // Merging nothing still returns a token. It is a head, and its phonemes are empty when a
    // placeholder is given and absent when none is.
    MTokenPtr empty = mergeTokens({}, std::string("?"));
    EXPECT_EQ(empty->phonemes, "");
    EXPECT_TRUE(empty->underscore()->isHead);
    EXPECT_FALSE(mergeTokens({}, std::nullopt)->phonemes);
}

// Text glued without spaces becomes one group; the search stays linear in its length.
TEST(G2PTest, LongGluedTextResolves)
{
    std::string glued;
    // Repeats "aB7x" until 5000 characters are reached, so that case changes and digits force cuts
    // along the whole length.
    for (int i = 0; glued.size() < 5000; ++i)
        glued += (i % 3 == 0) ? "aB" : (i % 3 == 1) ? "7" : "x";
    auto g2p = fixtureConverter({{glued, "Noun"}});
    G2P::Output output = (*g2p)(glued, false);
    ASSERT_EQ(output.tokens.size(), 1u);
    EXPECT_THAT(output.phonemes, testing::HasSubstr(fake("seven")));

    // Past the longest address, a run of address-like pieces is read as glued pieces.
    std::string dotted;
    // Nine characters are added each time, so the text ends at 5004.
    while (dotted.size() < 5000)
        dotted += "cat.book@";
    auto addressLike = fixtureConverter({{dotted, "Noun"}});
    G2P::Output pieces = (*addressLike)(dotted, false);
    ASSERT_EQ(pieces.tokens.size(), 1u);
    // ADD is the tag an address gets. Here the pieces are read one by one instead, and the "@" is
    // heard as "at".
    EXPECT_NE(pieces.tokens[0]->tag, "ADD");
    EXPECT_THAT(pieces.phonemes, testing::HasSubstr(fake("at")));
}

TEST(G2PTest, OneClusterKeepsItsFirstThirtyMarks)
{
    std::string acute;
    for (int i = 0; i < G2P::maxClusterMarks; ++i)
        acute += "\u0301";
    // This is the base letter with exactly as many marks as one cluster may keep.
    const std::string capped = "e" + acute;
    std::string huge = "e";
    // 25,000 combining marks on one letter, far beyond the limit, yet still a single cluster.
    for (int i = 0; i < 25'000; ++i)
        huge += "\u0301";
    // The stub tagger lists the capped form, so the surplus marks have to be gone before the
    // tagger's words are matched to the text.
    auto g2p = fixtureConverter({{capped, "NN"}, {"cat", "NN"}});
    G2P::Output output = (*g2p)(huge + " cat", false);
    std::string read;
    for (const auto& token : output.tokens)
        read += token->text + token->whitespace;
    // Only the surplus marks are lost. The space and the word after the long cluster come through
    // untouched.
    EXPECT_EQ(read, capped + " cat");
    EXPECT_THAT(output.phonemes, testing::HasSubstr(fake("cat")));
}

// Pieces the tagger cuts that are read as one word are joined before the tag table.
TEST(G2PTest, SignsPointsAndJoinedWordsSettleBeforeTagging)
{
    // One input with the cuts the tagger makes and the token texts expected after joining. The
    // first field labels the case in a failure message.
    struct Case {
        const char* fault;
        std::string text;
        std::vector<Word> words;
        std::vector<std::string> tokens;
    };
    // A hyphen joins a following digit when the two touch and no letter comes before it: ")-4"
    // gives "-4", while "x-4" and "- 4" stay apart. The minus sign joins even after a letter. One
    // point before a digit joins, but not after another point. A slash needs text touching it on
    // both sides, and an en dash needs numbers there. In an address the scheme is a token of its
    // own and the closing full stop stays outside.
    const Case cases[] = {
        {"a sign before a digit", "is -4", {{"is", "Verb"}, {"-", "Dash"}, {"4", "Number"}}, {"is", "-4"}},
        {"a minus sign", "−2024", {{"−", "OtherPunctuation"}, {"2024", "Number"}}, {"−2024"}},
        {"a point before digits", "take .5", {{"take", "Verb"}, {".", "SentenceTerminator"}, {"5", "Number"}},
         {"take", ".5"}},
        {"a sign and a point", "-.5", {{"-", "Dash"}, {".", "SentenceTerminator"}, {"5", "Number"}}, {"-.5"}},
        {"a hyphen glued to a word is no sign", "x)-4", {{"x", "Noun"}, {")", "CloseParenthesis"}, {"-", "Dash"},
                                                         {"4", "Number"}}, {"x", ")", "-4"}},
        {"a hyphen after a letter is no sign", "x-4", {{"x", "Noun"}, {"-", "Dash"}, {"4", "Number"}},
         {"x", "-", "4"}},
        {"a hyphen before a space is a dash", "- 4", {{"-", "Dash"}, {"4", "Number"}}, {"-", "4"}},
        {"a full stop at the end", "end.", {{"end", "Noun"}, {".", "SentenceTerminator"}}, {"end", "."}},
        {"an ellipsis before a digit", "so..5", {{"so", "Adverb"}, {".", "SentenceTerminator"},
                                               {".", "SentenceTerminator"}, {"5", "Number"}}, {"so", ".", ".", "5"}},
        {"n between apostrophes", "rock 'n' roll", {{"rock", "Noun"}, {"'", "OtherPunctuation"}, {"n", "Noun"},
                                                    {"'", "OtherPunctuation"}, {"roll", "Noun"}},
         {"rock", "'n'", "roll"}},
        {"an ampersand between letters", "Q&A", {{"Q", "Noun"}, {"&", "Noun"}, {"A", "Determiner"}}, {"Q&A"}},
        {"slashes between words", "a/b/c", {{"a", "Noun"}, {"/", "OtherPunctuation"}, {"b", "Noun"},
                                            {"/", "OtherPunctuation"}, {"c", "Noun"}}, {"a/b/c"}},
        {"a slash before a space", "a/ b", {{"a", "Noun"}, {"/", "OtherPunctuation"}, {"b", "Noun"}},
         {"a", "/", "b"}},
        {"an en dash between numbers", "10–20", {{"10", "Number"}, {"–", "Dash"}, {"20", "Number"}}, {"10–20"}},
        {"an en dash between words", "a–b", {{"a", "Noun"}, {"–", "Dash"}, {"b", "Noun"}}, {"a", "–", "b"}},
        {"a minus sign after a word", "x−4", {{"x", "Noun"}, {"−", "OtherPunctuation"}, {"4", "Number"}}, {"x−4"}},
        {"a web address", "see https://x.com/a.", {{"see", "Verb"}, {"https", "Noun"}, {":", "OtherPunctuation"},
                                                   {"/", "OtherPunctuation"}, {"/", "OtherPunctuation"},
                                                   {"x.com", "Noun"}, {"/", "OtherPunctuation"}, {"a", "Noun"},
                                                   {".", "SentenceTerminator"}},
         {"see", "https://", "x.com/a", "."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto g2p = fixtureConverter(c.words);
        std::vector<std::string> texts;
        // tokenize is called directly, so the texts are seen before retokenize cuts them again.
        for (const auto& t : g2p->tokenize(u(c.text), {}))
            texts.push_back(t->text);
        EXPECT_EQ(texts, c.tokens);
    }

    auto g2p = fixtureConverter({{"−", "OtherPunctuation"}, {"4", "Number"}, {"'", "OtherPunctuation"},
                                 {"n", "Noun"}, {"'", "OtherPunctuation"}, {"Q", "Noun"}, {"&", "Noun"},
                                 {"A", "Determiner"}, {"https", "Noun"}, {":", "OtherPunctuation"},
                                 {"/", "OtherPunctuation"}, {"/", "OtherPunctuation"}, {"x.com", "Noun"}});
    std::vector<MTokenPtr> tokens = g2p->tokenize(u("−4 'n' Q&A https://x.com"), {});
    // Thirteen tagger words settle into five tokens: the signed number, 'n', Q&A, the scheme and
    // the rest of the address.
    ASSERT_EQ(tokens.size(), 5u);
    // The text keeps its minus sign while the alias holds an ASCII hyphen, the form that the
    // number subtokens start with.
    EXPECT_EQ(tokens[0]->underscore()->alias, "-4");
    EXPECT_EQ(tokens[0]->tag, "CD");
    EXPECT_EQ(tokens[1]->underscore()->alias, "and");
    EXPECT_EQ(tokens[2]->tag, "NNP");
    // The scheme is silent through empty phonemes, and the address proper carries the tag ADD.
    EXPECT_EQ(tokens[3]->phonemes, "");
    EXPECT_EQ(tokens[4]->tag, "ADD");
}

TEST(G2PTest, RangesSlashesAndAddressesAreSpokenAsSeparateWords)
{
    struct Case {
        const char* fault;
        std::vector<Word> words;
        std::string text;
        std::string phonemes;
    };
    // A hyphen or en dash between two numbers is spoken as "to", whose vowel follows the next
    // word: "tə" before "twenty", "tʊ" before "eight". A minus sign between numbers is spoken as
    // "minus". With three numbers there is no "to", and 800 and 555 read as "eight hundred" and
    // "five fifty five".
    const Case cases[] = {
        {"a range reads to", {{"10-20", "Number"}}, "10-20", fake("ten") + " tə " + PhonemizerTest::fakes({"twenty"})},
        {"both ends of a range are whole numbers", {{"1.5-2.5", "Number"}}, "1.5-2.5",
         PhonemizerTest::fakes({"one"}) + " pɔint " + fake("five") + " tə " + fake("two") + " pɔint " + fake("five")},
        {"an en dash range", {{"1", "Number"}, {"–", "Dash"}, {"8", "Number"}}, "1–8",
         fake("one") + " tʊ " + fake("eight")},
        {"a minus sign between numbers", {{"10", "Number"}, {"−", "OtherPunctuation"}, {"5", "Number"}}, "10−5",
         PhonemizerTest::fakes({"ten", "minus", "five"})},
        {"more than two numbers are no range", {{"1-800-555", "Number"}}, "1-800-555",
         PhonemizerTest::fakes({"one", "eight", "hundred", "five", "fifty", "five"})},
        // The fixture has no entry "/": the slash is silent, the numbers apart.
        {"a slash between numbers", {{"24", "Number"}, {"/", "OtherPunctuation"}, {"7", "Number"}}, "24/7",
         PhonemizerTest::fakes({"twenty", "four", "seven"})},
        {"an address reads its dots and slashes and spells unknown pieces",
         {{"www.book.cat", "Noun"}, {"/", "OtherPunctuation"}, {"hello", "Noun"}}, "www.book.cat/hello",
         "ˈwˌwˌw ˌdɔt " + fake("book") + " ˌdɔt " + fake("cat") + " ˌslæsh " + fake("hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto g2p = fixtureConverter(c.words);
        EXPECT_EQ((*g2p)(c.text, false).phonemes, c.phonemes);
    }
}

// A phrase replaces the tagger's words only where it covers them whole and the lexicon knows all
// its words; otherwise the words read as they would without it.
TEST(G2PTest, SpokenFormsCoverWholeWordsTheLexiconKnows)
{
    // Runs the whole conversion and returns the token texts, which show whether a phrase took the
    // place of the tagger's words.
    auto texts = [](const G2P& g2p, const std::string& text) {
        std::vector<std::string> out;
        for (const auto& t : g2p(text, false).tokens)
            out.push_back(t->text);
        return out;
    };
    auto time = fixtureConverter({{"10", "Number"}, {":", "OtherPunctuation"}, {"05", "Number"}});
    G2P::Output clock = (*time)("10:05", false);
    // The three tagger words are covered whole by the time, so one token replaces them and the
    // leading zero reads as "oh".
    ASSERT_EQ(clock.tokens.size(), 1u);
    EXPECT_EQ(clock.phonemes, PhonemizerTest::fakes({"ten", "oh", "five"}));

    auto cut = fixtureConverter({{"(10", "Noun"}, {":", "OtherPunctuation"}, {"05", "Number"}});
    // The phrase would begin inside the tagger's word "(10", so it is not used and the three words
    // stay as they were cut.
    EXPECT_EQ(texts(*cut, "(10:05"), (std::vector<std::string>{"(10", ":", "05"}));

    // The fixture dictionaries have no "kilograms".
    auto unit = fixtureConverter({{"5", "Number"}, {"kg", "Noun"}});
    EXPECT_EQ(texts(*unit, "5 kg"), (std::vector<std::string>{"5", "kg"}));
}
